// Any reply text: the page reader must not crash; every event it reads either
// becomes a local event or fails with a message, and the body that local
// event would send (for an insert and for a patch) is JSON that parses.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "google/event_body.h"
#include "google/to_local.h"
#include "nlohmann/json.hpp"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vellarin;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Result<EventsListResponse> page = read_events_list_response(text);
  if (!page) {
    check(!page.error().empty(), "page refused without a description");
    return 0;
  }
  GoogleAccount account;
  account.id = "104857600000000000001";
  account.calendarId = "primary";
  const UtcClock clock = [] { return std::chrono::system_clock::time_point{}; };
  for (const GoogleApiEvent& g : page->items) {
    std::optional<std::string> master;
    if (g.recurringEventId) master = "master";
    Result<CalendarEvent> e = google_event_to_local(account, g, master, clock);
    if (!e) {
      check(!e.error().empty(), "conversion failed without a message");
      continue;
    }
    (void)same_event_content(g, *e);
    Result<GoogleEventBody> body = build_google_event_body(*e, master.has_value());
    if (!body) {
      check(!body.error().empty(), "body failed without a message");
      continue;
    }
    for (BodyUse use : {BodyUse::Insert, BodyUse::Patch}) {
      std::string written = write_google_event_body(*body, use);
      nlohmann::json parsed = nlohmann::json::parse(written, nullptr, false);
      check(!parsed.is_discarded(), "body is not JSON");
      check(parsed["summary"] == e->title, "body does not carry the title");
    }
  }
  return 0;
}
