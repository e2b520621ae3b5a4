/*
 * Saves the application's data by giving the atomic writer a callback that produces pretty-printed
 * JSON, called once the target folder exists.
 */
#include "records/app_data.h"
#include "storage/atomic_writer.h"

namespace vellarin {

Status write_app_data_file(const std::filesystem::path& target, const AppData& data,
                           const WriteOptions& options) {
  return write_json_atomic(
      target,
      [&]() -> Result<std::string> {
        std::string bytes;
        write_app_data_pretty(data, bytes);
        return bytes;
      },
      options);
}

}  // namespace vellarin
