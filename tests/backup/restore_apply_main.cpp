// Helper process: previews restoring the archive (first argument) into the
// folder (second argument) and applies it, in the storage sandbox its
// environment names. Prints "restored" or the refusal.
#include <iostream>

#include "backup/restore.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  using namespace vellarin;
  auto preview = preview_backup_restore_body(argv[1], argv[2]);
  if (!preview) {
    std::cout << preview.error() << std::endl;
    return 1;
  }
  auto restored = apply_backup_restore_body(preview->token);
  std::cout << (restored ? std::string("restored") : restored.error()) << std::endl;
  return restored ? 0 : 1;
}
