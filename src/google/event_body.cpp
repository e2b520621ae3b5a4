/*
 * Turns a local calendar event into the body Google expects: start and end, text fields, private
 * properties, RRULE and EXDATE lines, and reminders. build_google_event_body drives the work and
 * asks for the recurrence lines only when told to; a failure deeper down comes back through each
 * Result with its message unchanged. The zone of a timed event comes from a single function, so
 * start, end, UNTIL and EXDATE agree on it. Nothing is kept between calls.
 */
#include "google/event_body.h"

#include <algorithm>

#include "google/date_text.h"
#include "google/zone_time.h"
#include "records/app_data.h"

namespace vellarin {
namespace {

// Days count from Sunday as 0, the same numbering c_encoding() gives, so 1 yields "MO". Values
// above 6 clamp to "SA", which keeps the index inside the table.
constexpr std::string_view day_code(unsigned weekday) {
  constexpr std::string_view kCodes[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
  return kCodes[std::min(weekday, 6u)];
}

// Gives the compact iCalendar form: "2024-05-01" without '-' is "20240501", and "09:30" without
// ':' is "0930".
std::string without(std::string_view text, char drop) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != drop) out.push_back(c);
  }
  return out;
}

Result<std::string> rule_line(const CalendarEvent& event, const SimpleRecurrence& rule) {
  std::string line = "RRULE:FREQ=";
  for (char c : rule.frequency)
    line.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
  // An interval of 0 or 1 is left out, because a missing INTERVAL already means 1.
  if (rule.interval >= 2) line += ";INTERVAL=" + std::to_string(rule.interval);

  // Parsed on demand: a rule that needs no weekday from the start date does not fail here on a bad
  // one.
  auto start = [&]() -> Result<std::chrono::year_month_day> {
    std::optional<std::chrono::year_month_day> date = parse_date_text(event.date);
    if (!date) return fail("繰り返し予定の開始日が正しくありません");
    return *date;
  };
  if (rule.frequency == "weekly") {
    line += ";BYDAY=";
    // With no days chosen, the weekday of the start date stands in: a start on 2024-05-01 gives
    // BYDAY=WE.
    if (rule.weekDays.empty()) {
      Result<std::chrono::year_month_day> date = start();
      if (!date) return fail(date.error());
      line += day_code(std::chrono::weekday{std::chrono::sys_days{*date}}.c_encoding());
    }
    for (std::size_t i = 0; i < rule.weekDays.size(); ++i) {
      if (i) line.push_back(',');
      line += day_code(rule.weekDays[i]);
    }
  } else if (rule.frequency == "monthly" && rule.monthlyMode == "weekday-of-month") {
    Result<std::chrono::year_month_day> date = start();
    if (!date) return fail(date.error());
    // Which occurrence of its weekday the date is within the month: days 1 to 7 give 1, 8 to 14
    // give 2, 29 to 31 give 5. For Wednesday 2024-05-15, (15 - 1) / 7 + 1 is 3, so the part reads
    // BYDAY=3WE.
    unsigned week = (static_cast<unsigned>(date->day()) - 1) / 7 + 1;
    line += ";BYDAY=" + std::to_string(week);
    line += day_code(std::chrono::weekday{std::chrono::sys_days{*date}}.c_encoding());
  }

  // The end is a variant, so UNTIL and COUNT cannot both appear, which the RRULE syntax forbids.
  // With neither, the series has no end.
  if (const auto* until = std::get_if<RecurrenceUntil>(&rule.end)) {
    if (event.allDay) {
      // An all-day series starts on a plain date, so its UNTIL has to be a plain date as well.
      line += ";UNTIL=" + without(until->date, '-');
    } else {
      // A timed rule's end is an instant in UTC: the last second of the until
      // date where the series runs, so Google keeps the same last day.
      std::optional<std::string> end = utc_stamp_of_day_end(until->date, body_time_zone(event));
      if (!end) return fail("繰り返し予定の終了日が正しくありません");
      line += ";UNTIL=" + *end;
    }
  } else if (const auto* count = std::get_if<RecurrenceCount>(&rule.end)) {
    line += ";COUNT=" + std::to_string(std::max<std::uint32_t>(count->count, 1));
  }
  return line;
}

// The time is a wall clock without an offset; the zone name beside it fixes the instant.
// "2024-05-01" and "09:30" give "2024-05-01T09:30:00", so the time must come without seconds.
GoogleEventDateTime date_time_part(const CalendarEvent& event, std::string_view date,
                                   std::string_view time) {
  GoogleEventDateTime part;
  part.dateTime = std::string(date) + "T" + std::string(time) + ":00";
  part.timeZone = std::string(body_time_zone(event));
  return part;
}

}  // namespace

// The view can point into the event, so copy it or use it before the event changes or goes away.
std::string_view body_time_zone(const CalendarEvent& event) {
  if (event.recurrence) {
    if (const auto* google = std::get_if<GoogleRecurrence>(&*event.recurrence)) {
      if (!google->timeZone.empty()) return google->timeZone;
    }
  }
  return kDefaultTimeZone;
}

void build_exdate_lines(const CalendarEvent& event, const std::vector<std::string>& excluded,
                        std::vector<std::string>& lines) {
  if (excluded.empty()) return;
  std::string line;
  if (event.allDay) {
    line = "EXDATE;VALUE=DATE:";
  } else {
    // The excluded occurrences start at the series' clock time in the zone
    // the series runs in, which is the zone its start and end are sent in.
    line = "EXDATE;TZID=" + std::string(body_time_zone(event)) + ":";
  }
  // A timed start of 09:30 makes each entry look like 20240501T093000; all-day entries stay bare
  // dates. An exclusion takes effect only if it equals the start of an occurrence.
  const std::string time =
      event.allDay ? std::string() : "T" + without(event.startTime, ':') + "00";
  for (std::size_t i = 0; i < excluded.size(); ++i) {
    if (i) line.push_back(',');
    line += without(excluded[i], '-');
    line += time;
  }
  lines.push_back(std::move(line));
}

Result<std::vector<std::string>> build_recurrence_lines(const CalendarEvent& event) {
  std::vector<std::string> lines;
  if (!event.recurrence) return lines;
  if (const auto* google = std::get_if<GoogleRecurrence>(&*event.recurrence)) {
    lines = google->lines;
    build_exdate_lines(event, google->excludedDates, lines);
    return lines;
  }
  // std::get throws if the variant holds another kind, so a new kind of recurrence needs its own
  // branch before this.
  const auto& simple = std::get<SimpleRecurrence>(*event.recurrence);
  Result<std::string> rule = rule_line(event, simple);
  if (!rule) return fail(rule.error());
  lines.push_back(std::move(*rule));
  build_exdate_lines(event, simple.excludedDates, lines);
  return lines;
}

GoogleEventReminders build_reminder_overrides(const EventReminders& reminders) {
  GoogleEventReminders out;
  out.useDefault = reminders.useGoogleDefault;
  if (reminders.useGoogleDefault) return out;
  out.overrides.reserve(reminders.popupMinutes.size() + reminders.emailMinutes.size());
  for (std::uint32_t m : reminders.popupMinutes) out.overrides.push_back({"popup", m});
  for (std::uint32_t m : reminders.emailMinutes) out.overrides.push_back({"email", m});
  // Popups at 10 and 30 with an e-mail at 10 end up as email 10, popup 10, popup 30.
  sort_reminder_overrides(out.overrides);
  return out;
}

void sort_reminder_overrides(std::vector<GoogleEventReminderOverride>& overrides) {
  std::stable_sort(overrides.begin(), overrides.end(), [](const auto& a, const auto& b) {
    return a.minutes != b.minutes ? a.minutes < b.minutes : a.method < b.method;
  });
}

Result<GoogleEventBody> build_google_event_body(const CalendarEvent& event, bool want_lines) {
  GoogleEventBody body;
  if (event.allDay) {
    // Google's end date is exclusive while the local one is the last day itself: an event only on
    // 2024-05-01 is sent with the end 2024-05-02.
    Result<std::string> end = next_date_text(event.endDate);
    if (!end) return fail(end.error());
    body.start.date = event.date;
    body.end.date = std::move(*end);
  } else {
    body.start = date_time_part(event, event.date, event.startTime);
    body.end = date_time_part(event, event.endDate, event.endTime);
  }
  body.extendedProperties.privateProperties = {
      {"vellarinId", event.id}, {"vellarinDataVersion", std::to_string(kCurrentAppDataVersion)}};
  body.summary = event.title;
  body.description = event.notes;
  body.location = event.location;
  // Without the lines, a rule that cannot be written does not make the build fail.
  if (want_lines) {
    Result<std::vector<std::string>> lines = build_recurrence_lines(event);
    if (!lines) return fail(lines.error());
    body.recurrence = std::move(*lines);
  }
  body.reminders = build_reminder_overrides(event.reminders);
  return body;
}

}  // namespace vellarin
