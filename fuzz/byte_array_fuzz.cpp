// Any text: the byte-array reader that scans the text itself must agree with
// parsing the text and reading the value, in verdict, bytes and explanation;
// the reader that decodes over the text either takes an array in the usual
// form, which the text reader reads alike from the same characters, or leaves
// the text as it was.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "records/byte_array.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto fast = vellarin::byte_array_from_text(text);
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  auto reference =
      parsed.is_discarded()
          ? vellarin::Result<std::vector<std::uint8_t>>(vellarin::fail("not valid JSON"))
          : vellarin::byte_array_from_value(parsed);
  if (fast != reference) {
    std::fprintf(stderr, "byte-array readers disagree\n");
    std::abort();
  }
  if (fast) {
    std::string written;
    vellarin::write_byte_array(*fast, written);
    if (vellarin::byte_array_from_text(written) != fast) std::abort();
  }

  std::string over(text);
  vellarin::ByteArray read;
  std::size_t took = vellarin::read_byte_array_over_text(over, read);
  if (took == 0) {
    if (over != text) std::abort();
  } else {
    std::string_view source = text.substr(0, took);
    std::string written;
    vellarin::write_byte_array(read.bytes(), written);
    auto reference = vellarin::byte_array_from_text(source);
    if (took > text.size() || written != source || !reference ||
        !std::equal(reference->begin(), reference->end(), read.bytes().begin(), read.bytes().end()))
      std::abort();
  }
  if (fast) {
    std::string written;
    vellarin::write_byte_array(*fast, written);
    if (written == text && took != text.size()) std::abort();
  }
  return 0;
}
