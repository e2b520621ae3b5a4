// A stand-in for Google's OAuth 2.0, user-information, calendar-list and
// Calendar API events endpoints, served on 127.0.0.1 for tests. It keeps its
// state in memory, logs every request it serves (method, raw target,
// headers, body) and can be told to fail a route a number of times.
//
// Control routes (never logged):
//   POST /_fake/seed    replace the state with the JSON body (see FakeState)
//   POST /_fake/faults  add a fault (JSON: route, times, status, body,
//                       contentType, location, delayMs, drop)
//   GET  /_fake/log     the request log as a JSON array; DELETE clears it
//   GET  /_fake/state   tokens and events as the server holds them
//
// Route names (for faults, "*" for any, and in the log): auth, token,
// revoke, userinfo, calendarList, events.list, events.insert, events.get,
// events.patch, events.update, events.delete, events.instances. A fault
// answers `status` with `body` (status 0: only the delay, then the route
// itself), or with `drop` ends the connection in the middle of the reply.
//
// Events: each calendar keeps its events in insertion order with a change
// counter; a listing's last page carries a sync token, and a listing with it
// returns only what changed later, deletions as "cancelled" (a token the
// calendar never gave, or one from before the last seed, answers 410).
// Times with an offset are rendered in the calendar's zone. PATCH merges
// member by member (null removes a member) and, like insert, refuses a start
// or end holding both or neither of `date` and `dateTime`. Occurrences of a
// series (RRULE FREQ, INTERVAL, COUNT, UNTIL, weekly BYDAY; EXDATE) are
// listed by the instances route, each where it stands now (a moved one by
// its new times), and become events of their own once patched or deleted.
// `singleEvents` is not honoured: listings hold series.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace vellarin::fake {

// The seed, a JSON object; every member is optional:
//   clientId, clientSecret   the OAuth client the token endpoint accepts; an
//                            empty secret wants `client_id` in the form
//   users                    [{id, email, name?, calendarList: [raw entries]}]
//   authorizeAs              the user id the consent page signs in
//   authMode                 approve | deny | wrong_state | no_code |
//                            code_and_error | stray_first | silent
//   omitRefreshToken         the code exchange sends no refresh token
//   rotateRefreshToken       a refresh also sends a new refresh token
//   refreshTokens            {token: userId} valid from the start
//   accessTokens             {token: userId} valid from the start
//   calendarListPageSize     entries per calendar-list page (default 250)
//   eventsPageSize           events per listing page (default: maxResults)
//   calendarZones            {calendarId: IANA zone} (default Asia/Tokyo)
//   events                   {calendarId: [event bodies with ids]}
class FakeGoogle {
 public:
  // Listens on 127.0.0.1:`port` (0: a free port) on a thread of its own.
  explicit FakeGoogle(int port = 0);
  ~FakeGoogle();
  FakeGoogle(const FakeGoogle&) = delete;
  FakeGoogle& operator=(const FakeGoogle&) = delete;

  int port() const;
  // "http://127.0.0.1:PORT"
  std::string base_url() const;

  void seed(const nlohmann::json& state);
  void add_fault(const nlohmann::json& fault);
  nlohmann::json log() const;
  void clear_log();
  nlohmann::json state() const;

  // Blocks until the server stops (for the stand-alone program).
  void wait();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vellarin::fake
