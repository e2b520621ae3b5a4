#include <string_view>

#include "shell/run.h"

extern "C" const char vellarin_asset_blob_start[];
extern "C" const char vellarin_asset_blob_end[];

int main() {
  // The main thread keeps the process's name: on Linux naming it would
  // rename the process as tools like ps and top show it.
  return vellarin::run(std::string_view(vellarin_asset_blob_start,
                                        vellarin_asset_blob_end - vellarin_asset_blob_start));
}
