// The records of one calendar event: recurrence, reminders, style, origin,
// Google links and sync conflict, and the event itself. Plain values; the JSON
// family of every record is in records/record_io.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "nlohmann/json_fwd.hpp"

namespace vellarin {

// When a simple rule stops. Tag key "type": "never", "until", "count".
struct RecurrenceNever {
  bool operator==(const RecurrenceNever&) const = default;
};
struct RecurrenceUntil {
  std::string date;  // last date an occurrence may fall on, inclusive
  bool operator==(const RecurrenceUntil&) const = default;
};
struct RecurrenceCount {
  std::uint32_t count = 0;
  bool operator==(const RecurrenceCount&) const = default;
};
using RecurrenceEnd = std::variant<RecurrenceNever, RecurrenceUntil, RecurrenceCount>;

// A rule the user edits in the application (tag "kind": "simple").
struct SimpleRecurrence {
  std::string frequency;  // "daily", "weekly", "monthly", "yearly"
  std::uint32_t interval = 0;
  std::vector<std::uint8_t> weekDays;  // 0 Sunday .. 6 Saturday
  std::string monthlyMode;             // "day-of-month" or "weekday-of-month"
  RecurrenceEnd end;
  std::vector<std::string> excludedDates;
  bool operator==(const SimpleRecurrence&) const = default;
};

// A rule taken over from Google as content lines (tag "kind": "google").
struct GoogleRecurrence {
  std::vector<std::string> lines;
  std::string timeZone = "Asia/Tokyo";  // only when the key is missing
  std::vector<std::string> excludedDates;
  bool operator==(const GoogleRecurrence&) const = default;
};

using EventRecurrence = std::variant<SimpleRecurrence, GoogleRecurrence>;

// Marks an event as the replacement of one occurrence of a series.
struct RecurrenceException {
  std::string masterId;
  std::string originalDate;
  bool operator==(const RecurrenceException&) const = default;
};

struct EventReminders {
  bool useGoogleDefault = true;
  std::vector<std::uint32_t> popupMinutes;
  std::vector<std::uint32_t> emailMinutes;
  bool operator==(const EventReminders&) const = default;
};

struct EventStyle {
  std::string color;
  bool operator==(const EventStyle&) const = default;
};

// Where an event came from. Tag key "kind": "local" or "google".
struct LocalOrigin {
  bool operator==(const LocalOrigin&) const = default;
};
struct GoogleOrigin {
  std::string accountId;
  bool operator==(const GoogleOrigin&) const = default;
};
using EventOrigin = std::variant<LocalOrigin, GoogleOrigin>;

struct GoogleEventLink {
  std::string accountId;
  std::string calendarId;
  std::string eventId;
  std::string etag;
  std::string googleUpdatedAt;
  std::string localUpdatedAt;
  std::optional<std::string> recurringEventId;
  std::optional<std::string> originalStart;
  bool operator==(const GoogleEventLink&) const = default;
};

struct SyncConflict {
  std::string accountId;
  std::string detectedAt;
  std::string reason;  // "both-edited" or "deleted-on-google"
  std::string message;
  bool operator==(const SyncConflict&) const = default;
};

struct CalendarEvent {
  std::string id;
  std::string title;
  std::string date;
  std::string endDate;
  bool annual = false;
  std::optional<EventRecurrence> recurrence;
  std::optional<RecurrenceException> recurrenceException;
  bool allDay = false;
  std::string startTime;
  std::string endTime;
  std::string location;
  std::string notes;
  EventReminders reminders;
  EventStyle style;
  EventOrigin origin;
  std::vector<std::string> syncTargets;
  std::vector<GoogleEventLink> googleLinks;
  std::optional<SyncConflict> syncConflict;
  std::string createdAt;
  std::string updatedAt;
  bool operator==(const CalendarEvent&) const = default;
};

// The yearly rule that older data gets for an annual event without a rule.
EventRecurrence default_recurrence();

// Drops values above 40320, sorts, removes repeats and keeps the five
// smallest. Answers whether the list changed (reordering counts).
bool normalize_reminder_minutes(std::vector<std::uint32_t>& minutes);

Result<CalendarEvent> calendar_event_from_json(std::string_view text);
Result<CalendarEvent> calendar_event_from_value_map(const nlohmann::json& value);
Result<CalendarEvent> calendar_event_from_value_seq(const nlohmann::json& value);
// `depth` is the nesting level the event stands at inside the document.
void write_calendar_event_pretty(const CalendarEvent& event, std::string& out, int depth = 0);
void write_calendar_event_compact(const CalendarEvent& event, std::string& out);
nlohmann::json calendar_event_to_value(const CalendarEvent& event);

}  // namespace vellarin
