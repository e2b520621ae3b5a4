// The JSON records exchanged with the events resource of the Google Calendar
// API: an event and a page of the listing as Google sends them, and the body
// of an insert or patch. Replies are read by the records library's strict
// reader (listed keys once, unknown keys skipped, null only where a field
// allows it); the body is written compactly in a fixed member order.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vellarin {

// Text keys to text values in ascending byte order; a repeated key read
// from JSON keeps its last value.
using TextMap = std::map<std::string, std::string>;

// The start or end of an event; each part absent when not sent (null reads
// as absent).
struct GoogleEventDateTime {
  std::optional<std::string> date;
  std::optional<std::string> dateTime;
  std::optional<std::string> timeZone;
  bool operator==(const GoogleEventDateTime&) const = default;
};

struct GoogleEventReminderOverride {
  std::string method;
  std::uint32_t minutes = 0;
  bool operator==(const GoogleEventReminderOverride&) const = default;
};

// Absent from an event, or without `useDefault`: the calendar's defaults.
struct GoogleEventReminders {
  bool useDefault = true;
  std::vector<GoogleEventReminderOverride> overrides;
  bool operator==(const GoogleEventReminders&) const = default;
};

struct GoogleExtendedProperties {
  TextMap privateProperties;  // the JSON member "private"
  bool operator==(const GoogleExtendedProperties&) const = default;
};

// One event as Google returns it. Texts are held exactly as sent.
struct GoogleApiEvent {
  std::string id;
  std::string status;
  std::string etag;
  std::string summary;
  std::string description;
  std::string location;
  GoogleEventDateTime start;
  GoogleEventDateTime end;
  std::vector<std::string> recurrence;
  GoogleEventReminders reminders;
  std::optional<std::string> recurringEventId;
  std::optional<GoogleEventDateTime> originalStartTime;
  std::string updated;
  GoogleExtendedProperties extendedProperties;
  bool operator==(const GoogleApiEvent&) const = default;
};

// One page of an event or instances listing.
struct EventsListResponse {
  std::vector<GoogleApiEvent> items;
  std::optional<std::string> nextPageToken;
  std::optional<std::string> nextSyncToken;
  bool operator==(const EventsListResponse&) const = default;
};

// The body of an insert or patch request; only ever written.
struct GoogleEventBody {
  std::string summary;
  std::string description;
  std::string location;
  GoogleEventDateTime start;
  GoogleEventDateTime end;
  std::optional<std::vector<std::string>> recurrence;  // left out when absent
  GoogleEventReminders reminders;
  GoogleExtendedProperties extendedProperties;
  bool operator==(const GoogleEventBody&) const = default;
};

// A reply body → the record, or the reader's description of the fault (the
// key or kind of value, and where in the text).
Result<GoogleApiEvent> read_google_api_event(std::string_view text);
Result<EventsListResponse> read_events_list_response(std::string_view text);

enum class BodyUse {
  Insert,
  // Google merges a patch into the stored event member by member, so a start
  // or end that switches between a date and a date-time must clear the other
  // member explicitly: the unused one of the two is written as null.
  Patch,
};

// Compact JSON: summary, description, location, start, end, recurrence (only
// when present), reminders, extendedProperties. Cannot fail.
std::string write_google_event_body(const GoogleEventBody& body, BodyUse use = BodyUse::Insert);

}  // namespace vellarin
