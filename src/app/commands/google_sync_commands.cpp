/*
 * Registers google_sync_all, which takes no arguments, runs as a pool job on the shared context
 * and answers with the result's JSON; kSyncAbnormalPrefix goes before the description if the job
 * throws.
 */
#include "app/commands/google_sync_commands.h"

#include "app/commands/google_account_commands.h"
#include "google/sync_all.h"

namespace vellarin {

void register_google_sync_commands(Dispatcher& dispatcher,
                                   std::shared_ptr<const GoogleContext> context) {
  dispatcher.add_with_prefix(
      "google_sync_all", Runs::job, std::string(kSyncAbnormalPrefix),
      [context]() { return answer_of(google_sync_all(*context), sync_all_result_json); });
}

void register_google_sync_commands(Dispatcher& dispatcher) {
  register_google_sync_commands(dispatcher, default_google_context());
}

}  // namespace vellarin
