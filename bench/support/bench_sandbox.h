// A packaged-edition sandbox for benchmarks: LocalState, LOCALAPPDATA and the
// default data folder below a fresh folder of /tmp or $VELLARIN_BENCH_DIR.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vellarin::bench_support {

struct BenchSandbox {
  std::filesystem::path root, data_dir;

  BenchSandbox() {
    const char* base = std::getenv("VELLARIN_BENCH_DIR");
    std::string pattern =
        (std::filesystem::path(base ? base : "/tmp") / "vellarin-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    ::setenv("VELLARIN_PACKAGE_FULL_NAME", "Vellarin_1.0.0.0_x64__bench", 1);
    ::setenv("VELLARIN_PACKAGE_LOCAL_STATE", (root / "LocalState").c_str(), 1);
    ::setenv("LOCALAPPDATA", (root / "local").c_str(), 1);
    data_dir = root / "LocalState" / "Vellarin" / "data";
    std::filesystem::create_directories(data_dir);
  }
  ~BenchSandbox() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

}  // namespace vellarin::bench_support
