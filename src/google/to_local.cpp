/*
 * Converts a Google event into a local one and tests whether the two hold the same content. Both
 * paths read starts and ends through read_part, which puts a date-time into one zone before taking
 * its date and clock time. Google's all-day end is the day after the last one while the local end
 * is the last day itself, so converting steps the end back and comparing steps it forward. No
 * state is kept between calls, and the clock is read only when Google sent no update time.
 */
#include "google/to_local.h"

#include <algorithm>

#include "google/date_text.h"
#include "google/event_body.h"
#include "google/zone_time.h"
#include "storage/fnv1a.h"
#include "storage/save_app_data.h"

namespace vellarin {
namespace {

constexpr std::string_view kUntitled = "（無題の予定）";
constexpr std::string_view kDefaultColor = "#83a9c2";
constexpr std::uint32_t kMaxReminderMinutes = 40320;
constexpr std::size_t kMaxReminders = 5;

// True at or past the end, or where the byte is not a UTF-8 continuation byte (10xxxxxx), so a cut
// there splits no character.
bool starts_character(std::string_view text, std::size_t at) {
  return at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// The first ten bytes of a date-time as written, when they are whole characters.
std::optional<std::string> written_date(std::string_view date_time) {
  if (date_time.size() < 10 || !starts_character(date_time, 10)) return std::nullopt;
  return std::string(date_time.substr(0, 10));
}

bool has_text(const std::optional<std::string>& text) { return text && !text->empty(); }

void sort_unique(std::vector<std::uint32_t>& minutes) {
  std::sort(minutes.begin(), minutes.end());
  minutes.erase(std::unique(minutes.begin(), minutes.end()), minutes.end());
}

// Keeps at most five usable reminders in Google's order, counted over both methods together; too
// distant ones and other methods take no slot. Duplicates go only after counting, so five equal
// popups fill all five slots and leave one entry.
EventReminders local_reminders(const GoogleEventReminders& google) {
  EventReminders out;
  out.useGoogleDefault = google.useDefault;
  std::size_t kept = 0;
  for (const auto& o : google.overrides) {
    if (kept == kMaxReminders) break;
    if (o.minutes > kMaxReminderMinutes) continue;
    if (o.method == "popup") {
      out.popupMinutes.push_back(o.minutes);
    } else if (o.method == "email") {
      out.emailMinutes.push_back(o.minutes);
    } else {
      continue;
    }
    ++kept;
  }
  sort_unique(out.popupMinutes);
  sort_unique(out.emailMinutes);
  return out;
}

// The date and clock time of a start or end in `zone`, converted once.
struct PartReading {
  std::optional<std::string> date;
  std::string time;
};

PartReading read_part(const GoogleEventDateTime& part, std::string_view zone) {
  PartReading out;
  if (part.dateTime) {
    if (std::optional<WallClock> clock = wall_clock_in_zone(*part.dateTime, zone)) {
      out.date = std::move(clock->date);
      out.time = std::move(clock->time);
    } else {
      // Without a zone conversion, date and time are both cut from the text as written, so the two
      // still belong to the same reading.
      out.date = written_date(*part.dateTime);
      out.time = time_of_date_time(part);
    }
  }
  // Applied last, so an explicit date wins over the one taken from dateTime.
  if (part.date) out.date = *part.date;
  return out;
}

}  // namespace

std::string google_derived_event_id(std::string_view account_id, std::string_view event_id) {
  std::string bytes;
  bytes.reserve(account_id.size() + 1 + event_id.size());
  bytes.append(account_id);
  // The byte 0xFF does not occur in UTF-8, so id pairs such as "ab" with "c" and "a" with "bc"
  // give different input to the hash.
  bytes.push_back('\xFF');
  bytes.append(event_id);
  return "google-" + fnv1a_64_hex(bytes);
}

std::string time_of_date_time(const GoogleEventDateTime& part) {
  if (!part.dateTime) return {};
  std::string_view text = *part.dateTime;
  // For "2025-03-03T09:00:00Z" bytes 11 to 15 are "09:00"; both cut points must be character
  // boundaries.
  if (text.size() < 16 || !starts_character(text, 11) || !starts_character(text, 16)) return {};
  return std::string(text.substr(11, 5));
}

// The result may point into `g`, so `g` must outlive it.
std::string_view local_time_zone(const GoogleApiEvent& g) {
  if (!g.recurrence.empty() && has_text(g.start.timeZone)) return *g.start.timeZone;
  return kDefaultTimeZone;
}

std::optional<std::string> google_date_in_zone(const GoogleEventDateTime& part,
                                               std::string_view zone) {
  return read_part(part, zone).date;
}

std::optional<std::string> google_original_date(const GoogleApiEvent& g) {
  if (!g.originalStartTime) return std::nullopt;
  std::string_view zone = has_text(g.originalStartTime->timeZone) ? *g.originalStartTime->timeZone
                          : has_text(g.start.timeZone)            ? *g.start.timeZone
                                                                  : kDefaultTimeZone;
  return google_date_in_zone(*g.originalStartTime, zone);
}

GoogleEventLink build_event_link(const GoogleAccount& account, const GoogleApiEvent& g,
                                 std::string_view local_updated_at) {
  GoogleEventLink link;
  link.accountId = account.id;
  link.calendarId = account.calendarId;
  link.eventId = g.id;
  link.etag = g.etag;
  link.googleUpdatedAt = g.updated;
  link.localUpdatedAt = std::string(local_updated_at);
  link.recurringEventId = g.recurringEventId;
  link.originalStart = google_original_date(g);
  return link;
}

Result<CalendarEvent> google_event_to_local(const GoogleAccount& account, const GoogleApiEvent& g,
                                            const std::optional<std::string>& master_id,
                                            const UtcClock& clock) {
  const std::string_view zone = local_time_zone(g);
  PartReading start_part = read_part(g.start, zone);
  std::optional<std::string>& start = start_part.date;
  if (!start) return fail("Google予定「" + g.summary + "」の開始日を確認できません");
  PartReading end_part = read_part(g.end, zone);
  std::optional<std::string>& raw_end = end_part.date;
  if (!raw_end) return fail("Google予定「" + g.summary + "」の終了日を確認できません");
  const bool all_day = g.start.date.has_value();
  std::string end = std::move(*raw_end);
  // A one-day event on 2025-03-03 arrives with the end 2025-03-04, which becomes 2025-03-03 here.
  if (all_day) {
    Result<std::string> before = offset_date_text(end, -1);
    if (!before) return fail(before.error());
    end = std::move(*before);
  }

  CalendarEvent e;
  e.id = google_derived_event_id(account.id, g.id);
  e.title = is_blank(g.summary) ? std::string(kUntitled) : g.summary;
  // Compared as text, which orders YYYY-MM-DD dates correctly, and done before the next line moves
  // the start away. An all-day event sent with equal start and end would now end a day early, so
  // its end is raised to the start.
  e.endDate = end < *start ? *start : std::move(end);
  e.date = std::move(*start);
  e.annual = std::any_of(g.recurrence.begin(), g.recurrence.end(), [](const std::string& line) {
    return line.find("FREQ=YEARLY") != std::string::npos;
  });
  if (!g.recurrence.empty()) {
    GoogleRecurrence rule;
    rule.lines = g.recurrence;
    rule.timeZone = g.start.timeZone ? *g.start.timeZone : std::string(kDefaultTimeZone);
    e.recurrence = std::move(rule);
  }
  if (master_id) {
    std::optional<std::string> original = google_original_date(g);
    // Without an original start, the occurrence's own date stands in for its place in the series.
    e.recurrenceException = RecurrenceException{*master_id, original ? *original : e.date};
  }
  e.allDay = all_day;
  if (!all_day) {
    e.startTime = std::move(start_part.time);
    e.endTime = std::move(end_part.time);
  }
  e.location = g.location;
  e.notes = g.description;
  e.reminders = local_reminders(g.reminders);
  e.style.color = std::string(kDefaultColor);
  e.origin = GoogleOrigin{account.id};
  e.syncTargets = {account.id};
  // Must be set before the two lines below: the creation time and the link's localUpdatedAt both
  // repeat this text.
  e.updatedAt = g.updated.empty() ? utc_timestamp_text(clock()) : g.updated;
  e.createdAt = e.updatedAt;
  e.googleLinks.push_back(build_event_link(account, g, e.updatedAt));
  return e;
}

bool same_event_content(const GoogleApiEvent& g, const CalendarEvent& e) {
  const std::string_view zone = body_time_zone(e);
  const PartReading start = read_part(g.start, zone);
  if (!start.date || *start.date != e.date) return false;
  const bool all_day = g.start.date.has_value();
  std::optional<std::string> expected_end;
  if (all_day) {
    // If the end date cannot be stepped forward, the expected end stays empty and no Google end
    // that has a date matches it.
    if (Result<std::string> next = next_date_text(e.endDate)) expected_end = std::move(*next);
  } else {
    expected_end = e.endDate;
  }
  const PartReading end = read_part(g.end, zone);
  if (end.date != expected_end) return false;
  if (all_day != e.allDay) return false;
  if (!all_day && (start.time != e.startTime || end.time != e.endTime)) return false;
  if (g.summary != e.title || g.description != e.notes || g.location != e.location) return false;
  GoogleEventReminders expected = build_reminder_overrides(e.reminders);
  if (g.reminders.useDefault != expected.useDefault) return false;
  // Sorting works on a copy because `g` is const; it makes Google's order of overrides irrelevant
  // to the comparison.
  std::vector<GoogleEventReminderOverride> overrides = g.reminders.overrides;
  sort_reminder_overrides(overrides);
  return overrides == expected.overrides;
}

}  // namespace vellarin
