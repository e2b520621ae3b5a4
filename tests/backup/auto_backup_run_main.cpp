// Helper process: one automatic backup run on the day that many days after
// 2026-12-17 (first argument), in the storage sandbox its environment names.
// Prints the new archive's path, "null" or the message.
#include <iostream>
#include <string>

#include "backup/auto_backup.h"
#include "support/fake_clock.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  using namespace std::chrono;
  vellarin::testing::FakeClock clock(
      year_month_day{sys_days{2026y / December / 17} + days{std::stoi(argv[1])}});
  vellarin::AutoBackupRunOptions options;
  options.clock = &clock.clock();
  auto run = vellarin::run_due_backup_body(options);
  std::cout << (!run ? run.error() : *run ? **run : std::string("null")) << std::endl;
  return run ? 0 : 1;
}
