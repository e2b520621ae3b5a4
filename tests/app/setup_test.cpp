#include "app/setup.h"

#include <gtest/gtest.h>

#include "support/fake_shell.h"

namespace vellarin {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::FakeShell;

class SetupTest : public ::testing::Test {
 protected:
  SetupTest() : state(clock.clock()) {}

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

  FakeClock clock;
  FakeShell shell;
  ShellState state;
};

Result<AppData> unreadable() { return fail("保存先を確認できません: Permission denied"); }

TEST_F(SetupTest, UnreadableDataStartsWithTheDefaults) {
  clock.advance(3s);
  ASSERT_TRUE(setup_app(state, shell, unreadable));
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
  EXPECT_EQ(shell.tray->visibility, std::vector<bool>{true});
  EXPECT_FALSE(tracking().suspended);
  EXPECT_EQ(tracking().last_save, clock.now);
}

TEST_F(SetupTest, SavedSettingsChooseTheModeAndTheMinimumWidth) {
  AppData data = default_app_data();
  data.settings.sidebarCollapsed = true;
  data.settings.windowDisplayMode = WindowDisplayMode::Tray;
  std::optional<WindowDisplayMode> mode_when_created;
  shell.on_create = [&] { mode_when_created = mode(); };
  ASSERT_TRUE(setup_app(state, shell, [&] { return Result<AppData>(data); }));
  EXPECT_EQ(mode_when_created, WindowDisplayMode::Tray) << "stored before the icon exists";
  EXPECT_EQ(shell.window->min_size, (Size{375, 600}));
}

TEST_F(SetupTest, FailuresOfTheIconOrTheMinimumSizeEndTheStart) {
  shell.tray_failure = "no icon";
  EXPECT_EQ(setup_app(state, shell, unreadable).error(), "no icon");
  EXPECT_TRUE(tracking().suspended);

  FakeShell other;
  other.window->failing["set_min_size"] = "no hints";
  EXPECT_EQ(setup_app(state, other, unreadable).error(), "no hints");
  EXPECT_TRUE(tracking().suspended);
}

TEST_F(SetupTest, WithoutAWindowSetupEndsAfterTheIcon) {
  shell.window.reset();
  ASSERT_TRUE(setup_app(state, shell, unreadable));
  EXPECT_EQ(shell.created.size(), 1u);
  EXPECT_TRUE(tracking().suspended);
}

}  // namespace
}  // namespace vellarin
