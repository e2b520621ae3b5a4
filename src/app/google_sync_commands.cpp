/*
 * Registers one dispatcher command that runs the whole Google sync as a job and answers with its
 * result as JSON, or with the sync's error when it fails.
 */
#include "app/google_sync_commands.h"

#include "app/google_account_commands.h"
#include "google/sync_all.h"

namespace vellarin {

void register_google_sync_commands(Dispatcher& dispatcher,
                                   std::shared_ptr<const GoogleContext> context) {
  // The lambda captures the shared_ptr by value, so the context stays alive after this function
  // returns.
  dispatcher.add_with_prefix("google_sync_all", Runs::job, std::string(kSyncAbnormalPrefix),
                             [context]() -> Answer {
                               auto result = google_sync_all(*context);
                               if (!result) return fail(std::move(result.error()));
                               return sync_all_result_json(*result);
                             });
}

void register_google_sync_commands(Dispatcher& dispatcher) {
  register_google_sync_commands(dispatcher, default_google_context());
}

}  // namespace vellarin
