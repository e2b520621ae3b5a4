// Saving one window profile into a file of twelve, against the floor: the
// atomic write of the same document alone. Each round changes the placement,
// so both really write.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "app/window/window_state.h"
#include "storage/atomic_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace vellarin;

// A temporary folder holding a window state file with twelve saved profiles. It is removed with
// all its contents when the benchmark function returns, so each run starts from a fresh one.
struct Folder {
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "vellarin-wsb-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X characters, so it needs the string's own
    // writable buffer.
    path = ::mkdtemp(pattern.data());
    WindowStateFile full;
    for (int i = 0; i < 12; ++i)
      full.profiles.push_back({"layout-1-" + std::to_string(1000000000000000 + i), {}});
    save_window_profile(path, full.profiles[0].layoutId, {});
    for (const auto& p : full.profiles) save_window_profile(path, p.layoutId, {});
  }
  ~Folder() { fs::remove_all(path); }
  fs::path path;
};

void BM_SaveWindowProfile(benchmark::State& state) {
  Folder folder;
  std::int32_t x = 0;
  // The key of the last profile Folder saves, i = 11, so each round updates a profile that is
  // already there.
  const std::string key = "layout-1-1000000000000011";
  for (auto _ : state) save_window_profile(folder.path, key, {++x, 60, 960, 620, false});
}
BENCHMARK(BM_SaveWindowProfile)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_WriteJsonAtomicFloor(benchmark::State& state) {
  Folder folder;
  // Loaded once outside the timed loop, so the rounds measure no reading of the file.
  WindowStateFile doc = load_window_state(folder.path, "");
  std::int32_t x = 0;
  for (auto _ : state) {
    // A new x each round keeps the text from repeating.
    doc.profiles.back().placement.x = ++x;
    benchmark::DoNotOptimize(write_json_atomic(
        folder.path / "window-state.json",
        [&]() -> Result<std::string> { return write_window_state_pretty(doc); },
        WriteOptions{.pre_update_copy = true, .expected = std::nullopt}));
  }
}
BENCHMARK(BM_WriteJsonAtomicFloor)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
