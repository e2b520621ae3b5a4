/*
 * Carries out the calls on a calendar's events: each one builds a URL, goes through a shared send
 * helper and, except for deletion, decodes the reply into a Google record. The helper adds the
 * token and raises the unauthorized flag in the caller's CalendarCalls, which nothing here lowers
 * again. Listing follows page tokens to the last page and starts over once when Google answers
 * 410. Failures of the URL, the transport or the reply come back as text in the Result.
 */
#include "google/events_api.h"

#include "google/calendar_url.h"
#include "google/date_text.h"
#include "google/encoding.h"
#include "google/event_body.h"
#include "google/reply.h"
#include "google/to_local.h"

namespace vellarin {

namespace {

// What 404 and 410 mean depends on the call: deletion counts both as done, the instance search
// reads both as a missing series, and listing singles out only 410.
constexpr long kUnauthorized = 401;
constexpr long kGone = 410;
constexpr long kNotFound = 404;

// Sends one request on a client of its own; `transport_prefix` goes before
// the client's description of a transport failure.
Result<HttpReply> send(CalendarCalls& calls, HttpRequest request,
                       std::string_view transport_prefix) {
  auto http = google_http_client(calls.endpoints);
  if (!http) return fail(std::move(http.error()));
  // The request was taken by value, so the token goes into this copy and not into anything the
  // caller keeps.
  request.headers.push_back(bearer_header(calls.access_token));
  if (request.body) request.headers.emplace_back("Content-Type: application/json");
  auto reply = http->send(request);
  if (!reply) return fail(std::string(transport_prefix) + reply.error());
  // The reply is still handed back, so the caller's decoding decides the message; the flag only
  // records that a 401 was seen.
  if (reply->status == kUnauthorized) calls.unauthorized = true;
  return reply;
}

// Pieces are the path below "events": {"abc", "instances"} addresses the instances of event abc,
// and an empty list the collection itself. The query is form-encoded and adds no "?" when empty.
Result<std::string> events_url(const CalendarCalls& calls, std::string_view calendar_id,
                               std::vector<std::string> pieces, const FormFields& query = {}) {
  pieces.insert(pieces.begin(), "events");
  auto url = calendar_events_url(calls.endpoints, calendar_id, pieces);
  if (!url) return url;
  if (!query.empty()) *url += "?" + form_encode(query);
  return url;
}

// Keeps 410 apart from a failure so that the caller can start over. When gone is set, listed may
// hold pages read before the 410 and must not be used.
struct PagesOutcome {
  bool gone = false;  // a page answered 410
  ListedEvents listed;
};

Result<PagesOutcome> list_pages(CalendarCalls& calls, std::string_view calendar_id,
                                std::string_view sync_token) {
  PagesOutcome out;
  std::optional<std::string> page_token;
  while (true) {
    // Rebuilt for every page, because Google expects a page token together with the parameters of
    // the first request. singleEvents=false returns a series as one event instead of expanding it,
    // and showDeleted=true makes deletions visible.
    FormFields query{{"maxResults", "2500"}, {"showDeleted", "true"}, {"singleEvents", "false"}};
    if (!sync_token.empty()) query.emplace_back("syncToken", std::string(sync_token));
    if (page_token) query.emplace_back("pageToken", *page_token);
    auto url = events_url(calls, calendar_id, {}, query);
    if (!url) return fail(std::move(url.error()));
    auto reply =
        send(calls, {"GET", std::move(*url), {}, std::nullopt}, "Google予定を取得できません: ");
    if (!reply) return fail(std::move(reply.error()));
    // Tested before decoding, so that a 410 reaches the caller as an outcome and not as an error
    // message.
    if (reply->status == kGone) {
      out.gone = true;
      return out;
    }
    auto page = decode_events_page_response(*reply);
    if (!page) return fail(std::move(page.error()));
    if (out.listed.items.empty()) {
      out.listed.items = std::move(page->items);
    } else {
      out.listed.items.insert(out.listed.items.end(), std::make_move_iterator(page->items.begin()),
                              std::make_move_iterator(page->items.end()));
    }
    // Only the page without a next page token ends the listing, and the sync token is taken from
    // it. An empty token passed in later asks for a full listing.
    if (!page->nextPageToken) {
      out.listed.next_sync_token = page->nextSyncToken.value_or("");
      return out;
    }
    page_token = std::move(page->nextPageToken);
  }
}

// The body is built before anything is sent, so an event that cannot be converted causes no
// request.
Result<GoogleApiEvent> send_body(CalendarCalls& calls, std::string method, std::string url,
                                 const CalendarEvent& event, bool with_lines, BodyUse use,
                                 std::string_view transport_prefix) {
  auto body = build_google_event_body(event, with_lines);
  if (!body) return fail(std::move(body.error()));
  auto reply =
      send(calls, {std::move(method), std::move(url), {}, write_google_event_body(*body, use)},
           transport_prefix);
  if (!reply) return fail(std::move(reply.error()));
  return decode_event_response(*reply);
}

}  // namespace

Result<GoogleApiEvent> decode_event_response(const HttpReply& reply) {
  static const ReplyReader<GoogleApiEvent> reader = read_google_api_event;
  return decode_reply(reply, reader);
}

Result<EventsListResponse> decode_events_page_response(const HttpReply& reply) {
  static const ReplyReader<EventsListResponse> reader = read_events_list_response;
  return decode_reply(reply, reader);
}

// Makes at most two passes. After a 410 the first pass is dropped whole and the second runs
// without a sync token, so pages of the two are never mixed.
Result<ListedEvents> list_google_events(CalendarCalls& calls, std::string_view calendar_id,
                                        std::string_view sync_token) {
  auto first = list_pages(calls, calendar_id, sync_token);
  if (!first) return fail(std::move(first.error()));
  if (!first->gone) return std::move(first->listed);
  auto full = list_pages(calls, calendar_id, "");
  if (!full) return fail(std::move(full.error()));
  // A full listing sends no sync token that could be dropped, so another 410 ends the attempt
  // instead of looping.
  if (full->gone) return fail(std::string(kSyncResetFailed));
  return std::move(full->listed);
}

Result<InstanceSearch> find_google_instance(CalendarCalls& calls, std::string_view calendar_id,
                                            std::string_view series_id, std::string_view date,
                                            std::string_view series_zone) {
  // The window is in UTC but the date is local to the series, so a day is added on each side. For
  // 2024-05-01 it runs from 2024-04-30T00:00:00Z to 2024-05-02T23:59:59Z, which covers a start at
  // 00:30 in Tokyo, that is 2024-04-30T15:30Z.
  auto before = offset_date_text(date, -1);
  if (!before) return fail(std::move(before.error()));
  auto after = offset_date_text(date, 1);
  if (!after) return fail(std::move(after.error()));
  FormFields query{{"timeMin", *before + "T00:00:00Z"},
                   {"timeMax", *after + "T23:59:59Z"},
                   {"showDeleted", "true"},
                   {"maxResults", "50"}};
  auto url = events_url(calls, calendar_id, {std::string(series_id), "instances"}, query);
  if (!url) return fail(std::move(url.error()));
  auto reply = send(calls, {"GET", std::move(*url), {}, std::nullopt},
                    "Googleの繰り返し予定を確認できません: ");
  if (!reply) return fail(std::move(reply.error()));
  if (reply->status == kNotFound || reply->status == kGone) return InstanceSearch{{}, true};
  auto page = decode_events_page_response(*reply);
  if (!page) return fail(std::move(page.error()));
  // Google writes the original start in the calendar's zone; the date the
  // occurrence stands for is its date in the series' own zone.
  for (auto& item : page->items) {
    // Matching on the original start lets an occurrence moved to another hour still be found.
    // Items without one are passed over, and the first match wins.
    if (item.originalStartTime && google_date_in_zone(*item.originalStartTime, series_zone) == date)
      return InstanceSearch{std::move(item), false};
  }
  // The series exists but has no match: no instance, and series_gone stays false.
  return InstanceSearch{};
}

Result<GoogleApiEvent> patch_google_event(CalendarCalls& calls, std::string_view calendar_id,
                                          std::string_view event_id, const CalendarEvent& event,
                                          bool with_lines) {
  auto url = events_url(calls, calendar_id, {std::string(event_id)});
  if (!url) return fail(std::move(url.error()));
  return send_body(calls, "PATCH", std::move(*url), event, with_lines, BodyUse::Patch,
                   "Googleの予定を更新できません: ");
}

Result<GoogleApiEvent> insert_google_event(CalendarCalls& calls, std::string_view calendar_id,
                                           const CalendarEvent& event) {
  auto url = events_url(calls, calendar_id, {});
  if (!url) return fail(std::move(url.error()));
  // A new event always takes its rule lines along, since Google holds no earlier version to keep
  // them from.
  return send_body(calls, "POST", std::move(*url), event, true, BodyUse::Insert,
                   "Googleへ予定を追加できません: ");
}

Status delete_google_event(CalendarCalls& calls, std::string_view calendar_id,
                           std::string_view event_id) {
  auto url = events_url(calls, calendar_id, {std::string(event_id)});
  if (!url) return fail(std::move(url.error()));
  auto reply =
      send(calls, {"DELETE", std::move(*url), {}, std::nullopt}, "Googleの予定を削除できません: ");
  if (!reply) return fail(std::move(reply.error()));
  // Repeating a deletion therefore succeeds. Other statuses fail, and a 401 has already raised the
  // flag in send.
  if (is_success(reply->status) || reply->status == kNotFound || reply->status == kGone) return {};
  return fail("Googleの予定を削除できません: " + reply_error_detail(*reply));
}

}  // namespace vellarin
