// The requests a synchronisation sends to one Google calendar's events:
// listing every page of changes, finding one occurrence of a series, and
// inserting, patching and deleting events. Each request builds its own
// client and sends the account's access token.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "google/endpoints.h"
#include "google/http_client.h"
#include "google/wire.h"
#include "records/event.h"

namespace vellarin {

// One account's way to its calendar during a run.
struct CalendarCalls {
  GoogleEndpoints endpoints;
  std::string access_token;
  // Set when a reply was 401: Google refused the token, whatever message the
  // reply carried, so the account has to reconnect.
  bool unauthorized = false;
};

// A reply read by the one rule of every Google reply.
Result<GoogleApiEvent> decode_event_response(const HttpReply& reply);
Result<EventsListResponse> decode_events_page_response(const HttpReply& reply);

struct ListedEvents {
  std::vector<GoogleApiEvent> items;  // every page, in listing order
  std::string next_sync_token;        // empty when the last page had none
};

inline constexpr std::string_view kSyncResetFailed = "Googleの同期状態を再初期化できません";

// Every page since `sync_token` (all events when it is empty); a token that
// Google no longer accepts falls back to one full listing.
Result<ListedEvents> list_google_events(CalendarCalls& calls, std::string_view calendar_id,
                                        std::string_view sync_token);

// What an instance search found: the instance, none on that date, or no
// series at all (Google answered 404 or 410 for it: deleted there).
struct InstanceSearch {
  std::optional<GoogleApiEvent> instance;
  bool series_gone = false;
};

// The occurrence of `series_id` on `date` (the day before to the day after,
// first page), its original start read as a date in `series_zone`.
Result<InstanceSearch> find_google_instance(CalendarCalls& calls, std::string_view calendar_id,
                                            std::string_view series_id, std::string_view date,
                                            std::string_view series_zone);

// PATCH of the event's content; the rule lines only when `with_lines`.
Result<GoogleApiEvent> patch_google_event(CalendarCalls& calls, std::string_view calendar_id,
                                          std::string_view event_id, const CalendarEvent& event,
                                          bool with_lines);

// POST of the event with its rule lines.
Result<GoogleApiEvent> insert_google_event(CalendarCalls& calls, std::string_view calendar_id,
                                           const CalendarEvent& event);

// Done for 2xx, and for 404 and 410 (already gone).
Status delete_google_event(CalendarCalls& calls, std::string_view calendar_id,
                           std::string_view event_id);

}  // namespace vellarin
