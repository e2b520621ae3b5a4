#include "app/window_commands.h"

#include "app/window_events.h"

namespace vellarin {

void register_window_commands(Dispatcher& dispatcher, const CommandHost& host) {
  // Runs on the caller (the main thread): it touches the window.
  dispatcher.add("show_main_window_for_notification", Runs::on_caller, [host]() -> Answer {
    if (host.desktop != nullptr && host.state != nullptr) show_main_window(*host.state, *host.desktop);
    return std::string("null");
  });
}

}  // namespace vellarin
