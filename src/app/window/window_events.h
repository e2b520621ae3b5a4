// The main window's desktop behaviour: hiding instead of minimising or
// closing by display mode, following the placement in the tracker, the
// notification-area icon's menu and clicks, and bringing the window back.
// Everything here runs on the main thread.
#pragma once

#include <cstdint>
#include <string>

#include "app/window/desktop_shell.h"
#include "app/window/shell_state.h"

namespace vellarin {

inline constexpr const char* kShowCalendarItem = "show-calendar";
inline constexpr const char* kQuitCalendarItem = "quit-calendar";

struct WindowEvent {
  enum class Kind { Resized, Moved, CloseRequested, Focused, Other };
  Kind kind = Kind::Other;
  Size size;         // Resized: the content size
  Point position;    // Moved: the frame's top-left corner
  bool focused = false;  // Focused: gained (true) or lost

  static WindowEvent resized(Size size) { return {Kind::Resized, size, {}, false}; }
  static WindowEvent moved(Point position) { return {Kind::Moved, {}, position, false}; }
  static WindowEvent close_requested() { return {Kind::CloseRequested, {}, {}, false}; }
  static WindowEvent focus(bool gained) { return {Kind::Focused, {}, {}, gained}; }
  static WindowEvent other() { return {Kind::Other, {}, {}, false}; }
};

// Handles one event of the window; true when a close request must be
// prevented.
bool on_window_event(ShellState& state, DesktopShell& desktop, const WindowEvent& event);

void on_tray_menu_event(ShellState& state, DesktopShell& desktop, const std::string& item_id);

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  enum class ButtonState { Pressed, Released };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  ButtonState button_state = ButtonState::Released;
};

void on_tray_icon_event(ShellState& state, DesktopShell& desktop, const TrayIconEvent& event);

// Shows, unminimises and focuses the main window; reports nothing.
void show_main_window(ShellState& state, DesktopShell& desktop);

}  // namespace vellarin
