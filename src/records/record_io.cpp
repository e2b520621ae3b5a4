#include "records/record_io.h"

namespace vellarin {

template <class T>
Result<T> read_json(std::string_view) {
  return fail("not implemented");
}
template <class T>
Result<T> read_value(const nlohmann::json&) {
  return fail("not implemented");
}
template <class T>
Result<T> read_content(const Content&) {
  return fail("not implemented");
}
template <class T>
void write_pretty(const T&, std::string&, int) {}
template <class T>
void write_compact(const T&, std::string&) {}
template <class T>
nlohmann::json to_value(const T&) {
  return nullptr;
}

#define VELLARIN_RECORD_IO(T)                                              \
  template Result<T> read_json<T>(std::string_view);                       \
  template Result<T> read_value<T>(const nlohmann::json&);                 \
  template Result<T> read_content<T>(const Content&);                      \
  template void write_pretty<T>(const T&, std::string&, int);              \
  template void write_compact<T>(const T&, std::string&);                  \
  template nlohmann::json to_value<T>(const T&);
VELLARIN_RECORD_IO(AppData)
VELLARIN_RECORD_IO(DeletedCalendarEvent)
VELLARIN_RECORD_IO(CalendarEvent)
VELLARIN_RECORD_IO(EventRecurrence)
VELLARIN_RECORD_IO(RecurrenceEnd)
VELLARIN_RECORD_IO(RecurrenceException)
VELLARIN_RECORD_IO(EventReminders)
VELLARIN_RECORD_IO(EventStyle)
VELLARIN_RECORD_IO(EventOrigin)
VELLARIN_RECORD_IO(GoogleEventLink)
VELLARIN_RECORD_IO(SyncConflict)
VELLARIN_RECORD_IO(AppSettings)
VELLARIN_RECORD_IO(NotificationSettings)
VELLARIN_RECORD_IO(CustomNotificationSound)
VELLARIN_RECORD_IO(WindowDisplayMode)
VELLARIN_RECORD_IO(GoogleIntegrationSettings)
VELLARIN_RECORD_IO(GoogleOAuthClient)
VELLARIN_RECORD_IO(GoogleAccount)
#undef VELLARIN_RECORD_IO

}  // namespace vellarin
