#include "app/window/shell_state.h"

#include "app/window/window_state.h"
#include "records/app_data.h"
#include "storage/load_app_data.h"

namespace vellarin {

ShellState::ShellState(MonotonicClock clock)
    : now(std::move(clock)),
      tracker([this] {
        WindowTracking t;
        t.last_save = now();
        return t;
      }()),
      display_mode(WindowDisplayMode::Taskbar),
      load_profiles([](const std::string& key) { return load_window_state(key); }),
      save_profile([](const std::string& key, const WindowPlacement& placement) {
        save_window_profile(key, placement);
      }),
      // The window never waits on a lock file: a sync or backup may hold
      // them for minutes.
      read_data(read_app_data_without_locks) {}

}  // namespace vellarin
