/*
 * Sends the two window commands through a real dispatcher to a fake shell, then reads back what
 * the shell recorded and what mode the shared state holds. Changing the display mode goes in a
 * fixed order: the taskbar button, the tray icon, then the stored mode. A failure at one step
 * stops the later ones but does not undo the earlier ones. The sidebar command sets a minimum size
 * and widens the window only where it is too narrow.
 */
#include "app/window/display_mode.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/commands/command_table.h"
#include "support/fake_shell.h"

namespace vellarin {
namespace {

using testing::FakeShell;

// The shell and the state are declared before the desktop that points to them and the dispatcher
// whose commands use them, so they are destroyed last.
class DisplayModeTest : public ::testing::Test {
 protected:
  DisplayModeTest() {
    // The modes show and hide this icon, so it has to exist before any command runs. EXPECT is
    // used because ASSERT returns from the function, which a constructor does not allow.
    EXPECT_TRUE(shell.create_tray_icon({"main", "Vellarin", {}}));
    desktop.shell = &shell;
    desktop.state = &state;
    register_commands(dispatcher, desktop);
  }
  // Reads the answer as soon as dispatch returns, which relies on these commands answering on the
  // calling thread.
  std::string invoke(const std::string& name, const std::string& args) {
    std::string answer;
    dispatcher.dispatch(name, args, [&](std::string e) { answer = std::move(e); });
    return answer;
  }
  WindowDisplayMode mode() {
    WindowDisplayMode m{};
    state.display_mode.with([&](WindowDisplayMode& v) { m = v; });
    return m;
  }

  FakeShell shell;
  ShellState state;
  Desktop desktop = headless_desktop();
  Dispatcher dispatcher;
};

TEST_F(DisplayModeTest, EachModeSetsTheTaskbarButtonAndTheIcon) {
  struct Case {
    const char* args;
    bool skip_taskbar, icon;
    WindowDisplayMode mode;
  };
  // The last case is a second accepted spelling, an object whose one key is the mode with a null
  // value, and it acts just like "tray".
  for (Case c : {Case{R"({"mode":"tray"})", true, true, WindowDisplayMode::Tray},
                 Case{R"({"mode":"both"})", false, true, WindowDisplayMode::Both},
                 Case{R"({"mode":"taskbar"})", false, false, WindowDisplayMode::Taskbar},
                 Case{R"({"mode":{"tray":null}})", true, true, WindowDisplayMode::Tray}}) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(invoke("set_window_display_mode", c.args), R"({"ok":null})");
    EXPECT_EQ(shell.window->skip_taskbar, c.skip_taskbar);
    EXPECT_EQ(shell.tray->visibility.back(), c.icon);
    EXPECT_EQ(mode(), c.mode);
  }
}

TEST_F(DisplayModeTest, OtherSpellingsAreRefusedBeforeAnythingChanges) {
  // Case and trailing spaces count, and the object form may hold one key only.
  for (const char* args : {R"({"mode":"Tray"})", R"({"mode":"tray "})", R"({"mode":null})",
                           R"({"mode":{"tray":null,"both":null}})", R"({})"}) {
    SCOPED_TRACE(args);
    EXPECT_TRUE(invoke("set_window_display_mode", args).starts_with(R"({"error":)"));
  }
  EXPECT_TRUE(shell.window->log.empty());
  EXPECT_TRUE(shell.tray->visibility.empty());
  // Taskbar is the mode the state starts with, so this shows that no refused call stored anything.
  EXPECT_EQ(mode(), WindowDisplayMode::Taskbar);
}

TEST_F(DisplayModeTest, AnUnusableStateIsReportedAfterTheWindowChanged) {
  try {
    // An exception thrown while the value is held leaves the holder unusable for later callers,
    // which is the condition the command has to report.
    state.display_mode.with([](WindowDisplayMode&) { throw std::runtime_error("holder failed"); });
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(invoke("set_window_display_mode", R"({"mode":"tray"})"),
            R"({"error":"ウィンドウ表示設定を更新できません"})");
  // The window was changed before the state failed, and it stays changed although the command
  // answered with an error.
  EXPECT_TRUE(shell.window->skip_taskbar);
}

TEST_F(DisplayModeTest, FailuresNameTheirStep) {
  // An entry in this map makes the named call fail with the given reason, which the message
  // repeats after its own text.
  shell.window->failing["set_skip_taskbar"] = "denied";
  EXPECT_EQ(apply_window_display_mode(shell, WindowDisplayMode::Tray).error(),
            "タスクバー表示を変更できません: denied");
  EXPECT_TRUE(shell.tray->visibility.empty());
}

TEST_F(DisplayModeTest, TheSidebarComparesTheOuterWidthAndSetsTheContentSize) {
  struct Case {
    bool collapsed;
    Size content, frame;
    Size min_size, final_size;
  };
  // The outer width is content plus frame and is compared with 806. For 795 + 10 = 805 the window
  // is widened, and the outer height 700 + 30 = 730 is passed on as the content height. For 700 ×
  // 500 the height is raised to the minimum of 600 too. At 796 + 10 = 806 nothing is resized.
  // Collapsing only lowers the minimum width to 375.
  const Case cases[] = {
      {false, {700, 480}, {0, 20}, {806, 600}, {806, 600}},     // outer 700 × 500
      {false, {990, 700}, {10, 30}, {806, 600}, {990, 700}},    // outer 1000 wide
      {false, {796, 700}, {10, 30}, {806, 600}, {796, 700}},    // outer exactly 806
      {false, {795, 700}, {10, 30}, {806, 600}, {806, 730}},    // outer 805: widened
      {true, {1200, 800}, {0, 0}, {375, 600}, {1200, 800}},     // collapsing keeps the width
  };
  for (const Case& c : cases) {
    shell.window->size = c.content;
    shell.window->frame = c.frame;
    EXPECT_EQ(invoke("set_sidebar_window_mode", c.collapsed ? R"({"collapsed":true})"
                                                            : R"({"collapsed":false})"),
              R"({"ok":null})");
    EXPECT_EQ(shell.window->min_size, c.min_size);
    EXPECT_EQ(shell.window->size, c.final_size) << c.content.width;
  }
  shell.window->failing["outer_size"] = "gone";
  EXPECT_EQ(set_sidebar_window_mode(shell, false).error(), "現在のウィンドウサイズを確認できません: gone");
}

TEST(DisplayModeCommands, WithoutAWindowBothAnswerThatItIsMissing) {
  Dispatcher tools;
  // Registered without a desktop, the commands still exist, so they answer that the window is
  // missing and not that the command is unknown.
  register_commands(tools);
  std::vector<std::string> answers;
  tools.dispatch("set_window_display_mode", R"({"mode":"tray"})",
                 [&](std::string e) { answers.push_back(e); });
  tools.dispatch("set_sidebar_window_mode", R"({"collapsed":true})",
                 [&](std::string e) { answers.push_back(e); });
  const std::string missing = R"({"error":"メインウィンドウを確認できません"})";
  EXPECT_EQ(answers, (std::vector<std::string>{missing, missing}));
}

}  // namespace
}  // namespace vellarin
