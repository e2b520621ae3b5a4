#include "app/window_commands.h"

#include "app/window_events.h"

namespace vellarin {

void register_window_commands(Dispatcher& dispatcher, const Desktop& desktop) {
  DesktopShell* shell = desktop.shell;
  ShellState* state = desktop.state;
  // On the caller (the main thread): it touches the window.
  dispatcher.add("show_main_window_for_notification", Runs::on_caller, [shell, state]() -> Answer {
    if (shell != nullptr && state != nullptr) show_main_window(*state, *shell);
    return std::string("null");
  });
}

}  // namespace vellarin
