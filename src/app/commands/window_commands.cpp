/*
 * Registers three commands that act on the main window. The shell and state pointers are copied
 * from the desktop once, at registration, and not owned, so what they point to must outlive the
 * registered bodies.
 */
#include "app/commands/window_commands.h"

#include "app/window/display_mode.h"
#include "app/window/window_events.h"
#include "records/record_io.h"

namespace vellarin {

void register_window_commands(Dispatcher& dispatcher, const Desktop& desktop) {
  DesktopShell* shell = desktop.shell;
  ShellState* state = desktop.state;
  // All three run on the caller (the main thread): they touch the window.
  dispatcher.add("show_main_window_for_notification", Runs::on_caller, [shell, state]() -> Answer {
    // Without a window this does nothing and still answers null, whereas the two commands below
    // refuse with kNoMainWindowMessage.
    if (shell != nullptr && state != nullptr) show_main_window(*state, *shell);
    return std::string("null");
  });
  dispatcher.add(
      "set_window_display_mode", Runs::on_caller,
      [shell, state](WindowDisplayMode mode) -> Answer {
        if (shell == nullptr || state == nullptr) return fail(kNoMainWindowMessage);
        return null_answer(set_window_display_mode(*shell, *state, mode));
      },
      Arg<WindowDisplayMode>{"mode", [](const nlohmann::json& v) {
                               return read_value<WindowDisplayMode>(v);
                             }});
  dispatcher.add(
      "set_sidebar_window_mode", Runs::on_caller,
      [shell](bool collapsed) -> Answer {
        // Only the shell is needed here, so a null state does not refuse the call.
        if (shell == nullptr) return fail(kNoMainWindowMessage);
        return null_answer(set_sidebar_window_mode(*shell, collapsed));
      },
      bool_arg("collapsed"));
}

}  // namespace vellarin
