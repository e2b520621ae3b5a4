/*
 * Turns a saved rectangle into one that is visible on the attached monitors and applies it to the
 * window. The fitting step is pure arithmetic on the monitor list; the restoring step loads the
 * profile, calls it, and then drives the window in a fixed order: leave maximised, size, position,
 * maximise. The first window call that fails in that order ends the restore with a message.
 */
#include "app/window/window_placement.h"

#include <algorithm>
#include <limits>

#include "app/window/setup.h"
#include "app/window/window_state.h"

namespace vellarin {

namespace {

constexpr std::uint32_t kDefaultWidth = 960;
constexpr std::uint32_t kDefaultHeight = 620;

// Length shared by two spans, zero or negative when they do not meet. The 64-bit arguments keep
// start plus size from overflowing 32 bits.
std::int64_t overlap(std::int64_t a_start, std::int64_t a_size, std::int64_t b_start,
                     std::int64_t b_size) {
  return std::min(a_start + a_size, b_start + b_size) - std::max(a_start, b_start);
}

std::int32_t saturate(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The largest start that keeps `size` inside the area; its start when it
// does not fit.
std::int32_t largest_start(std::int32_t start, std::uint32_t area, std::uint32_t size) {
  // For example, start 0, area 1920 and size 960 give 960. The sum is made in 64 bits and
  // saturated because a 32-bit start plus an unsigned width can pass the signed range.
  return area >= size ? saturate(std::int64_t{start} + (area - size)) : start;
}

}  // namespace

std::optional<WindowPlacement> fit_placement(const WindowPlacement& saved,
                                             const std::vector<MonitorRecord>& monitors,
                                             std::uint32_t min_width) {
  if (monitors.empty()) return std::nullopt;
  std::size_t best = 0;
  std::int64_t best_area = -1;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const MonitorRecord& m = monitors[i];
    std::int64_t h = overlap(m.work_x, m.work_width, saved.x, saved.width);
    std::int64_t v = overlap(m.work_y, m.work_height, saved.y, saved.height);
    // Both overlaps must be positive before multiplying, as two negative gaps would give a
    // positive area.
    std::int64_t area = h > 0 && v > 0 ? h * v : 0;
    if (area >= best_area) {
      best = i;
      best_area = area;
    }
  }
  // Merely touching a work area counts as no overlap.
  if (best_area <= 0) return std::nullopt;
  const MonitorRecord& m = monitors[best];
  WindowPlacement fitted = saved;
  // The minimum outranks the work area: saved 2000 on a 1920 area gives 1920, but a 300 area with
  // a minimum of 400 gives 400.
  fitted.width = std::min(std::max(saved.width, min_width), std::max(m.work_width, min_width));
  fitted.height =
      std::min(std::max(saved.height, kMinHeight), std::max(m.work_height, kMinHeight));
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp
  // requires. With work area 0 to 1920 and width 960, a saved x of 1500 becomes 960.
  fitted.x = std::clamp(saved.x, m.work_x, std::max(m.work_x, largest_start(m.work_x, m.work_width, fitted.width)));
  fitted.y = std::clamp(saved.y, m.work_y, std::max(m.work_y, largest_start(m.work_y, m.work_height, fitted.height)));
  return fitted;
}

Result<WindowPlacement> restore_window_geometry(ShellState& state, AppWindow& window,
                                                const std::string& key,
                                                const std::vector<MonitorRecord>& monitors,
                                                std::uint32_t min_width) {
  // A failed query counts as not maximised, and the restore goes on.
  auto maximized = window.is_maximized();
  if (maximized && *maximized) {
    if (Status s = window.unmaximize(); !s)
      return fail("ウィンドウを通常表示へ戻せません: " + s.error());
  }
  WindowStateFile saved = state.load_profiles(key);
  auto profile = std::find_if(saved.profiles.begin(), saved.profiles.end(),
                              [&](const WindowProfile& p) { return p.layoutId == key; });
  std::optional<WindowPlacement> fitted;
  if (profile != saved.profiles.end()) fitted = fit_placement(profile->placement, monitors, min_width);

  if (fitted) {
    if (Status s = window.set_size({fitted->width, fitted->height}); !s)
      return fail("保存したウィンドウサイズへ戻せません: " + s.error());
    if (Status s = window.set_position({fitted->x, fitted->y}); !s)
      return fail("保存したウィンドウ位置へ戻せません: " + s.error());
    // Maximising comes last, once the normal rectangle is set; the returned placement holds that
    // rectangle together with the flag.
    if (fitted->maximized) {
      if (Status s = window.maximize(); !s)
        return fail("最大化状態へ戻せません: " + s.error());
    }
    return *fitted;
  }

  // The content size just set is reported (not the outer size, which would
  // grow the window by its frame at every start), with the frame's position.
  Size size{std::max(min_width, kDefaultWidth), kDefaultHeight};
  if (Status s = window.set_size(size); !s)
    return fail("既定のウィンドウサイズへ戻せません: " + s.error());
  if (Status s = window.center(); !s)
    return fail("ウィンドウを画面中央へ戻せません: " + s.error());
  // When the position cannot be read, 80,60 is only reported; the window is not moved there.
  Point at = window.outer_position().value_or(Point{80, 60});
  return WindowPlacement{at.x, at.y, size.width, size.height, false};
}

}  // namespace vellarin
