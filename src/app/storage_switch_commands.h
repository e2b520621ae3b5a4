// The data-folder switch commands in the command table.
#pragma once

#include "app/dispatcher.h"

namespace vellarin {

void register_storage_switch_commands(Dispatcher& dispatcher);

}  // namespace vellarin
