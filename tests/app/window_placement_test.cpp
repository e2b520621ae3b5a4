/*
 * Checks the geometry in two steps: fit_placement as a pure calculation on monitor lists, then
 * restore_window_geometry on a fake window, where the order of the window calls matters as much as
 * the placement it answers.
 */
#include "app/window/window_placement.h"

#include <gtest/gtest.h>

#include "app/window/window_state.h"
#include "support/fake_shell.h"

namespace vellarin {
namespace {

// Makes the work area equal to the whole monitor, as if no taskbar took space.
MonitorRecord work_area(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
  return {x, y, w, h, x, y, w, h, 1000};
}

TEST(FitPlacement, FitsIntoTheWorkAreaItOverlapsMost) {
  const std::vector<MonitorRecord> one = {{0, 0, 1920, 1080, 0, 0, 1920, 1040, 1000}};
  struct Case {
    WindowPlacement saved;
    std::vector<MonitorRecord> monitors;
    std::optional<WindowPlacement> fitted;
  };
  // The 806 passed below is the smallest width, and 600 acts as the smallest height. In the third
  // row the right edge would be 1700 + 1200 = 2900, so x becomes 1920 - 1200 = 720 and y becomes
  // 1040 - 800 = 240. On the 640 wide monitor the minimum wins over fitting, and x stays at the
  // left edge. An empty size, no overlap or no monitor gives no placement.
  const Case cases[] = {
      {{-100, -50, 3000, 2000, false}, one, WindowPlacement{0, 0, 1920, 1040, false}},
      {{100, 100, 500, 400, true}, one, WindowPlacement{100, 100, 806, 600, true}},
      {{1700, 900, 1200, 800, false}, one, WindowPlacement{720, 240, 1200, 800, false}},
      {{100, 100, 700, 700, false}, {work_area(0, 0, 640, 1136)},
       WindowPlacement{0, 100, 806, 700, false}},
      // Straddling two monitors equally: the later one wins.
      {{1500, 100, 1000, 700, false},
       {work_area(0, 0, 2000, 1000), work_area(2000, 0, 2000, 1000)},
       WindowPlacement{2000, 100, 1000, 700, false}},
      {{100, 100, 0, 700, false}, one, std::nullopt},
      {{5000, 5000, 800, 600, false}, one, std::nullopt},
      {{100, 100, 800, 600, false}, {}, std::nullopt},
      // The largest x saturates at the 32-bit limit.
      {{2147483000, 0, 900, 700, false}, {work_area(2147483000, 0, 2000, 1000)},
       WindowPlacement{2147483000, 0, 900, 700, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.saved.x) + "," + std::to_string(c.saved.width));
    EXPECT_EQ(fit_placement(c.saved, c.monitors, 806), c.fitted);
  }
}

TEST(RestoreWindowGeometry, AMaximisedWindowIsUnmaximisedFirstAndDefaultsAreCentred) {
  testing::FakeShell shell;
  ShellState state;
  state.load_profiles = [](const std::string&) { return WindowStateFile{}; };
  shell.window->maximized = true;
  // A frame makes outer and content size differ, so mixing them up would show in the result.
  shell.window->frame = {12, 40};
  shell.window->position = {480, 230};
  auto placed = restore_window_geometry(state, *shell.window, "layout-x", shell.screens, 806);
  ASSERT_TRUE(placed) << placed.error();
  EXPECT_EQ(shell.window->log, (std::vector<std::string>{"is_maximized", "unmaximize", "set_size",
                                                         "center", "outer_position"}));
  // The content size that was set, not the outer size, with the frame's position.
  EXPECT_EQ(*placed, (WindowPlacement{480, 230, 960, 620, false}));

  // An unknown position is no failure: the answer falls back to 80, 60. The minimum of 1000 also
  // raises the default width of 960.
  shell.window->failing["outer_position"] = "unknown";
  EXPECT_EQ(restore_window_geometry(state, *shell.window, "layout-x", shell.screens, 1000)
                .value(),
            (WindowPlacement{80, 60, 1000, 620, false}));
}

}  // namespace
}  // namespace vellarin
