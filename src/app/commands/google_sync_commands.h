// The command that synchronises every connected Google account.
#pragma once

#include <memory>

#include "app/commands/dispatcher.h"
#include "google/context.h"

namespace vellarin {

void register_google_sync_commands(Dispatcher& dispatcher,
                                   std::shared_ptr<const GoogleContext> context);
void register_google_sync_commands(Dispatcher& dispatcher);

}  // namespace vellarin
