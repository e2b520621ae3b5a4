/*
 * Reads Google's event JSON into records and writes the bodies of insert and patch requests.
 * Reading is driven by tables: each Schema lists the keys of one record, and the read functions
 * only name the type the records codec is to build. Writing appends member by member to one
 * string, with helpers for the nested objects. Those helpers depend on the order in which
 * write_google_event_body calls them, since some begin with a comma.
 */
#include "google/wire.h"

#include "base/json_text.h"
#include "records/codec.h"

namespace vellarin::record_codec {

#define F(R, name, required) VELLARIN_FIELD(R, name, required)
constexpr bool kRequired = true;
constexpr bool kDefaulted = false;

template <>
struct Schema<GoogleEventDateTime> {
  static constexpr std::string_view name = "GoogleEventDateTime";
  static constexpr auto fields = std::make_tuple(F(GoogleEventDateTime, date, kDefaulted),
                                                 F(GoogleEventDateTime, dateTime, kDefaulted),
                                                 F(GoogleEventDateTime, timeZone, kDefaulted));
};

// Both keys are required: minutes left at its default of 0 would pass for a real reminder at the
// event's start.
template <>
struct Schema<GoogleEventReminderOverride> {
  static constexpr std::string_view name = "GoogleEventReminderOverride";
  static constexpr auto fields =
      std::make_tuple(F(GoogleEventReminderOverride, method, kRequired),
                      F(GoogleEventReminderOverride, minutes, kRequired));
};

template <>
struct Schema<GoogleEventReminders> {
  static constexpr std::string_view name = "GoogleEventReminders";
  static constexpr auto fields = std::make_tuple(F(GoogleEventReminders, useDefault, kDefaulted),
                                                 F(GoogleEventReminders, overrides, kDefaulted));
};

// Spelled out without the macro because the JSON key "private" is a C++ keyword and cannot name a
// member.
template <>
struct Schema<GoogleExtendedProperties> {
  static constexpr std::string_view name = "GoogleExtendedProperties";
  static constexpr auto fields = std::make_tuple(Field<GoogleExtendedProperties, TextMap>{
      "private", &GoogleExtendedProperties::privateProperties, kDefaulted});
};

// Only the id is required, since Google can list a cancelled event with little else; the other
// members keep the record's defaults.
template <>
struct Schema<GoogleApiEvent> {
  static constexpr std::string_view name = "GoogleApiEvent";
  static constexpr auto fields = std::make_tuple(
      F(GoogleApiEvent, id, kRequired), F(GoogleApiEvent, status, kDefaulted),
      F(GoogleApiEvent, etag, kDefaulted), F(GoogleApiEvent, summary, kDefaulted),
      F(GoogleApiEvent, description, kDefaulted), F(GoogleApiEvent, location, kDefaulted),
      F(GoogleApiEvent, start, kDefaulted), F(GoogleApiEvent, end, kDefaulted),
      F(GoogleApiEvent, recurrence, kDefaulted), F(GoogleApiEvent, reminders, kDefaulted),
      F(GoogleApiEvent, recurringEventId, kDefaulted),
      F(GoogleApiEvent, originalStartTime, kDefaulted), F(GoogleApiEvent, updated, kDefaulted),
      F(GoogleApiEvent, extendedProperties, kDefaulted));
};

// Google sends nextPageToken while more pages follow and nextSyncToken on the last page, so
// neither can be required.
template <>
struct Schema<EventsListResponse> {
  static constexpr std::string_view name = "EventsListResponse";
  static constexpr auto fields = std::make_tuple(F(EventsListResponse, items, kDefaulted),
                                                 F(EventsListResponse, nextPageToken, kDefaulted),
                                                 F(EventsListResponse, nextSyncToken, kDefaulted));
};

#undef F

}  // namespace vellarin::record_codec

namespace vellarin {
namespace {

// The key is copied without escaping and must be plain text; the value is escaped. Calls for one
// object share `first`, which places the commas.
void write_member(std::string& out, std::string_view key, std::string_view value, bool& first) {
  if (!first) out.push_back(',');
  first = false;
  out.push_back('"');
  out.append(key);
  out.append("\":");
  append_json_string(out, value);
}

void write_google_date_time(std::string& out, const GoogleEventDateTime& part, BodyUse use) {
  // In a patch, the member of the two that is not used clears Google's.
  bool clear = use == BodyUse::Patch && part.date.has_value() != part.dateTime.has_value();
  // True when exactly one of the two is present. An all-day start is then patched as
  // {"date":"2025-03-03","dateTime":null}, a timed one with "date":null first.
  bool first = true;
  out.push_back('{');
  if (part.date) {
    write_member(out, "date", *part.date, first);
  } else if (clear) {
    out.append("\"date\":null");
    first = false;
  }
  if (part.dateTime) {
    write_member(out, "dateTime", *part.dateTime, first);
  } else if (clear) {
    // The comma needs no check: clearing dateTime implies that date was present and has been
    // written.
    out.append(",\"dateTime\":null");
  }
  if (part.timeZone) write_member(out, "timeZone", *part.timeZone, first);
  out.push_back('}');
}

// Starts with a comma, so a member must already precede it in the object. An empty list is written
// as "recurrence":[].
void write_recurrence_field(std::string& out, const std::vector<std::string>& lines) {
  out.append(",\"recurrence\":[");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out.push_back(',');
    append_json_string(out, lines[i]);
  }
  out.push_back(']');
}

// The overrides array is written even when empty or when useDefault is true, so the body states
// the whole reminder setting.
void write_reminders_field(std::string& out, const GoogleEventReminders& reminders) {
  out.append(",\"reminders\":{\"useDefault\":");
  out.append(reminders.useDefault ? "true" : "false");
  out.append(",\"overrides\":[");
  for (std::size_t i = 0; i < reminders.overrides.size(); ++i) {
    if (i) out.push_back(',');
    out.append("{\"method\":");
    append_json_string(out, reminders.overrides[i].method);
    out.append(",\"minutes\":");
    append_json_uint(out, reminders.overrides[i].minutes);
    out.push_back('}');
  }
  out.append("]}");
}

void write_extended_properties_field(std::string& out, const GoogleExtendedProperties& properties) {
  out.append(",\"extendedProperties\":{\"private\":{");
  bool first = true;
  // The map iterates in key order, so equal properties give identical text; an empty map gives
  // "private":{}.
  for (const auto& [key, value] : properties.privateProperties) {
    if (!first) out.push_back(',');
    first = false;
    append_json_string(out, key);
    out.push_back(':');
    append_json_string(out, value);
  }
  out.append("}}");
}

}  // namespace

Result<GoogleApiEvent> read_google_api_event(std::string_view text) {
  return record_codec::read_document<GoogleApiEvent>(text);
}

Result<EventsListResponse> read_events_list_response(std::string_view text) {
  return record_codec::read_document<EventsListResponse>(text);
}

std::string write_google_event_body(const GoogleEventBody& body, BodyUse use) {
  std::string out;
  // Only a size estimate: 256 bytes for the fixed parts, while escaping or long lists may still
  // make the string grow.
  out.reserve(256 + body.summary.size() + body.description.size() + body.location.size());
  bool first = true;
  out.push_back('{');
  write_member(out, "summary", body.summary, first);
  write_member(out, "description", body.description, first);
  write_member(out, "location", body.location, first);
  out.append(",\"start\":");
  write_google_date_time(out, body.start, use);
  out.append(",\"end\":");
  write_google_date_time(out, body.end, use);
  // An absent rule leaves the member out, so a patch does not touch Google's stored rule; an empty
  // list is still sent.
  if (body.recurrence) write_recurrence_field(out, *body.recurrence);
  write_reminders_field(out, body.reminders);
  write_extended_properties_field(out, body.extendedProperties);
  out.push_back('}');
  return out;
}

}  // namespace vellarin
