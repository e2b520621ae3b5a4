// The table of every command the back end serves. Each feature registers its
// own commands with one call here.
#pragma once

#include "app/commands/dispatcher.h"
#include "app/startup/desktop.h"

namespace vellarin {

void register_commands(Dispatcher& dispatcher, const Desktop& desktop = headless_desktop());

}  // namespace vellarin
