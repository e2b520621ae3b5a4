/*
 * Runs an HTTP server on the loopback interface that plays both sides of a calendar provider:
 * OAuth sign-in and a calendar API whose data lives in memory. One handler takes each request
 * through the same path: control routes answer first, then the request is logged, a scripted fault
 * may replace the reply, and what remains goes to the OAuth or calendar code. That state sits in
 * one struct behind one mutex, and tests fill it with a JSON seed that also steers behaviour. A
 * change to an event moves a per-calendar sequence number, which sync tokens, page tokens and
 * etags are built from. The constructor returns once the server is running, and the destructor
 * stops it and joins its thread.
 */
#include "fake_google/fake_google.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "fake_google/fake_time.h"

namespace vellarin::fake {

namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// ---- small text helpers ----

int hex_value(char c) {
  // The result is 0 to 15, or -1 for a character that is no hex digit; percent_decode tests for
  // the -1 before it uses the value.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A '%' without two hex digits after it is copied as it stands, so "50%" and "%zz" come back
// unchanged. Form and query text passes true for plus_is_space; path segments pass false, because
// a '+' in a path is a literal plus.
std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+' && plus_is_space) {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      // For "%4A" this is 4 * 16 + 10 = 74, the letter J.
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      // Skips the two digits; the loop's own ++i steps past the '%'.
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The counterpart of percent_decode with plus_is_space set: "a b/c" becomes "a+b%2Fc". Bytes are
// read as unsigned so that c >> 4 stays within 0 to 15 and isalnum gets a valid argument; a UTF-8
// character becomes one escape per byte.
std::string form_escape(std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '*') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Query or form text → name/value pairs in order, form-decoded.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!text.empty()) {
    auto end = text.find('&');
    // With no '&' left, end is npos and substr takes the whole rest.
    auto pair = text.substr(0, end);
    auto eq = pair.find('=');
    // Empty pairs are dropped and a name without '=' gets an empty value: "a=1&&b" gives (a, 1)
    // and (b, ""). Splitting comes before decoding, so an escaped '&' or '=' stays inside its
    // value.
    if (!pair.empty())
      out.emplace_back(
          percent_decode(pair.substr(0, eq), true),
          eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1), true));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// The earliest of several equal names wins. A missing name gives nullopt, which compares unequal
// to any string, so callers can write first(...) != "code" and reject a missing parameter as well.
std::optional<std::string> first(const std::vector<std::pair<std::string, std::string>>& fields,
                                 const std::string& name) {
  for (const auto& [k, v] : fields)
    if (k == name) return v;
  return std::nullopt;
}

// The S256 transform of PKCE: the token route hashes the code verifier with it and compares the
// result with the challenge kept from the auth route.
std::string base64url_sha256(const std::string& text) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char out[64] = {};
  // 32 bytes encode to 44 characters, the last of them '=', so 43 remain once padding is stripped.
  // The 64-byte buffer also has room for the terminating NUL that EVP_EncodeBlock writes.
  int n = EVP_EncodeBlock(out, digest, 32);
  std::string s(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
  while (!s.empty() && s.back() == '=') s.pop_back();
  // Base64url differs from plain base64 in these two characters, besides the missing padding.
  for (char& c : s) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return s;
}

// Reads the credentials of a Basic header. Text that does not decode gives an empty string, in
// which the token route finds no colon, so the client is refused.
std::string base64_decode(const std::string& text) {
  std::string out(text.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return {};
  // EVP_DecodeBlock counts three bytes for every four characters, padding included. "YTo=" reports
  // 3, and taking off one '=' leaves the two bytes "a:".
  std::size_t pad = 0;
  for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Connects to the loopback redirect URI's port and sends `bytes` (possibly
// nothing), then closes: what a stray visitor or a silent client does.
void poke_redirect(const std::string& redirect_uri, const std::string& bytes) {
  auto colon = redirect_uri.rfind(':');
  if (colon == std::string::npos) return;
  int port = std::atoi(redirect_uri.c_str() + colon + 1);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  // The connection goes to loopback whatever host the URI names; only its port is used.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE could
    // end the process.
    if (!bytes.empty()) (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    char buffer[4096];
    // Wait for the listener to answer (or close) before the real redirect.
    timeval timeout{5, 0};
    // Bounds each read at five seconds, so a listener that neither answers nor closes cannot hold
    // this call for good.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // With nothing sent there is no answer to wait for, and the socket is closed straight away.
    // Otherwise the reply is read and thrown away until the peer closes, fails or times out.
    if (!bytes.empty()) {
      while (::read(fd, buffer, sizeof buffer) > 0) {
      }
    }
  }
  ::close(fd);
}

// A scripted reply that stands in for the normal one. Faults wait in a queue until take_fault
// matches them to a request.
struct Fault {
  // Compared with the route names the handler assigns, such as "events.list"; "*" matches any of
  // them.
  std::string route;
  int times = 1;
  // Zero or less sends no scripted reply: after the delay the request is handled as usual, which
  // makes a slow but correct answer.
  int status = 500;
  std::string body;
  std::string content_type = "application/json";
  std::string location;
  // Slept before the fault takes effect, and so combines with drop as well as with a status.
  int delay_ms = 0;
  bool drop = false;
};

// Deleted events stay stored with status "cancelled", because incremental sync has to report them.
struct StoredEvent {
  ojson body;  // as inserted and patched, with "id"
  std::string etag;
  std::string updated;
  // The calendar's seq value at this event's last change; events.list selects by it.
  std::int64_t seq = 0;
  bool cancelled() const { return body.value("status", "") == "cancelled"; }
};

struct CalendarState {
  std::string zone = "Asia/Tokyo";
  std::vector<StoredEvent> events;  // in insertion order
  // The number of the latest change in this calendar. It only grows while the calendar exists, and
  // it is what a sync token records.
  std::int64_t seq = 0;
};

// What the auth route remembers under a code, so that the token route can compare the redirect URI
// and the PKCE challenge and knows which user to issue tokens for.
struct Grant {
  std::string user, challenge, redirect_uri, client_id;
};

// An empty object yields a fault that hits the next request of any route once with a 500.
// json::value throws on a non-object and on a member of the wrong type, hence the object check in
// the control route before this call.
Fault fault_from(const json& body) {
  Fault fault;
  fault.route = body.value("route", "*");
  fault.times = body.value("times", 1);
  fault.status = body.value("status", 500);
  fault.body = body.value("body", "");
  fault.content_type = body.value("contentType", "application/json");
  fault.location = body.value("location", "");
  fault.delay_ms = body.value("delayMs", 0);
  fault.drop = body.value("drop", false);
  return fault;
}

// The code goes into the body alone; callers set the same number as the HTTP status themselves.
// The reason ends up in errors[0].reason.
json error_body(int code, const std::string& message, const std::string& reason) {
  return {{"error",
           {{"code", code},
            {"message", message},
            {"errors",
             json::array({{{"domain", "global"}, {"reason", reason}, {"message", message}}})}}}};
}

}  // namespace

// State shared between the server's threads and the public methods. The member functions here do
// not lock: a caller must hold the mutex, which is not recursive. The constructor's reset needs no
// lock because the server has not started yet.
struct FakeGoogle::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  // Mutable so that the const accessors log() and state() can lock it.
  mutable std::mutex mutex;
  // Kept whole after reset, since the handlers read settings such as authMode, clientId and the
  // page sizes from it on each request.
  json seed = json::object();
  std::vector<Fault> faults;
  json log = json::array();
  std::map<std::string, Grant> codes;
  std::map<std::string, std::string> refresh_tokens;  // token → user
  std::map<std::string, std::string> access_tokens;   // token → user
  std::map<std::string, CalendarState> calendars;
  // Shared by codes, tokens and event ids, and not cleared by reset, so a value generated before a
  // reseed is not handed out again.
  std::int64_t counter = 0;
  std::int64_t epoch = 1;  // sync tokens of an earlier seed are expired

  // Anything but an object counts as an empty seed. Queued faults go too, while the log is left to
  // the callers, which clear it themselves.
  void reset(const json& state) {
    seed = state.is_object() ? state : json::object();
    faults.clear();
    codes.clear();
    refresh_tokens.clear();
    access_tokens.clear();
    calendars.clear();
    // Sync tokens carry the epoch, so those issued before this reset get a 410 although sequence
    // numbers start again from 1.
    ++epoch;
    // Held in a named value because items() refers to the object it walks; a temporary could be
    // gone before the loop runs.
    const json refresh = seed.value("refreshTokens", json::object());
    for (const auto& [token, user] : refresh.items())
      refresh_tokens[token] = user.get<std::string>();
    const json access = seed.value("accessTokens", json::object());
    for (const auto& [token, user] : access.items()) access_tokens[token] = user.get<std::string>();
    const json zones = seed.value("calendarZones", json::object());
    // Indexing creates the calendar. One that appears only under "events" is created further down
    // and keeps the default zone.
    for (const auto& [id, zone] : zones.items()) calendars[id].zone = zone.get<std::string>();
    const json events = seed.value("events", json::object());
    for (const auto& [id, list] : events.items()) {
      for (const auto& event : list) {
        // Converts between the two JSON types by way of text. The plain type sorts its keys, so
        // seeded events have theirs in alphabetical order, while inserted ones keep the client's
        // order.
        ojson body = ojson::parse(event.dump());
        if (!body.contains("id")) body["id"] = next_id();
        store(calendars[id], std::move(body));
      }
    }
  }

  // Gives "ev7fake" when the counter stood at 6. There is no underscore in it, as that character
  // separates a series id from the stamp of an occurrence.
  std::string next_id() { return "ev" + std::to_string(++counter) + "fake"; }

  // The returned reference points into the vector, and a later store on the same calendar may move
  // its elements, so do not keep it across one.
  StoredEvent& store(CalendarState& calendar, ojson body) {
    StoredEvent event;
    event.body = std::move(body);
    calendar.events.push_back(std::move(event));
    touch(calendar, calendar.events.back());
    return calendar.events.back();
  }

  // Has to follow each change to a stored body; without the new seq an incremental sync would not
  // report the change.
  void touch(CalendarState& calendar, StoredEvent& event) {
    event.seq = ++calendar.seq;
    // With seq 2 and counter 5 the etag is "3000000000002005", quotes included. The factor of 1000
    // keeps the sequence visible beside the counter.
    event.etag = "\"" + std::to_string(3'000'000'000'000'000LL + event.seq * 1000 + counter) + "\"";
    event.updated = format_utc_millis(now_ms());
  }

  // Gives bodies as stored, cancelled events included, without the zone conversion that render
  // applies.
  json state_json() const {
    json cals = json::object();
    for (const auto& [id, cal] : calendars) {
      json events = json::array();
      for (const auto& e : cal.events) events.push_back(json::parse(e.body.dump()));
      cals[id] = {{"zone", cal.zone}, {"events", events}};
    }
    return {
        {"refreshTokens", refresh_tokens}, {"accessTokens", access_tokens}, {"calendars", cals}};
  }

  // The earliest queued match wins, and "*" gets no lower rank than an exact name. A fault with
  // times 2 serves two requests and is erased on the second; one with times 0 still fires once,
  // because the count is tested after the decrement.
  std::optional<Fault> take_fault(const std::string& route) {
    for (auto it = faults.begin(); it != faults.end(); ++it) {
      if (it->route != route && it->route != "*") continue;
      // Copied first, since the erase on the next line would destroy the original.
      Fault fault = *it;
      if (--it->times <= 0) faults.erase(it);
      return fault;
    }
    return std::nullopt;
  }

  // The pointer leads into the seed and is good until the next reset, so use it under the same
  // lock. Null means that the seed lists no such user.
  const json* user(const std::string& id) const {
    auto users = seed.find("users");
    if (users == seed.end() || !users->is_array()) return nullptr;
    for (const auto& u : *users)
      if (u.value("id", "") == id) return &u;
    return nullptr;
  }

  // ---- rendering ----

  json render_time(const ojson& value, const std::string& zone) const {
    json out = json::parse(value.dump());
    // The instant stays the same and its text moves to the given zone: midnight UTC shows as 09:00
    // in Asia/Tokyo. All-day dates, and text that parse_instant rejects, pass through untouched.
    if (out.is_object() && out.contains("dateTime") && out["dateTime"].is_string()) {
      if (auto ms = parse_instant(out["dateTime"].get<std::string>()))
        out["dateTime"] = format_in_zone(*ms, zone);
    }
    return out;
  }

  ojson render(const StoredEvent& event, const CalendarState& calendar) const {
    ojson out;
    out["kind"] = "calendar#event";
    out["etag"] = event.etag;
    out["id"] = event.body["id"];
    // A cancelled event shrinks to a stub. For a changed occurrence the series id and original
    // start are kept, as they tell a client which occurrence has gone.
    if (event.cancelled()) {
      out["status"] = "cancelled";
      for (const char* key : {"recurringEventId", "originalStartTime"})
        if (event.body.contains(key))
          out[key] = key == std::string("originalStartTime")
                         ? ojson::parse(render_time(event.body[key], calendar.zone).dump())
                         : event.body[key];
      return out;
    }
    out["status"] = event.body.value("status", "confirmed");
    out["created"] = event.updated;
    out["updated"] = event.updated;
    // The skipped keys were written above or belong to the server. "created" is not among them, so
    // a stored value replaces the one set above.
    for (const auto& [key, value] : event.body.items()) {
      if (key == "id" || key == "etag" || key == "status" || key == "kind" || key == "updated")
        continue;
      if (key == "start" || key == "end" || key == "originalStartTime")
        out[key] = ojson::parse(render_time(value, calendar.zone).dump());
      else
        out[key] = value;
    }
    return out;
  }

  // ---- series instances ----

  struct Instance {
    // The series id, an underscore and the start given by the rule, for example
    // "ev7fake_20240501". It is made from the rule, so it stays the same when the occurrence is
    // moved.
    std::string id;
    ojson start, end, original;
  };

  // Occurrences of a series starting on the dates `first`..`last`.
  std::vector<Instance> instances_of(const StoredEvent& series, std::int64_t from_day,
                                     std::int64_t to_day) const {
    // Both bounds are day numbers counted from 1970-01-01. An unusable start yields an empty list,
    // not an error.
    std::vector<Instance> out;
    const ojson& start = series.body.value("start", ojson::object());
    const ojson& end = series.body.value("end", ojson::object());
    std::vector<std::string> lines;
    for (const auto& line : series.body.value("recurrence", ojson::array()))
      if (line.is_string()) lines.push_back(line.get<std::string>());
    const std::string series_id = series.body["id"].get<std::string>();
    if (start.contains("date") && start["date"].is_string()) {
      auto first = parse_date(start["date"].get<std::string>());
      auto last = end.contains("date") ? parse_date(end["date"].get<std::string>()) : first;
      if (!first || !last) return out;
      // Length in whole days: 1 May to 3 May gives 2, added to each occurrence's day below.
      // Without an end date it is 0.
      std::int64_t length = *last - *first;
      for (auto day : expand_rule(lines, *first, to_day, 0, "UTC")) {
        // The expansion is given the series' own first day, not from_day, so earlier occurrences
        // have to be dropped here.
        if (day < from_day) continue;
        std::string stamp = format_date(day);
        stamp.erase(std::remove(stamp.begin(), stamp.end(), '-'), stamp.end());
        out.push_back({series_id + "_" + stamp, ojson{{"date", format_date(day)}},
                       ojson{{"date", format_date(day + length)}},
                       ojson{{"date", format_date(day)}}});
      }
      return out;
    }
    if (!start.contains("dateTime") || !start["dateTime"].is_string()) return out;
    // A missing or unknown zone name falls back to UTC.
    std::string zone = start.contains("timeZone") && start["timeZone"].is_string() &&
                               is_known_zone(start["timeZone"].get<std::string>())
                           ? start["timeZone"].get<std::string>()
                           : "UTC";
    // A date-time without an offset is a wall-clock time in the event's zone.
    auto instant = [&](const std::string& text) -> std::optional<std::int64_t> {
      if (auto ms = parse_instant(text)) return ms;
      // 19 is the length of "2024-05-01T09:00:00". Such text is read as if it were UTC, split into
      // day and seconds, and placed in the event's zone.
      if (text.size() != 19) return std::nullopt;
      auto as_utc = parse_instant(text + "Z");
      if (!as_utc) return std::nullopt;
      // Rounds down where C++ division rounds towards zero. One millisecond before 1970 must be
      // day -1, second 86399, not day 0 with a negative time.
      std::int64_t day = *as_utc / 86'400'000 - (*as_utc % 86'400'000 < 0 ? 1 : 0);
      return instant_of_wall(day, static_cast<int>((*as_utc - day * 86'400'000) / 1000), zone);
    };
    auto start_ms = instant(start["dateTime"].get<std::string>());
    std::optional<std::int64_t> end_ms;
    if (end.contains("dateTime") && end["dateTime"].is_string())
      end_ms = instant(end["dateTime"].get<std::string>());
    if (!start_ms) return out;
    std::int64_t first_day;
    int seconds;
    // The rule is expanded on local days at a fixed local time, so a 09:00 meeting stays at 09:00
    // when the zone's offset changes.
    wall_of_instant(*start_ms, zone, first_day, seconds);
    // An event without a usable end lasts one hour.
    std::int64_t duration = end_ms ? *end_ms - *start_ms : 3'600'000;
    // The window is a day wider on both sides, because an occurrence's local day can differ by one
    // from its UTC day.
    for (auto day : expand_rule(lines, first_day, to_day + 1, seconds, zone)) {
      if (day < from_day - 1) continue;
      std::int64_t at = instant_of_wall(day, seconds, zone);
      std::string utc = format_utc_millis(at);  // YYYY-MM-DDTHH:MM:SS.mmmZ
      // Cuts the separators out of the UTC text: "2024-05-01T00:30:00.000Z" becomes
      // "20240501T003000Z".
      std::string stamp = utc.substr(0, 4) + utc.substr(5, 2) + utc.substr(8, 2) + "T" +
                          utc.substr(11, 2) + utc.substr(14, 2) + utc.substr(17, 2) + "Z";
      ojson s{{"dateTime", format_in_zone(at, zone)}};
      if (start.contains("timeZone")) s["timeZone"] = start["timeZone"];
      ojson e{{"dateTime", format_in_zone(at + duration, zone)}};
      if (end.contains("timeZone")) e["timeZone"] = end["timeZone"];
      out.push_back({series_id + "_" + stamp, s, e, s});
    }
    return out;
  }

  // Finds cancelled events too, so callers must test for them. The pointer loses its validity with
  // the next store on this calendar.
  StoredEvent* find(CalendarState& calendar, const std::string& id) {
    for (auto& event : calendar.events)
      if (event.body.value("id", "") == id) return &event;
    return nullptr;
  }

  // An occurrence not stored yet becomes an exception of its own when it is
  // changed or deleted, as Google does.
  StoredEvent* materialise(CalendarState& calendar, const std::string& id) {
    // Splits at the last underscore, since a series id may contain some itself:
    // "my_series_20240501" belongs to "my_series".
    auto underscore = id.rfind('_');
    if (underscore == std::string::npos) return nullptr;
    StoredEvent* series = find(calendar, id.substr(0, underscore));
    if (series == nullptr || series->cancelled()) return nullptr;
    // A million days either way is over 2,700 years. An id is accepted only when the rule produces
    // it; an invented stamp ends in nullptr, which the handler answers with 404.
    for (const auto& instance : instances_of(*series, -1'000'000, 1'000'000)) {
      if (instance.id != id) continue;
      // The body is finished as a copy before store runs, because store may move the vector's
      // elements and leave `series` dangling.
      ojson body = series->body;
      // Otherwise the exception would look like a series itself.
      body.erase("recurrence");
      body["id"] = id;
      body["start"] = instance.start;
      body["end"] = instance.end;
      body["recurringEventId"] = series->body["id"];
      body["originalStartTime"] = instance.original;
      return &store(calendar, std::move(body));
    }
    return nullptr;
  }
};

FakeGoogle::FakeGoogle(int port) : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.reset(json::object());

  auto reply_json = [](httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json; charset=UTF-8");
  };
  // Event replies use the ordered type so that members leave in the order in which render wrote
  // them; plain json would sort them.
  auto reply_ojson = [](httplib::Response& res, int status, const ojson& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json; charset=UTF-8");
  };

  // Every method goes to one handler that routes on the raw target, so an
  // escaped "/" stays inside its segment.
  auto handle = [&s, reply_json, reply_ojson](const httplib::Request& req, httplib::Response& res) {
    std::string target = req.target;
    std::string path = target.substr(0, target.find('?'));
    std::string query =
        target.find('?') == std::string::npos ? "" : target.substr(target.find('?') + 1);
    auto params = parse_form(query);

    // ---- control routes ----
    if (path.rfind("/_fake/", 0) == 0) {
      // Handled ahead of the log and the faults, so a test's own control calls neither show up in
      // the log nor use up a fault.
      std::lock_guard lock(s.mutex);
      if (path == "/_fake/seed" && req.method == "POST") {
        // With exceptions switched off, a syntax error gives a discarded value to test for. Valid
        // JSON that is not an object passes here and counts as an empty seed.
        auto body = json::parse(req.body, nullptr, false);
        if (body.is_discarded()) {
          reply_json(res, 400, {{"error", "seed is not JSON"}});
        } else {
          s.reset(body);
          s.log = json::array();
          reply_json(res, 200, {{"ok", true}});
        }
      } else if (path == "/_fake/faults" && req.method == "POST") {
        auto body = json::parse(req.body, nullptr, false);
        if (!body.is_object()) {
          reply_json(res, 400, {{"error", "fault is not a JSON object"}});
        } else {
          s.faults.push_back(fault_from(body));
          reply_json(res, 200, {{"ok", true}});
        }
      } else if (path == "/_fake/log" && req.method == "GET") {
        reply_json(res, 200, s.log);
      } else if (path == "/_fake/log" && req.method == "DELETE") {
        s.log = json::array();
        reply_json(res, 200, {{"ok", true}});
      } else if (path == "/_fake/state" && req.method == "GET") {
        reply_json(res, 200, s.state_json());
      } else {
        reply_json(res, 404, {{"error", "unknown control route"}});
      }
      return;
    }

    // ---- the log and the route's name ----
    std::vector<std::string> segments;
    {
      std::string_view rest(path);
      if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
      while (true) {
        auto slash = rest.find('/');
        // Decoded only after the split: in "/calendar/v3/calendars/a%2Fb/events" the fourth of
        // five segments is "a/b".
        segments.push_back(percent_decode(rest.substr(0, slash), false));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
      }
    }
    std::string route = "unknown";
    // The names assigned here are the ones faults match and the log records, so renaming one
    // changes what tests see.
    if (path == "/o/oauth2/v2/auth")
      route = "auth";
    else if (path == "/token")
      route = "token";
    else if (path == "/revoke")
      route = "revoke";
    else if (path == "/oauth2/v2/userinfo")
      route = "userinfo";
    else if (path == "/calendar/v3/users/me/calendarList")
      route = "calendarList";
    else if (segments.size() >= 5 && segments[0] == "calendar" && segments[1] == "v3" &&
             segments[2] == "calendars" && segments[4] == "events") {
      // On the collection, any method except POST is treated as a list.
      if (segments.size() == 5)
        route = req.method == "POST" ? "events.insert" : "events.list";
      else if (segments.size() == 6)
        route = req.method == "PATCH"    ? "events.patch"
                : req.method == "DELETE" ? "events.delete"
                : req.method == "PUT"    ? "events.update"
                                         : "events.get";
      else if (segments.size() == 7 && segments[6] == "instances")
        route = "events.instances";
    }

    std::optional<Fault> fault;
    {
      // Lives in its own block so that the mutex is free during a fault's delay, and because
      // locking it again further down would deadlock.
      std::lock_guard lock(s.mutex);
      json headers = json::array();
      for (const auto& [name, value] : req.headers) {
        // httplib adds these entries to the header map itself; the client did not send them.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
            name == "LOCAL_PORT")
          continue;
        // Pairs in an array, not an object, so repeated headers all survive.
        headers.push_back({name, value});
      }
      // Logged before faults and authentication, so requests that end in an error are recorded
      // too.
      s.log.push_back({{"method", req.method},
                       {"target", target},
                       {"route", route},
                       {"headers", headers},
                       {"body", req.body}});
      fault = s.take_fault(route);
    }
    if (fault) {
      if (fault->delay_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(fault->delay_ms));
      if (fault->drop) {
        // Promise a body and send none: the connection ends mid-reply.
        res.status = 200;
        res.set_content_provider(
            1024, "application/json",
            [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
        return;
      }
      // A status of zero or less falls through to the normal handling below.
      if (fault->status > 0) {
        res.status = fault->status;
        if (!fault->location.empty()) res.set_header("Location", fault->location);
        res.set_content(fault->body, fault->content_type);
        return;
      }
    }

    // Held to the end of the handler, so each request sees and changes the state in one piece. A
    // reseed during a fault's delay already applies here.
    std::lock_guard lock(s.mutex);
    auto form = parse_form(req.body);

    // ---- OAuth ----
    if (route == "auth") {
      std::string redirect = first(params, "redirect_uri").value_or("");
      std::string state = first(params, "state").value_or("");
      // A parameter that is missing fails its comparison just as a wrong one does.
      if (first(params, "response_type") != "code" ||
          first(params, "code_challenge_method") != "S256" || redirect.empty() ||
          first(params, "client_id") != s.seed.value("clientId", std::string())) {
        res.status = 400;
        res.set_content("invalid authorisation request", "text/plain");
        return;
      }
      std::string code = "code-" + std::to_string(++s.counter);
      // No one signs in: the seed's "authorizeAs" names the user the tokens will belong to.
      s.codes[code] = {s.seed.value("authorizeAs", std::string()),
                       first(params, "code_challenge").value_or(""), redirect,
                       first(params, "client_id").value_or("")};
      std::string mode = s.seed.value("authMode", "approve");
      std::string wrong_state = state;
      // Changes the last character and keeps the length: "xyz" becomes "xyA" and "xyA" becomes
      // "xyB". An empty state stays empty.
      if (!wrong_state.empty()) wrong_state.back() = wrong_state.back() == 'A' ? 'B' : 'A';
      // The redirect URI must bring no query of its own, as the '?' is added unconditionally.
      std::string location = redirect + "?";
      if (mode == "deny")
        location += "error=access_denied&state=" + form_escape(state);
      else if (mode == "wrong_state")
        location += "state=" + form_escape(wrong_state) + "&code=" + code;
      else if (mode == "no_code")
        location += "state=" + form_escape(state);
      else if (mode == "code_and_error")
        location += "state=" + form_escape(state) + "&code=" + code + "&error=access_denied";
      else
        location += "state=" + form_escape(state) + "&code=" + code + "&scope=email+openid";
      // Both modes go on to the approved redirect, but the app's listener gets another connection
      // first: a plain GET for "stray_first", one closed without a byte for "silent".
      if (mode == "stray_first")
        poke_redirect(redirect, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
      if (mode == "silent") poke_redirect(redirect, "");
      res.status = 302;
      res.set_header("Location", location);
      return;
    }

    if (route == "token") {
      if (req.method != "POST") {
        reply_json(res, 405, {{"error", "invalid_request"}});
        return;
      }
      // Client authentication: Basic when the client has a secret.
      std::string client_id = s.seed.value("clientId", std::string());
      std::string secret = s.seed.value("clientSecret", std::string());
      bool client_ok;
      std::string auth = req.get_header_value("Authorization");
      if (!secret.empty()) {
        // Id and secret are split at the first colon and form-decoded afterwards, so a colon
        // within the id must arrive as %3A. Sending client_id in the form as well is refused.
        std::string decoded = auth.rfind("Basic ", 0) == 0 ? base64_decode(auth.substr(6)) : "";
        auto colon = decoded.find(':');
        client_ok = colon != std::string::npos &&
                    percent_decode(decoded.substr(0, colon), true) == client_id &&
                    percent_decode(decoded.substr(colon + 1), true) == secret &&
                    !first(form, "client_id");
      } else {
        // A client without a secret must name itself in the form and send no Authorization header.
        client_ok = auth.empty() && first(form, "client_id") == client_id;
      }
      if (!client_ok) {
        reply_json(res, 401, {{"error", "invalid_client"}, {"error_description", "Unauthorized"}});
        return;
      }
      std::string grant = first(form, "grant_type").value_or("");
      if (grant == "authorization_code") {
        auto it = s.codes.find(first(form, "code").value_or(""));
        // The code must exist, the redirect URI must equal the one from the auth request, and the
        // verifier must hash to the stored challenge. A failed attempt leaves the code in place.
        if (it == s.codes.end() || it->second.redirect_uri != first(form, "redirect_uri") ||
            base64url_sha256(first(form, "code_verifier").value_or("")) != it->second.challenge) {
          reply_json(res, 400, {{"error", "invalid_grant"}, {"error_description", "Bad Request"}});
          return;
        }
        // Copied out because the erase, which makes the code usable once, invalidates the
        // iterator.
        std::string user = it->second.user;
        s.codes.erase(it);
        std::string access = "at-" + std::to_string(++s.counter);
        s.access_tokens[access] = user;
        // expires_in is only reported. No expiry is stored with the token, so it works until it is
        // revoked or the server is reseeded.
        json body{{"access_token", access},
                  {"expires_in", 3599},
                  {"scope",
                   "openid https://www.googleapis.com/auth/calendar.events "
                   "https://www.googleapis.com/auth/userinfo.email"},
                  {"token_type", "Bearer"}};
        // Lets a seed play the case in which a sign-in yields no refresh token.
        if (!s.seed.value("omitRefreshToken", false)) {
          std::string refresh = "rt-" + std::to_string(++s.counter);
          s.refresh_tokens[refresh] = user;
          body["refresh_token"] = refresh;
        }
        reply_json(res, 200, body);
      } else if (grant == "refresh_token") {
        auto it = s.refresh_tokens.find(first(form, "refresh_token").value_or(""));
        if (it == s.refresh_tokens.end()) {
          reply_json(res, 400,
                     {{"error", "invalid_grant"},
                      {"error_description", "Token has been expired or revoked."}});
          return;
        }
        std::string access = "at-" + std::to_string(++s.counter);
        s.access_tokens[access] = it->second;
        json body{{"access_token", access}, {"expires_in", 3599}, {"token_type", "Bearer"}};
        if (s.seed.value("rotateRefreshToken", false)) {
          std::string refresh = "rt-" + std::to_string(++s.counter);
          // Inserting into a std::map leaves its iterators valid, so `it` can still be read here.
          s.refresh_tokens[refresh] = it->second;
          body["refresh_token"] = refresh;
        }
        reply_json(res, 200, body);
      } else {
        reply_json(res, 400,
                   {{"error", "unsupported_grant_type"},
                    {"error_description", "Invalid grant_type: " + grant}});
      }
      return;
    }

    if (route == "revoke") {
      std::string token = first(form, "token").value_or("");
      // Added up with + so that both erases run; || would skip the second after a hit in the
      // first. Only the token presented is dropped, not others of the same user.
      bool known = s.refresh_tokens.erase(token) + s.access_tokens.erase(token) > 0;
      if (req.method != "POST" || !known)
        reply_json(res, 400, {{"error", "invalid_token"}, {"error_description", "Bad Request"}});
      else
        reply_json(res, 200, json::object());
      return;
    }

    // ---- API routes need a known bearer token ----
    std::string auth = req.get_header_value("Authorization");
    // A missing header, another scheme and an unknown token all end up as end(), and so share the
    // 401 below.
    auto bearer = auth.rfind("Bearer ", 0) == 0 ? s.access_tokens.find(auth.substr(7))
                                                : s.access_tokens.end();
    // Tested before the token, so an unknown path gets 404 even without credentials.
    if (route == "unknown") {
      reply_json(res, 404, error_body(404, "Not Found", "notFound"));
      return;
    }
    if (bearer == s.access_tokens.end()) {
      reply_json(res, 401,
                 error_body(401, "Request had invalid authentication credentials.", "authError"));
      return;
    }
    const std::string& user_id = bearer->second;

    if (route == "userinfo") {
      const json* user = s.user(user_id);
      // A seeded token may name a user the seed does not list, and that counts as an
      // authentication failure. The calendar list below answers the same case with no entries.
      if (user == nullptr) {
        reply_json(res, 401, error_body(401, "Unknown user.", "authError"));
        return;
      }
      json body{{"id", user->value("id", "")},
                {"email", user->value("email", "")},
                {"verified_email", true}};
      if (user->contains("name")) body["name"] = (*user)["name"];
      body["picture"] = "https://example.invalid/photo.jpg";
      reply_json(res, 200, body);
      return;
    }

    if (route == "calendarList") {
      const json* user = s.user(user_id);
      json entries = user != nullptr ? user->value("calendarList", json::array()) : json::array();
      std::size_t page_size = s.seed.value("calendarListPageSize", 250);
      std::size_t offset = 0;
      // A page token is "c:" and an offset, so the first two characters are skipped.
      if (auto token = first(params, "pageToken")) offset = std::stoul(token->substr(2));
      json items = json::array();
      for (std::size_t i = offset; i < entries.size() && i < offset + page_size; ++i)
        items.push_back(entries[i]);
      json body{{"kind", "calendar#calendarList"}, {"etag", "\"p33k\""}, {"items", items}};
      // With 300 entries and a page size of 250, the first page returns "c:250" and the second
      // holds the last 50 and the sync token.
      if (offset + page_size < entries.size())
        body["nextPageToken"] = "c:" + std::to_string(offset + page_size);
      else
        body["nextSyncToken"] = "cl-" + std::to_string(s.epoch);
      reply_json(res, 200, body);
      return;
    }

    // ---- events ----
    CalendarState& calendar = s.calendars[segments[3]];
    if (route == "events.list") {
      // The seed's page size takes precedence over maxResults. Text that is not a number makes
      // stoi throw, which the exception handler turns into a 500.
      std::size_t page_size = static_cast<std::size_t>(
          s.seed.value("eventsPageSize", std::stoi(first(params, "maxResults").value_or("250"))));
      bool show_deleted = first(params, "showDeleted") == "true";
      // The change window leaves out low and includes high: with low 4 and high 7, events of seq
      // 5, 6 and 7 qualify.
      std::int64_t low = 0, high = calendar.seq;
      std::size_t offset = 0;
      auto sync = first(params, "syncToken");
      if (sync) {
        std::string prefix = "sync-" + std::to_string(s.epoch) + "-";
        if (sync->rfind(prefix, 0) != 0) {
          reply_json(res, 410,
                     error_body(410, "Sync token is no longer valid, a full sync is required.",
                                "fullSyncRequired"));
          return;
        }
        low = std::stoll(sync->substr(prefix.size()));
        // A token ahead of this calendar's counter cannot have come from it, though another
        // calendar in the same epoch may have issued it.
        if (low > calendar.seq) {
          reply_json(res, 410,
                     error_body(410, "Sync token is no longer valid, a full sync is required.",
                                "fullSyncRequired"));
          return;
        }
        // An incremental sync has to tell the client about deletions, whatever it asked for.
        show_deleted = true;
      }
      if (auto token = first(params, "pageToken")) {
        // "p|offset|high"
        auto bar = token->find('|', 2);
        // For "p|250|7" the bar is found at index 5, the offset is 250 and high is 7. Carrying
        // high along means that a change made between pages gets a larger seq and is left to the
        // next sync.
        offset = std::stoul(token->substr(2, bar - 2));
        high = std::stoll(token->substr(bar + 1));
      }
      std::vector<const StoredEvent*> changed;
      for (const auto& event : calendar.events) {
        if (event.seq <= low || event.seq > high) continue;
        if (event.cancelled() && !show_deleted) continue;
        changed.push_back(&event);
      }
      // Incremental results come in the order of change; a full list stays in insertion order.
      if (sync) {
        std::stable_sort(
            changed.begin(), changed.end(),
            [](const StoredEvent* a, const StoredEvent* b) { return a->seq < b->seq; });
      }
      ojson items = ojson::array();
      for (std::size_t i = offset; i < changed.size() && i < offset + page_size; ++i)
        items.push_back(s.render(*changed[i], calendar));
      ojson body{{"kind", "calendar#events"},
                 {"etag", "\"" + std::to_string(high) + "\""},
                 {"summary", segments[3]},
                 {"timeZone", calendar.zone},
                 {"items", items}};
      // A reply carries one of the two tokens: a page token while items remain, and the sync token
      // on the last page.
      if (offset + page_size < changed.size())
        body["nextPageToken"] =
            "p|" + std::to_string(offset + page_size) + "|" + std::to_string(high);
      else
        body["nextSyncToken"] = "sync-" + std::to_string(s.epoch) + "-" + std::to_string(high);
      reply_ojson(res, 200, body);
      return;
    }

    // Start and end must each hold exactly one of "date" and "dateTime"; both or neither is an
    // error. A null member counts as absent.
    auto bad_times = [&](const ojson& body) -> std::optional<std::string> {
      for (const char* key : {"start", "end"}) {
        if (!body.contains(key) || !body[key].is_object())
          return std::string("Missing ") + key + " time.";
        const auto& t = body[key];
        bool has_date = t.contains("date") && !t["date"].is_null();
        bool has_time = t.contains("dateTime") && !t["dateTime"].is_null();
        if (has_date == has_time) return std::string("Invalid ") + key + " time.";
      }
      return std::nullopt;
    };

    if (route == "events.insert") {
      auto body = ojson::parse(req.body, nullptr, false);
      if (!body.is_object()) {
        reply_json(res, 400, error_body(400, "Parse Error", "parseError"));
        return;
      }
      if (auto problem = bad_times(body)) {
        reply_json(res, 400, error_body(400, *problem, "invalid"));
        return;
      }
      // An id chosen by the client is kept.
      if (!body.contains("id")) body["id"] = s.next_id();
      // Without a status of its own the event is rendered as "confirmed".
      body.erase("status");
      StoredEvent& event = s.store(calendar, std::move(body));
      reply_ojson(res, 200, s.render(event, calendar));
      return;
    }

    const std::string event_id = segments.size() > 5 ? segments[5] : "";
    // May be null or a cancelled event, and the routes below treat the two differently.
    StoredEvent* event = s.find(calendar, event_id);

    if (route == "events.instances") {
      if (event == nullptr || event->cancelled()) {
        reply_json(res, event == nullptr ? 404 : 410,
                   error_body(event == nullptr ? 404 : 410,
                              event == nullptr ? "Not Found" : "Resource has been deleted",
                              event == nullptr ? "notFound" : "deleted"));
        return;
      }
      // A bound that is missing or unreadable leaves that side of the window open.
      auto min = parse_instant(first(params, "timeMin").value_or(""));
      auto max = parse_instant(first(params, "timeMax").value_or(""));
      // A coarse range of days with some slack for zone offsets; `consider` makes the exact
      // comparison.
      std::int64_t from_day = min ? *min / 86'400'000 - 2 : -1'000'000;
      std::int64_t to_day = max ? *max / 86'400'000 + 2 : 1'000'000;
      bool show_deleted = first(params, "showDeleted") == "true";
      std::size_t limit = std::stoul(first(params, "maxResults").value_or("250"));
      // Also used for ends. An all-day date counts from midnight in the calendar's zone.
      auto start_of = [&](const ojson& t) -> std::int64_t {
        if (t.contains("dateTime"))
          return parse_instant(t["dateTime"].get<std::string>()).value_or(0);
        return instant_of_wall(parse_date(t.value("date", "")).value_or(0), 0, calendar.zone);
      };
      // Like Google, the window holds each instance where it stands now: an
      // occurrence moved in from beyond it is listed, one moved out is not.
      std::vector<std::pair<std::int64_t, ojson>> found;
      std::set<std::string> seen;
      auto consider = [&](const ojson& start, const ojson& end, ojson rendered) {
        // An instance that only touches the window is out: with timeMin at 10:00, one from 09:00
        // to 10:00 is dropped and one from 09:30 to 10:30 is kept.
        if (max && start_of(start) >= *max) return;
        if (min && start_of(end) <= *min) return;
        found.emplace_back(start_of(start), std::move(rendered));
      };
      auto consider_exception = [&](const StoredEvent& exception, const ojson& start,
                                    const ojson& end) {
        if (exception.cancelled() && !show_deleted) return;
        // Judged by the exception's own times; those passed in are used when it stores none.
        consider(exception.body.value("start", start), exception.body.value("end", end),
                 s.render(exception, calendar));
      };
      const StoredEvent series = *event;
      for (const auto& instance : s.instances_of(series, from_day, to_day)) {
        // Noted for changed occurrences too, including those the window rejects, so that the
        // second loop does not consider them again.
        seen.insert(instance.id);
        if (StoredEvent* exception = s.find(calendar, instance.id)) {
          consider_exception(*exception, instance.start, instance.end);
          continue;
        }
        // Built as materialise does it but not stored, so listing instances leaves the calendar
        // and its seq unchanged. Etag and update time are those of the series.
        StoredEvent virtual_event = series;
        virtual_event.body.erase("recurrence");
        virtual_event.body["id"] = instance.id;
        virtual_event.body["start"] = instance.start;
        virtual_event.body["end"] = instance.end;
        virtual_event.body["recurringEventId"] = series.body["id"];
        virtual_event.body["originalStartTime"] = instance.original;
        consider(instance.start, instance.end, s.render(virtual_event, calendar));
      }
      // Picks up exceptions whose original day lies outside the expanded range but which may have
      // been moved into the window.
      for (const auto& other : calendar.events) {
        if (other.body.value("recurringEventId", ojson()) != series.body["id"] ||
            seen.contains(other.body.value("id", "")) || !other.body.contains("start"))
          continue;
        consider_exception(other, other.body["start"],
                           other.body.value("end", other.body["start"]));
      }
      std::stable_sort(found.begin(), found.end(),
                       [](const auto& x, const auto& y) { return x.first < y.first; });
      ojson items = ojson::array();
      for (auto& [at, item] : found) {
        // Applied after the sort, so the earliest instances are the ones kept.
        if (items.size() >= limit) break;
        items.push_back(std::move(item));
      }
      reply_ojson(
          res, 200,
          ojson{{"kind", "calendar#events"}, {"timeZone", calendar.zone}, {"items", items}});
      return;
    }

    // Only a change stores an occurrence. Getting one that has not been changed yet ends in the
    // 404 below.
    if (event == nullptr && (route == "events.patch" || route == "events.delete"))
      event = s.materialise(calendar, event_id);
    if (event == nullptr) {
      reply_json(res, 404, error_body(404, "Not Found", "notFound"));
      return;
    }

    if (route == "events.get") {
      reply_ojson(res, 200, s.render(*event, calendar));
      return;
    }
    if (route == "events.delete") {
      if (event->cancelled()) {
        reply_json(res, 410, error_body(410, "Resource has been deleted", "deleted"));
        return;
      }
      // Marked, not removed, so that the next sync can report the deletion.
      event->body["status"] = "cancelled";
      s.touch(calendar, *event);
      // Deleting a series cancels its changed occurrences with it.
      if (event->body.contains("recurrence")) {
        const ojson series_id = event->body["id"];
        for (auto& other : calendar.events) {
          // Occurrences cancelled earlier keep their seq and are not reported a second time.
          if (other.cancelled() || !other.body.contains("recurringEventId") ||
              other.body["recurringEventId"] != series_id)
            continue;
          other.body["status"] = "cancelled";
          s.touch(calendar, other);
        }
      }
      res.status = 204;
      return;
    }
    if (route == "events.patch") {
      auto patch = ojson::parse(req.body, nullptr, false);
      if (!patch.is_object()) {
        reply_json(res, 400, error_body(400, "Parse Error", "parseError"));
        return;
      }
      // Member by member: nested objects merge, null removes a member.
      ojson merged = event->body;
      // A std::function because the lambda calls itself. A patch of {"start": {"dateTime": null,
      // "date": "2024-05-01"}} drops the time, sets the date and keeps the other members of start.
      // Arrays are replaced whole.
      std::function<void(ojson&, const ojson&)> merge = [&](ojson& into, const ojson& from) {
        for (const auto& [key, value] : from.items()) {
          if (value.is_null())
            into.erase(key);
          else if (value.is_object() && into.contains(key) && into[key].is_object())
            merge(into[key], value);
          else
            into[key] = value;
        }
      };
      merge(merged, patch);
      // Whatever the patch says, the id stays the same.
      merged["id"] = event->body["id"];
      // Checks the merged result, so a patch that changes only the title need not repeat the
      // times.
      if (auto problem = bad_times(merged)) {
        reply_json(res, 400, error_body(400, *problem, "invalid"));
        return;
      }
      // Patching a cancelled event without naming a status brings it back, rendered as
      // "confirmed".
      if (event->cancelled() && !patch.contains("status")) merged.erase("status");
      event->body = std::move(merged);
      s.touch(calendar, *event);
      reply_ojson(res, 200, s.render(*event, calendar));
      return;
    }
    // A PUT on a stored event ends here; it has a route name for the log and for faults, but no
    // handling.
    reply_json(res, 405, error_body(405, "Method Not Allowed", "notAllowed"));
  };
  // Replies go out at once: with Nagle's algorithm a reply written in two
  // parts waits for the client's delayed acknowledgement on a kept-alive
  // connection.
  s.server.set_tcp_nodelay(true);
  // A fault of the fake itself shows in the reply, where a test can read it.
  s.server.set_exception_handler([](const httplib::Request&, httplib::Response& res,
                                    std::exception_ptr error) {
    // Rethrowing is how the message is got out of an exception_ptr. What is not a std::exception
    // stays "unknown". The handler's lock is released as the exception leaves it, so later
    // requests still work.
    std::string what = "unknown";
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    res.status = 500;
    res.set_content(json{{"error", {{"code", 500}, {"message", "fake server: " + what}}}}.dump(),
                    "application/json");
  });
  // The handler refers to Impl, which lives on the heap behind impl_, so its address stays fixed
  // as long as the server runs.
  s.server.Get(".*", handle);
  s.server.Post(".*", handle);
  s.server.Patch(".*", handle);
  s.server.Put(".*", handle);
  s.server.Delete(".*", handle);

  // Port 0 asks the system for a free port. Binding comes before the thread starts, so the number
  // is known and a failure can throw with no thread left to join.
  s.port = port == 0 ? s.server.bind_to_any_port("127.0.0.1")
                     : (s.server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (s.port <= 0) throw std::runtime_error("the fake Google server cannot listen");
  // The wait below makes sure the server is running when the constructor returns, so a caller can
  // send requests at once.
  s.thread = std::thread([&s] { s.server.listen_after_bind(); });
  while (!s.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The thread returns from listening only after stop, so stop has to come before join. It is no
// longer joinable if wait() has joined it already.
FakeGoogle::~FakeGoogle() {
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int FakeGoogle::port() const { return impl_->port; }
std::string FakeGoogle::base_url() const { return "http://127.0.0.1:" + std::to_string(port()); }

// Does the same as a POST to /_fake/seed: new state, no faults left, empty log.
void FakeGoogle::seed(const json& state) {
  std::lock_guard lock(impl_->mutex);
  impl_->reset(state);
  impl_->log = json::array();
}

void FakeGoogle::add_fault(const json& fault) {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.push_back(fault_from(fault));
}

// The copy is made while the lock is held, so the caller can read it as requests go on.
json FakeGoogle::log() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

void FakeGoogle::clear_log() {
  std::lock_guard lock(impl_->mutex);
  impl_->log = json::array();
}

json FakeGoogle::state() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->state_json();
}

// Blocks until the server stops listening.
void FakeGoogle::wait() {
  if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace vellarin::fake
