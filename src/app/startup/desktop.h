// What the commands reach of the desktop: the pickers, the window that owns
// them, and the launcher of browsers and documents. The desktop shell hands
// the command table its own; the command-line transports and tests use the
// headless set.
#pragma once

#include <functional>
#include <memory>

#include "app/window/desktop_shell.h"
#include "app/window/shell_state.h"
#include "platform/folder_dialog.h"
#include "platform/opener.h"
#include "platform/zip_dialog.h"

namespace vellarin {

struct Desktop {
  std::function<std::unique_ptr<FolderDialog>()> folder_dialog;
  std::function<std::unique_ptr<ZipFileDialog>()> zip_dialog;
  // The native handle of the window that sent a command (null: none).
  std::function<NativeWindowHandle()> command_window;
  std::function<std::unique_ptr<Opener>()> opener;
  // The main window, the icon and the shell's state; null in the
  // command-line transports, where commands of the window answer without it.
  DesktopShell* shell = nullptr;
  ShellState* state = nullptr;
};

// The scripted pickers (VELLARIN_TEST_* variables), no owner window, and the
// system launcher.
Desktop headless_desktop();

}  // namespace vellarin
