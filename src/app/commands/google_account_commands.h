// The commands that connect, list, check and disconnect Google accounts.
#pragma once

#include <memory>

#include "app/commands/dispatcher.h"
#include "google/context.h"

namespace vellarin {

// The context of a real process: endpoints from the environment, the
// session's Secret Service and the default browser.
std::shared_ptr<const GoogleContext> default_google_context();

void register_google_account_commands(Dispatcher& dispatcher,
                                      std::shared_ptr<const GoogleContext> context);
void register_google_account_commands(Dispatcher& dispatcher);

}  // namespace vellarin
