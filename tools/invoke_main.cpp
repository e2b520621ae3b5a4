// vellarin-invoke COMMAND 'JSON-ARGS'   prints the answer (compact JSON) and
//                                       exits 0, or the message as a JSON
//                                       string and exits 1.
// vellarin-invoke -                     reads lines "COMMAND JSON-ARGS" from
//                                       standard input and prints one envelope
//                                       per line, in order, in one process.
#include <cstdio>
#include <future>
#include <iostream>
#include <string>

#include "app/commands/command_table.h"
#include "app/commands/dispatcher.h"

namespace {

std::string run(vellarin::Dispatcher& dispatcher, std::string_view name, std::string_view args) {
  std::promise<std::string> answer;
  auto done = answer.get_future();
  dispatcher.dispatch(name, args,
                      [&answer](std::string envelope) { answer.set_value(std::move(envelope)); });
  return done.get();
}

int usage() {
  std::cerr << "usage: vellarin-invoke COMMAND [JSON-ARGS]\n"
               "       vellarin-invoke -   (lines \"COMMAND JSON-ARGS\" on standard input)\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) return usage();
  vellarin::Dispatcher dispatcher;
  vellarin::register_commands(dispatcher);

  std::string first = argv[1];
  if (first == "-") {
    if (argc != 2) return usage();
    std::string line;
    while (std::getline(std::cin, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.find_first_not_of(" \t") == std::string::npos) continue;
      auto start = line.find_first_not_of(" \t");
      auto end = line.find_first_of(" \t", start);
      std::string name =
          line.substr(start, end == std::string::npos ? std::string::npos : end - start);
      std::string args = end == std::string::npos ? std::string() : line.substr(end + 1);
      std::cout << run(dispatcher, name, args) << '\n' << std::flush;
    }
    return 0;
  }

  std::string envelope = run(dispatcher, first, argc == 3 ? argv[2] : "");
  // Unwrap the envelope byte for byte: {"ok":ANSWER} or {"error":"MESSAGE"}.
  constexpr std::string_view ok = "{\"ok\":", error = "{\"error\":";
  bool answered = envelope.starts_with(ok);
  std::size_t skip = answered ? ok.size() : error.size();
  std::cout << envelope.substr(skip, envelope.size() - skip - 1) << '\n';
  return answered ? 0 : 1;
}
