// The JSON family shared by every record of the calendar data (AppData,
// DeletedCalendarEvent, CalendarEvent and its parts, the settings and Google
// records, WindowDisplayMode):
//
//   read_json<T>(text)      the whole text is one value of T
//   read_value<T>(value)    a parsed value (object or array form)
//   read_content<T>(value)  buffered content; a tag may also be given as the
//                           position number of its variant
//   write_pretty<T>, write_compact<T>  append the object form to `out`
//   to_value<T>             the comparison tree
//
// Instantiated for the record types only.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "nlohmann/json.hpp"
#include "records/app_data.h"
#include "records/content.h"

namespace vellarin {

template <class T>
Result<T> read_json(std::string_view text);
template <class T>
Result<T> read_value(const nlohmann::json& value);
template <class T>
Result<T> read_content(const Content& value);
// `depth` is the nesting level the value stands at inside its document.
template <class T>
void write_pretty(const T& record, std::string& out, int depth = 0);
template <class T>
void write_compact(const T& record, std::string& out);
template <class T>
nlohmann::json to_value(const T& record);

// Every record type; the library instantiates its readers and writers once.
#define VELLARIN_FOR_EACH_RECORD(X) \
  X(AppData)                        \
  X(DeletedCalendarEvent)           \
  X(CalendarEvent)                  \
  X(EventRecurrence)                \
  X(RecurrenceEnd)                  \
  X(RecurrenceException)            \
  X(EventReminders)                 \
  X(EventStyle)                     \
  X(EventOrigin)                    \
  X(GoogleEventLink)                \
  X(SyncConflict)                   \
  X(AppSettings)                    \
  X(NotificationSettings)           \
  X(CustomNotificationSound)        \
  X(WindowDisplayMode)              \
  X(GoogleIntegrationSettings)      \
  X(GoogleOAuthClient)              \
  X(GoogleAccount)

#define VELLARIN_RECORD_IO(T)                                        \
  extern template Result<T> read_json<T>(std::string_view);          \
  extern template Result<T> read_value<T>(const nlohmann::json&);    \
  extern template Result<T> read_content<T>(const Content&);         \
  extern template void write_pretty<T>(const T&, std::string&, int); \
  extern template void write_compact<T>(const T&, std::string&);     \
  extern template nlohmann::json to_value<T>(const T&);
VELLARIN_FOR_EACH_RECORD(VELLARIN_RECORD_IO)
#undef VELLARIN_RECORD_IO

}  // namespace vellarin
