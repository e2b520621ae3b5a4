// Any text: the byte-array reader that scans the text itself must agree with
// parsing the text and reading the value, in verdict, bytes and explanation.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
  return 0;
}
