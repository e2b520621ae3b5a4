#include "app/backup_commands.h"

#include "backup/export.h"

namespace vellarin {

void register_backup_commands(Dispatcher& dispatcher) {
  // A job that ends abnormally answers the runtime's description alone.
  dispatcher.add(
      "export_backup", Runs::job,
      [](const std::string& destination) -> Answer {
        auto written = export_backup_body(destination);
        if (!written) return fail(written.error());
        return json_string(*written);
      },
      text_arg("destination"));
}

}  // namespace vellarin
