// The calendar data document "calendar-data.json": events, tombstones of
// deleted events and settings, with its readers and writers.
//
// Readers are strict: a known key twice in one object, integers written with
// a fraction or exponent or out of range, null where the field may not be
// null, a byte-order mark and any text after the value are all refused with a
// description that names the key, the expected type or the record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "nlohmann/json_fwd.hpp"
#include "records/event.h"
#include "records/settings.h"

namespace vellarin {

// The whole event as it was, followed by the time of deletion.
struct DeletedCalendarEvent {
  CalendarEvent event;
  std::string deletedAt;
  bool operator==(const DeletedCalendarEvent&) const = default;
};

struct AppData {
  std::uint32_t version = 0;
  std::vector<CalendarEvent> events;
  std::vector<DeletedCalendarEvent> deletedEvents;
  AppSettings settings;
  bool operator==(const AppData&) const = default;
};

inline constexpr std::uint32_t kCurrentAppDataVersion = 5;

// A new document: version 5, no events, default settings ("morning-mist").
AppData default_app_data();

// The whole text must be one JSON value (object or array form) with nothing
// but space, tab, LF and CR around it.
Result<AppData> app_data_from_json(std::string_view text);
// Parsed values: an object, an array; anything else is refused.
Result<AppData> app_data_from_value_map(const nlohmann::json& value);
Result<AppData> app_data_from_value_seq(const nlohmann::json& value);
// Either of the two above, chosen by the value's kind.
Result<AppData> app_data_from_value(const nlohmann::json& value);

// Append the file form (2-space indent, LF, no final newline) or the
// whitespace-free form to `out`.
void write_app_data_pretty(const AppData& data, std::string& out);
void write_app_data_compact(const AppData& data, std::string& out);
// The tree that save and restore compare (key order plays no part).
nlohmann::json app_data_to_value(const AppData& data);

Result<DeletedCalendarEvent> deleted_event_from_json(std::string_view text);
Result<DeletedCalendarEvent> deleted_event_from_value(const nlohmann::json& value);
void write_deleted_event_pretty(const DeletedCalendarEvent& tombstone, std::string& out,
                                int depth = 0);
void write_deleted_event_compact(const DeletedCalendarEvent& tombstone, std::string& out);
nlohmann::json deleted_event_to_value(const DeletedCalendarEvent& tombstone);

}  // namespace vellarin
