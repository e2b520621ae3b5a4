// The shell's two pieces of shared state, each behind a poisonable mutex of
// its own: where the main window is (WindowTracker) and where it lives on the
// desktop (the display mode). A holder that ends abnormally leaves the state
// unusable; every later user then skips its step silently.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "base/result.h"
#include "records/settings.h"
#include "storage/storage_lock.h"

namespace vellarin {

// The main window's placement in physical pixels: the outer frame's top-left
// corner and the content area's size.
struct WindowPlacement {
  std::int32_t x = 80;
  std::int32_t y = 60;
  std::uint32_t width = 960;
  std::uint32_t height = 620;
  bool maximized = false;
  bool operator==(const WindowPlacement&) const = default;
};

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

struct WindowTracking {
  // The monitor layout the placement belongs to; empty: nothing is saved.
  std::string layout_key;
  std::chrono::steady_clock::time_point last_save;
  WindowPlacement placement;
  // While true, window events change nothing.
  bool suspended = true;
};

// A value behind a poisonable mutex.
template <class T>
class Poisonable {
 public:
  explicit Poisonable(T value) : value_(std::move(value)) {}

  // Runs f(value) under the lock; false, without running f, when poisoned.
  template <class F>
  bool with(F&& f) {
    auto guard = mutex_.lock("");
    if (!guard) return false;
    std::forward<F>(f)(value_);
    return true;
  }
  PoisonableMutex& mutex() { return mutex_; }

 private:
  PoisonableMutex mutex_;
  T value_;
};

using WindowTracker = Poisonable<WindowTracking>;
using DisplayModeState = Poisonable<WindowDisplayMode>;

struct AppData;
struct WindowStateFile;

// The shell's state, and where it keeps and reads what outlives it: the
// window profiles (the window-state file of the default data folder) and the
// calendar data's settings. Tests put their own folders and clocks here.
struct ShellState {
  explicit ShellState(MonotonicClock clock = std::chrono::steady_clock::now);

  MonotonicClock now;
  WindowTracker tracker;
  DisplayModeState display_mode;
  std::function<WindowStateFile(const std::string& key)> load_profiles;
  std::function<void(const std::string& key, const WindowPlacement&)> save_profile;
  std::function<Result<AppData>()> read_data;
};

// At least 700 ms have passed since `last_save`.
bool save_interval_passed(std::chrono::steady_clock::duration since_last_save);

}  // namespace vellarin
