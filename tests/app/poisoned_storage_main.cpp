// A process whose storage work once ended abnormally: a command throws while
// holding the storage mutex, then the storage commands are called again.
// Prints one envelope per command. Run as a child: the mutex stays poisoned
// for the rest of the process.
#include <future>
#include <iostream>
#include <stdexcept>

#include "app/commands/command_table.h"
#include "records/app_data.h"
#include "storage/storage_lock.h"

using namespace vellarin;

int main() {
  Dispatcher dispatcher;
  register_commands(dispatcher);
  dispatcher.add("fail_holding_storage", Runs::blocking, []() -> Answer {
    return with_storage_mutex("unused", []() -> Answer { throw std::runtime_error("injected"); });
  });
  std::string document;
  write_app_data_compact(default_app_data(), document);
  const std::pair<const char*, std::string> calls[] = {
      {"fail_holding_storage", "{}"},
      {"load_app_data", "{}"},
      {"save_app_data",
       "{\"data\":" + document + ",\"expected\":" + document + ",\"expectedDirectory\":\"/\"}"},
      {"get_storage_info", "{}"},
  };
  for (const auto& [name, args] : calls) {
    std::promise<std::string> answer;
    dispatcher.dispatch(name, args, [&](std::string e) { answer.set_value(std::move(e)); });
    std::cout << answer.get_future().get() << '\n';
  }
}
