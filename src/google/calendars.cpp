/*
 * Fetches an account's calendars page by page, keeps those the user can write to and turns them
 * into JSON text. Starting from an account id, an access token is obtained first; each reply body
 * is then checked and read into typed entries, and the entries that pass the filter become
 * choices. Errors travel up as messages, and a failure on one page fails the whole listing, so the
 * caller gets no partial list.
 */
#include "google/calendars.h"

#include <algorithm>

#include "base/json_text.h"
#include "google/encoding.h"
#include "google/oauth.h"
#include "google/reply.h"

namespace vellarin {

namespace {

using json = nlohmann::json;

// Fields are read one after another and the first bad one decides the error, which in turn fails
// the whole page.
Result<CalendarListEntry> read_entry(const json& value) {
  if (!value.is_object()) return fail("invalid type for a calendar entry: expected an object");
  CalendarListEntry entry;
  auto id = required_text(value, "id");
  if (!id) return fail(id.error());
  auto summary = required_text(value, "summary");
  if (!summary) return fail(summary.error());
  auto primary = optional_bool(value, "primary");
  if (!primary) return fail(primary.error());
  auto role = optional_text(value, "accessRole");
  if (!role) return fail(role.error());
  auto deleted = optional_bool(value, "deleted");
  if (!deleted) return fail(deleted.error());
  return CalendarListEntry{std::move(*id), std::move(*summary), *primary, std::move(*role),
                           *deleted};
}

}  // namespace

Result<CalendarListResponse> read_calendar_list_response(std::string_view body) {
  auto parsed = parse_json_strict(body);
  if (!parsed) return fail(parsed.error());
  if (!parsed->is_object()) return fail("invalid type: expected a calendar list object");
  CalendarListResponse page;
  // A page without items is an empty page, but an items value that is present and not an array,
  // null included, is an error.
  if (auto items = parsed->find("items"); items != parsed->end()) {
    if (!items->is_array()) return fail("invalid type for `items`: expected an array");
    for (const auto& item : *items) {
      auto entry = read_entry(item);
      if (!entry) return fail(entry.error());
      page.items.push_back(std::move(*entry));
    }
  }
  // Unlike items, a null token counts as absent, which ends the paging.
  if (auto token = parsed->find("nextPageToken"); token != parsed->end() && !token->is_null()) {
    if (!token->is_string()) return fail("invalid type for `nextPageToken`: expected a string");
    page.nextPageToken = token->get<std::string>();
  }
  return page;
}

std::optional<CalendarChoice> is_editable_calendar(const CalendarListEntry& entry) {
  // The comparison is exact: any other role, such as reader, excludes the calendar.
  if (entry.deleted || (entry.accessRole != "owner" && entry.accessRole != "writer"))
    return std::nullopt;
  return CalendarChoice{entry.id, entry.summary, entry.primary, entry.accessRole};
}

Result<std::vector<CalendarChoice>> list_editable_calendars(const GoogleEndpoints& endpoints,
                                                            std::string_view access_token) {
  auto http = google_http_client(endpoints);
  if (!http) return fail(std::move(http.error()));
  auto base = parse_google_url(endpoints.calendar_list_url());
  if (!base) return fail("Google Calendar APIのURLを準備できません: " + base.error());

  std::vector<CalendarChoice> choices;
  std::optional<std::string> page_token;
  const ReplyReader<CalendarListResponse> reader = read_calendar_list_response;
  do {
    FormFields query{{"maxResults", "250"}};
    // The first request carries no token; each later one repeats the query with the token from the
    // page before.
    if (page_token) query.emplace_back("pageToken", *page_token);
    HttpRequest request;
    request.url = *base + "?" + form_encode(query);
    request.headers.push_back(bearer_header(access_token));
    auto reply = http->send(request);
    if (!reply) return fail("Googleのカレンダー一覧を取得できません: " + reply.error());
    auto page = decode_reply(*reply, reader);
    if (!page) return fail(std::move(page.error()));
    for (const auto& entry : page->items) {
      if (auto choice = is_editable_calendar(entry)) choices.push_back(std::move(*choice));
    }
    // Holds nothing after the last page, which ends the loop.
    page_token = std::move(page->nextPageToken);
  } while (page_token);

  // Moves the primary calendar to the front; the stable form keeps the others in the order Google
  // returned them.
  std::stable_partition(choices.begin(), choices.end(),
                        [](const CalendarChoice& choice) { return choice.primary; });
  return choices;
}

Result<std::vector<CalendarChoice>> google_list_calendars(const GoogleContext& context,
                                                          const GoogleOAuthClient& client,
                                                          std::string_view account_id) {
  // A failed refresh returns its own message and no list request is sent.
  auto access_token = refresh_access_token(context, client, account_id);
  if (!access_token) return fail(std::move(access_token.error()));
  return list_editable_calendars(context.endpoints, *access_token);
}

// Appends one object to the buffer without clearing it. The id, name and role go through the
// escaper, since a name may hold quotes or backslashes.
void write_calendar_choice(const CalendarChoice& choice, std::string& out) {
  out += "{\"id\":";
  append_json_string(out, choice.id);
  out += ",\"name\":";
  append_json_string(out, choice.name);
  out += ",\"primary\":";
  out += choice.primary ? "true" : "false";
  out += ",\"accessRole\":";
  append_json_string(out, choice.accessRole);
  out += '}';
}

std::string calendar_choices_json(const std::vector<CalendarChoice>& choices) {
  std::string out = "[";
  for (std::size_t i = 0; i < choices.size(); ++i) {
    // The comma goes before each element but the first, so an empty list gives [].
    if (i > 0) out += ',';
    write_calendar_choice(choices[i], out);
  }
  out += ']';
  return out;
}

}  // namespace vellarin
