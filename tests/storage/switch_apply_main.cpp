// Helper process: previews the folder given as its argument and applies a
// "copyCurrent" switch to it, in the storage sandbox its environment names.
// Prints "switched" or the refusal.
#include <iostream>

#include "storage/switch/switch_commands.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  using namespace vellarin;
  Result<StorageSwitchPreview> preview = preview_storage_directory(argv[1]);
  if (!preview) {
    std::cout << preview.error() << std::endl;
    return 1;
  }
  Result<DataWithDirectory> switched =
      apply_storage_directory(preview->token, SwitchMode::copy_current);
  std::cout << (switched ? std::string("switched") : switched.error()) << std::endl;
  return switched ? 0 : 1;
}
