// Holds the lock of a guarded file for a while, as a second copy of the
// application would: lock_holder_main <guarded file> <milliseconds>.
// Prints "locked" once it holds the lock.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "storage/lock_file.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  auto lock = vellarin::acquire_data_lock(argv[1]);
  if (!lock) {
    std::fprintf(stderr, "%s\n", lock.error().c_str());
    return 1;
  }
  std::printf("locked\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
  return 0;
}
