// The calendars of an account that it may write to, read from the Calendar
// API's calendar list, page by page.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "google/context.h"
#include "records/settings.h"

namespace vellarin {

struct CalendarListEntry {
  std::string id;
  std::string summary;
  bool primary = false;
  std::string accessRole;
  bool deleted = false;
};

struct CalendarListResponse {
  std::vector<CalendarListEntry> items;
  std::optional<std::string> nextPageToken;
};

// Reads one page; a key given twice, a missing `id` or `summary` or a value
// of the wrong kind makes the page unreadable.
Result<CalendarListResponse> read_calendar_list_response(std::string_view body);

struct CalendarChoice {
  std::string id;
  std::string name;
  bool primary = false;
  std::string accessRole;
};

// An entry that is not deleted and whose role is exactly "owner" or "writer".
std::optional<CalendarChoice> is_editable_calendar(const CalendarListEntry& entry);

// Every editable calendar of every page, primary ones first, otherwise in
// Google's order.
Result<std::vector<CalendarChoice>> list_editable_calendars(const GoogleEndpoints& endpoints,
                                                            std::string_view access_token);

// The command's body: refresh, then list.
Result<std::vector<CalendarChoice>> google_list_calendars(const GoogleContext& context,
                                                          const GoogleOAuthClient& client,
                                                          std::string_view account_id);

void write_calendar_choice(const CalendarChoice& choice, std::string& out);
// [{"id":…,"name":…,"primary":…,"accessRole":…},…]
std::string calendar_choices_json(const std::vector<CalendarChoice>& choices);

}  // namespace vellarin
