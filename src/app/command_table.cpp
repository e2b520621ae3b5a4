#include "app/command_table.h"

namespace vellarin {

void register_commands(Dispatcher& dispatcher) {
  (void)dispatcher;
}

}  // namespace vellarin
