#include <pthread.h>

#include <string_view>

#include "shell/run.h"

extern "C" const char vellarin_asset_blob_start[];
extern "C" const char vellarin_asset_blob_end[];

int main() {
  pthread_setname_np(pthread_self(), "main");
  return vellarin::run(std::string_view(vellarin_asset_blob_start,
                                        vellarin_asset_blob_end - vellarin_asset_blob_start));
}
