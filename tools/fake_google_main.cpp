// vellarin-fake-google --port N [--seed FILE]
// Serves the fake Google endpoints on 127.0.0.1:N until it is killed; prints
// "listening on http://127.0.0.1:N" once it accepts requests. Point the
// back end at it with VELLARIN_GOOGLE_ACCOUNTS_URL, VELLARIN_GOOGLE_OAUTH2_URL
// and VELLARIN_GOOGLE_API_URL.
#include <fstream>
#include <iostream>
#include <string>

#include "fake_google/fake_google.h"

int main(int argc, char** argv) {
  int port = 0;
  std::string seed_file;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = std::stoi(argv[++i]);
    } else if (arg == "--seed" && i + 1 < argc) {
      seed_file = argv[++i];
    } else {
      std::cerr << "usage: vellarin-fake-google --port N [--seed FILE]\n";
      return 2;
    }
  }
  try {
    vellarin::fake::FakeGoogle server(port);
    if (!seed_file.empty()) {
      std::ifstream in(seed_file);
      server.seed(nlohmann::json::parse(in));
    }
    std::cout << "listening on " << server.base_url() << std::endl;
    server.wait();
  } catch (const std::exception& e) {
    std::cerr << "vellarin-fake-google: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
