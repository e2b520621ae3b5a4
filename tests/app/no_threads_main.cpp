// A process that can start no thread (its address space has no room for a
// thread's stack) asks for a command that runs on the worker pool, and prints
// the envelope it gets: it must get one, not an exception.
#include <sys/resource.h>

#include <fstream>
#include <future>
#include <iostream>

#include "app/commands/command_table.h"

using namespace vellarin;

int main() {
  Dispatcher dispatcher;
  register_commands(dispatcher);
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  const rlim_t room = static_cast<rlim_t>(pages) * 4096 + (1 << 20);
  const rlimit limit{room, room};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) return 2;
  std::promise<std::string> answer;
  dispatcher.dispatch("load_app_data", "{}",
                      [&](std::string e) { answer.set_value(std::move(e)); });
  std::cout << answer.get_future().get() << '\n';
}
