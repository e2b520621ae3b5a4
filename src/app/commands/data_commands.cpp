#include "app/commands/data_commands.h"

#include "storage/data_location.h"
#include "storage/load_app_data.h"
#include "storage/save_app_data.h"

namespace vellarin {

Answer calendar_answer(Result<DataWithDirectory> result) {
  if (!result) return fail(std::move(result.error()));
  return AnswerJson::written([&](std::string& out) { write_data_with_directory(*result, out); })
      .release_after_answer(std::move(*result));
}

Arg<AppData> app_data_arg(std::string key) {
  // Straight from the text with the file's strict reader: a calendar is the
  // largest argument there is, and no value tree is built for it.
  return {std::move(key), [](const nlohmann::json& value) { return app_data_from_value(value); },
          [](std::string_view text) { return app_data_from_json(text); }};
}

void register_data_commands(Dispatcher& dispatcher) {
  // All four read the storage-location file under its lock or the data
  // folder's lock, so they run on the pool, never on the caller's thread.
  dispatcher.add("load_app_data", Runs::blocking,
                 []() { return calendar_answer(load_app_data_body()); });
  dispatcher.add(
      "save_app_data", Runs::blocking,
      [](const AppData& data, const AppData& expected, const std::string& expected_directory) {
        return calendar_answer(save_app_data_body(data, expected, expected_directory));
      },
      app_data_arg("data"), app_data_arg("expected"), text_arg("expectedDirectory"));
  dispatcher.add("get_data_directory", Runs::blocking,
                 []() { return answer_of(get_data_directory(), json_string); });
  dispatcher.add("get_storage_info", Runs::blocking,
                 []() { return answer_of(get_storage_info(), storage_info_json); });
}

}  // namespace vellarin
