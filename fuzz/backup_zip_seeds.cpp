// Writes the backup_zip target's seeds into the folder given: the archives of
// the reader's tests, made by the same generator from calendar data written
// now, so each seed reaches the check it is named for.
#include <filesystem>
#include <iostream>

#include "backup/support/backup_fixture.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: backup_zip_seeds OUT_DIR\n";
    return 2;
  }
  const std::filesystem::path folder = std::filesystem::absolute(argv[1]);
  std::filesystem::create_directories(folder);
  if (!vellarin::testing::make_hostile_archives(folder)) {
    std::cerr << "backup_zip_seeds: the archives could not be made\n";
    return 1;
  }
  return 0;
}
