// What a local event looks like on Google: the body of an insert or patch,
// its rule lines and its reminders.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "google/wire.h"
#include "records/event.h"

namespace vellarin {

inline constexpr std::string_view kDefaultTimeZone = "Asia/Tokyo";

// The zone an event's wall-clock times are in: the zone of a rule taken over
// from Google when it names one, Asia/Tokyo for every other event.
std::string_view body_time_zone(const CalendarEvent& event);

// Fails with "日付の形式が正しくありません: …" for an all-day event whose end date
// is no date, or with the rule lines' failure when `want_lines`.
Result<GoogleEventBody> build_google_event_body(const CalendarEvent& event, bool want_lines);

// One RRULE line for a simple rule, the stored lines for a Google rule, each
// followed by the EXDATE line of the excluded dates; empty without a rule.
// Fails with "繰り返し予定の開始日が正しくありません" when a weekday is needed
// and the event's date is no date, and with "繰り返し予定の終了日が正しくありません"
// when a timed simple rule's until date is no date.
Result<std::vector<std::string>> build_recurrence_lines(const CalendarEvent& event);

// Appends the EXDATE line of `excluded` (stored order, repeats kept), if any.
void build_exdate_lines(const CalendarEvent& event, const std::vector<std::string>& excluded,
                        std::vector<std::string>& lines);

// Popups then e-mails, sorted stably by minutes and then method; nothing
// filtered. No overrides when the calendar's defaults are used.
GoogleEventReminders build_reminder_overrides(const EventReminders& reminders);

// Stable sort by minutes, then by method in byte order ("email" < "popup").
void sort_reminder_overrides(std::vector<GoogleEventReminderOverride>& overrides);

}  // namespace vellarin
