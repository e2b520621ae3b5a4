/*
 * Runs setup_app against a fake window, tray icon, monitor list and clock, then checks what it
 * leaves in the shell state and on the fakes. Settings and window profiles come in through
 * functions on the state, and saved placements go out to a list. A successful start lifts the
 * suspension of tracking; a failure of the icon, the minimum size or the window lookup leaves it
 * suspended.
 */
#include "app/window/setup.h"

#include <gtest/gtest.h>

#include "app/window/window_state.h"
#include "support/fake_shell.h"

namespace vellarin {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::FakeShell;

class SetupTest : public ::testing::Test {
 protected:
  SetupTest() : state(clock.clock()) {
    state.read_data = unreadable;
    // Ignores the layout key and returns `profiles` as it is at the call, so a test can fill it in
    // up to setup_app. Saves are only recorded and never flow back into it.
    state.load_profiles = [this](const std::string&) { return profiles; };
    state.save_profile = [this](const std::string& key, const WindowPlacement& p) {
      saves.emplace_back(key, p);
    };
  }

  WindowDisplayMode mode() {
    WindowDisplayMode m{};
    state.display_mode.with([&](WindowDisplayMode& v) { m = v; });
    return m;
  }
  WindowTracking tracking() {
    WindowTracking copy;
    state.tracker.with([&](WindowTracking& t) { copy = t; });
    return copy;
  }

  static Result<AppData> unreadable() { return fail("保存先を確認できません: Permission denied"); }

  // Must be declared before `state`, which is constructed with a function that reads this clock.
  FakeClock clock;
  FakeShell shell;
  ShellState state;
  WindowStateFile profiles;
  std::vector<std::pair<std::string, WindowPlacement>> saves;
};

TEST_F(SetupTest, UnreadableDataStartsWithTheDefaults) {
  // Moves the clock after `state` was built, so the last_save check below cannot be met by a time
  // taken during construction.
  clock.advance(3s);
  ASSERT_TRUE(setup_app(state, shell));
  EXPECT_EQ(mode(), WindowDisplayMode::Taskbar);
  EXPECT_EQ(shell.window->min_size, (Size{806, 600}));
  ASSERT_EQ(shell.created.size(), 1u);
  const TrayIconSpec& icon = shell.created[0];
  EXPECT_EQ(icon.id, "main");
  EXPECT_EQ(icon.tooltip, "Vellarin");
  ASSERT_EQ(icon.menu.size(), 2u);
  EXPECT_EQ(icon.menu[0].id, "show-calendar");
  EXPECT_EQ(icon.menu[0].text, "カレンダーを表示");
  EXPECT_EQ(icon.menu[1].id, "quit-calendar");
  EXPECT_EQ(icon.menu[1].text, "終了");
  EXPECT_EQ(shell.tray->visibility, std::vector<bool>{false}) << "no icon in the taskbar mode";
  EXPECT_FALSE(shell.window->skip_taskbar);
  EXPECT_FALSE(tracking().suspended);
  EXPECT_EQ(tracking().last_save, clock.now);
  // No profile: the default size, centred, recorded once under the layout.
  EXPECT_EQ(tracking().layout_key, layout_of(shell.screens).key);
  EXPECT_EQ(shell.window->size, (Size{960, 620}));
  ASSERT_EQ(saves.size(), 1u);
  // 80, 60 is where the fake window starts; its center() succeeds without moving anything.
  EXPECT_EQ(saves[0].second, (WindowPlacement{80, 60, 960, 620, false}));
}

TEST_F(SetupTest, ASavedProfileIsFittedAndRecorded) {
  // The profile under another key must be ignored. The matching one asks for 500 × 400, below the
  // minimum, and is raised to 806 × 600.
  profiles.profiles = {{"other", {0, 0, 1, 1, false}},
                       {layout_of(shell.screens).key, {100, 100, 500, 400, true}}};
  // With this frame the outer size is 816 × 630, so the saved 806 × 600 shows that the content
  // size is recorded.
  shell.window->frame = {10, 30};
  ASSERT_TRUE(setup_app(state, shell));
  EXPECT_EQ(shell.window->size, (Size{806, 600}));
  EXPECT_EQ(shell.window->position, (Point{100, 100}));
  EXPECT_TRUE(shell.window->maximized);
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves[0].second, (WindowPlacement{100, 100, 806, 600, true}));
}

TEST_F(SetupTest, AFailedRestoreEndsTheStart) {
  shell.window->failing["center"] = "no";
  EXPECT_EQ(setup_app(state, shell).error(), "ウィンドウを画面中央へ戻せません: no");
  // Centring would still fail, yet the monitor message is returned, so the monitors are read
  // first.
  shell.monitors_failure = "gone";
  EXPECT_EQ(setup_app(state, shell).error(), "モニター構成を確認できません: gone");
  EXPECT_TRUE(saves.empty());
}

TEST_F(SetupTest, SavedSettingsChooseTheModeAndTheMinimumWidth) {
  AppData data = default_app_data();
  data.settings.sidebarCollapsed = true;
  data.settings.windowDisplayMode = WindowDisplayMode::Tray;
  std::optional<WindowDisplayMode> mode_when_created;
  // Takes the mode from inside create_tray_icon; a check after setup_app could not tell which came
  // first.
  shell.on_create = [&] { mode_when_created = mode(); };
  state.read_data = [&] { return Result<AppData>(data); };
  ASSERT_TRUE(setup_app(state, shell));
  EXPECT_EQ(mode_when_created, WindowDisplayMode::Tray) << "stored before the icon exists";
  EXPECT_EQ(shell.window->min_size, (Size{375, 600}));
  EXPECT_TRUE(shell.window->skip_taskbar);
  EXPECT_EQ(shell.tray->visibility, std::vector<bool>{true});
}

TEST_F(SetupTest, FailuresOfTheIconOrTheMinimumSizeEndTheStart) {
  shell.tray_failure = "no icon";
  EXPECT_EQ(setup_app(state, shell).error(), "no icon");
  EXPECT_TRUE(tracking().suspended);

  // A second shell is used because the first still refuses its icon, which would mask the failure
  // tested here.
  FakeShell other;
  other.window->failing["set_min_size"] = "no hints";
  EXPECT_EQ(setup_app(state, other).error(), "no hints");
  EXPECT_TRUE(tracking().suspended);
}

TEST_F(SetupTest, WithoutAWindowTheModeCannotBeAppliedAndTheStartEnds) {
  shell.window.reset();
  EXPECT_EQ(setup_app(state, shell).error(), "メインウィンドウを確認できません");
  // The icon was already created when the missing window ended the start.
  EXPECT_EQ(shell.created.size(), 1u);
  EXPECT_TRUE(tracking().suspended);
}

}  // namespace
}  // namespace vellarin
