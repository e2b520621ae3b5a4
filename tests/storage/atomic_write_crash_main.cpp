// Writes numbered documents to <folder>/calendar-data.json one after another
// until it is killed: atomic_write_crash_main <folder> <first number>.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "storage/atomic_writer.h"
#include "support/numbered_document.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::filesystem::path target = std::filesystem::path(argv[1]) / "calendar-data.json";
  for (long number = std::atol(argv[2]);; ++number) {
    auto written = vellarin::write_json_atomic(
        target,
        [&] { return vellarin::Result<std::string>(vellarin::testing::numbered_document(number)); },
        vellarin::WriteOptions{true, std::nullopt});
    // A failed write ends the run with 1; successful writes keep looping.
    if (!written) {
      std::fprintf(stderr, "%s\n", written.error().c_str());
      return 1;
    }
    // Announced once, after the first document is in place, so a parent that reads this line can
    // kill at will. Without the flush the text could sit in the buffer of a piped stdout.
    if (number == std::atol(argv[2])) {
      std::printf("writing\n");
      std::fflush(stdout);
    }
  }
}
