// Any text: the calendar data reader must not crash, and whatever it reads
// must survive writing: read -> pretty -> read gives the same document, the
// second pretty text is the first byte for byte, the compact text and the
// value form say the same, and the reader of parsed values agrees.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "records/record_io.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "round trip broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vellarin;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Result<AppData> first = app_data_from_json(text);
  if (!first) return 0;

  std::string pretty;
  write_app_data_pretty(*first, pretty);
  Result<AppData> second = app_data_from_json(pretty);
  check(second.has_value(), "pretty output unreadable");
  check(*second == *first, "pretty output reads as another document");
  std::string again;
  write_app_data_pretty(*second, again);
  check(again == pretty, "pretty output not stable");

  std::string compact;
  write_app_data_compact(*first, compact);
  Result<AppData> from_compact = app_data_from_json(compact);
  check(from_compact && *from_compact == *first, "compact output reads as another document");

  nlohmann::json value = app_data_to_value(*first);
  check(nlohmann::json::parse(compact) == value, "compact text and value form differ");

  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  check(!parsed.is_discarded(), "text read but not parseable");
  Result<AppData> from_value = app_data_from_value(parsed);
  check(from_value && app_data_to_value(*from_value) == value, "parsed-value reader disagrees");
  return 0;
}
