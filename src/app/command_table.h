// The table of every command the back end serves. Each feature registers its
// own commands with one call here.
#pragma once

#include "app/desktop.h"
#include "app/dispatcher.h"
#include "app/shell_state.h"

namespace vellarin {

// What the desktop shell lends the commands: its window, icon and state.
// The test transports lend nothing; commands that need the window then
// answer without it.
struct CommandHost {
  Desktop* desktop = nullptr;
  ShellState* state = nullptr;
};

void register_commands(Dispatcher& dispatcher, const CommandHost& host = {});

}  // namespace vellarin
