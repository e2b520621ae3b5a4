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

// Whatever was read must write back stably and say the same in every form.
void check_round_trip(const vellarin::AppData& data) {
  using namespace vellarin;
  std::string pretty;
  write_app_data_pretty(data, pretty);
  Result<AppData> second = app_data_from_json(pretty);
  check(second.has_value(), "pretty output unreadable");
  check(*second == data, "pretty output reads as another document");
  std::string again;
  write_app_data_pretty(*second, again);
  check(again == pretty, "pretty output not stable");

  std::string compact;
  write_app_data_compact(data, compact);
  Result<AppData> from_compact = app_data_from_json(compact);
  check(from_compact && *from_compact == data, "compact output reads as another document");
  check(nlohmann::json::parse(compact) == app_data_to_value(data),
        "compact text and value form differ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vellarin;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  Result<AppData> first = app_data_from_json(text);
  if (!first) {
    // The reader of parsed values (command arguments) takes what the text
    // reader refuses only for its text form: a repeated key, a byte-order
    // mark, deep nesting. What it reads must still write back stably.
    if (parsed.is_discarded()) return 0;
    Result<AppData> from_value = app_data_from_value(parsed);
    if (from_value) check_round_trip(*from_value);
    return 0;
  }
  check_round_trip(*first);
  check(!parsed.is_discarded(), "text read but not parseable");
  Result<AppData> from_value = app_data_from_value(parsed);
  check(from_value && app_data_to_value(*from_value) == app_data_to_value(*first),
        "parsed-value reader disagrees");
  return 0;
}
