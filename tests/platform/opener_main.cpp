// Launches one address or file as the product would, in this process's
// environment: `opener_main url ADDRESS` or `opener_main file PATH`. Prints
// "ok" or "failed CODE".
#include <cstdio>
#include <string>

#include "platform/opener.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  auto opener = vellarin::make_system_opener();
  std::string kind = argv[1];
  auto result = kind == "url" ? opener->open_url(argv[2]) : opener->open_file(argv[2]);
  if (result) {
    std::printf("ok\n");
  } else {
    std::printf("failed %d\n", result.error().code);
  }
  return 0;
}
