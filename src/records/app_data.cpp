/*
 * Binds the generic record readers and writers to the calendar document, its tombstones and its
 * events, so that callers deal with plain functions and not with templates. Text enters through
 * read_json and parsed values through read_value; output leaves through write_pretty,
 * write_compact or to_value. No state is kept between calls.
 */
#include "records/app_data.h"

#include "records/codec.h"
#include "records/record_io.h"

namespace vellarin {

Result<AppData> app_data_from_json(std::string_view text) { return read_json<AppData>(text); }

Result<AppData> app_data_from_value_map(const nlohmann::json& value) {
  // read_value takes a record in either form, so without this check an array would be read here
  // too.
  if (!value.is_object())
    return fail(record_codec::invalid_type(record_codec::describe(value), "AppData").error());
  return read_value<AppData>(value);
}

Result<AppData> app_data_from_value_seq(const nlohmann::json& value) {
  // The mirror of the map reader: an object is refused here although read_value could read it.
  if (!value.is_array())
    return fail(record_codec::invalid_type(record_codec::describe(value), "AppData").error());
  return read_value<AppData>(value);
}

Result<AppData> app_data_from_value(const nlohmann::json& value) {
  return read_value<AppData>(value);
}

void write_app_data_pretty(const AppData& data, std::string& out) { write_pretty(data, out); }
void write_app_data_compact(const AppData& data, std::string& out) { write_compact(data, out); }
nlohmann::json app_data_to_value(const AppData& data) { return to_value(data); }

Result<DeletedCalendarEvent> deleted_event_from_json(std::string_view text) {
  return read_json<DeletedCalendarEvent>(text);
}
Result<DeletedCalendarEvent> deleted_event_from_value(const nlohmann::json& value) {
  return read_value<DeletedCalendarEvent>(value);
}
// `depth` is the nesting level to start from, for a tombstone placed inside a larger
// pretty-printed document.
void write_deleted_event_pretty(const DeletedCalendarEvent& tombstone, std::string& out,
                                int depth) {
  write_pretty(tombstone, out, depth);
}
void write_deleted_event_compact(const DeletedCalendarEvent& tombstone, std::string& out) {
  write_compact(tombstone, out);
}
nlohmann::json deleted_event_to_value(const DeletedCalendarEvent& tombstone) {
  return to_value(tombstone);
}

Result<CalendarEvent> calendar_event_from_json(std::string_view text) {
  return read_json<CalendarEvent>(text);
}
// Only the object form passes; a caller that accepts both forms needs a different entry point.
Result<CalendarEvent> calendar_event_from_value_map(const nlohmann::json& value) {
  if (!value.is_object())
    return fail(record_codec::invalid_type(record_codec::describe(value), "CalendarEvent").error());
  return read_value<CalendarEvent>(value);
}
// Only the array form passes, in which fields are known by position and not by key.
Result<CalendarEvent> calendar_event_from_value_seq(const nlohmann::json& value) {
  if (!value.is_array())
    return fail(record_codec::invalid_type(record_codec::describe(value), "CalendarEvent").error());
  return read_value<CalendarEvent>(value);
}
void write_calendar_event_pretty(const CalendarEvent& event, std::string& out, int depth) {
  write_pretty(event, out, depth);
}
void write_calendar_event_compact(const CalendarEvent& event, std::string& out) {
  write_compact(event, out);
}
nlohmann::json calendar_event_to_value(const CalendarEvent& event) { return to_value(event); }

}  // namespace vellarin
