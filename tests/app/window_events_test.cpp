/*
 * Drives the window event handler, the tray handlers and show_main_window with a fake clock, a
 * fake shell and recorded saves, so throttling and placement tracking are checked without a real
 * window or disk. The fixture points the callbacks of ShellState at its own members: an event goes
 * through deliver, updates the guarded tracking, and a save lands in a vector instead of a file.
 * Tracking starts suspended, so a test that expects placements to be recorded calls track first.
 * Tests then move the clock or change the fake window and screens, and compare the saves, the
 * window's call log and the tracking.
 */
#include "app/window/window_events.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/commands/command_table.h"
#include "app/window/window_state.h"
#include "records/app_data.h"
#include "support/fake_shell.h"

namespace vellarin {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::FakeShell;

struct Saved {
  std::string key;
  WindowPlacement placement;
};

class WindowEventsTest : public ::testing::Test {
 protected:
  // The callbacks capture this, which holds because state is a member of the same fixture and dies
  // with it.
  WindowEventsTest() : state(clock.clock()) {
    state.save_profile = [this](const std::string& key, const WindowPlacement& p) {
      saves.push_back({key, p});
    };
    state.load_profiles = [this](const std::string&) { return profiles; };
    // Reading the data fails on purpose, so a re-placement has to manage without it, and the
    // counter shows whether a read was tried at all.
    state.read_data = [this]() -> Result<AppData> {
      ++data_reads;
      return fail("unreadable");
    };
  }

  // Tracking as setup leaves it, with a layout key set by hand.
  void track(std::optional<std::string> layout = std::nullopt) {
    // An empty string still counts as a given key: value_or falls back to the key of the current
    // screens only when no argument was passed.
    std::string key = layout.value_or(layout_of(shell.screens).key);
    state.tracker.with([&](WindowTracking& t) {
      t.layout_key = std::move(key);
      // The interval starts now, so a move or resize saves only after a test has advanced the
      // clock by at least 700 ms.
      t.last_save = clock.now;
      t.suspended = false;
    });
  }
  void set_mode(WindowDisplayMode mode) {
    state.display_mode.with([&](WindowDisplayMode& m) { m = mode; });
  }
  // Copies the tracking inside with, so assertions compare a snapshot and not the guarded object.
  WindowTracking tracking() {
    WindowTracking copy;
    state.tracker.with([&](WindowTracking& t) { copy = t; });
    return copy;
  }
  // For a close request true means that the close is prevented; the tests of moves, resizes and
  // focus drop the answer.
  bool deliver(const WindowEvent& event) { return on_window_event(state, shell, event); }

  // Must stay declared before state, because members are built in declaration order and state is
  // initialised from clock.clock().
  FakeClock clock;
  FakeShell shell;
  ShellState state;
  std::vector<Saved> saves;
  // Handed out whatever argument load_profiles gets. It is empty unless a test fills it, so by
  // default no saved placement is found.
  WindowStateFile profiles;
  int data_reads = 0;
};

TEST(SaveInterval, IsAtLeast700Milliseconds) {
  // The limit is inclusive: one nanosecond less than 700 ms is refused, exactly 700 ms passes.
  EXPECT_FALSE(save_interval_passed(0ns));
  EXPECT_FALSE(save_interval_passed(699'999'999ns));
  EXPECT_TRUE(save_interval_passed(700'000'000ns));
  EXPECT_TRUE(save_interval_passed(1s));
  EXPECT_TRUE(save_interval_passed(1s + 1ms));
}

// Without track the tracking is still suspended, so even a focus loss, which otherwise saves at
// once, must leave no trace.
TEST_F(WindowEventsTest, EventsBeforeSetupChangeNothing) {
  deliver(WindowEvent::moved({300, 200}));
  deliver(WindowEvent::resized({1000, 700}));
  deliver(WindowEvent::focus(false));
  EXPECT_EQ(tracking().placement, WindowPlacement{});
  EXPECT_TRUE(tracking().suspended);
  EXPECT_TRUE(saves.empty());
}

TEST_F(WindowEventsTest, ThrottlesSavesButSavesAtOnceOnFocusLoss) {
  track();
  clock.advance(300ms);
  deliver(WindowEvent::moved({10, 20}));
  EXPECT_TRUE(saves.empty()) << "300 ms after the last save";
  // The skipped save did not restart the interval: 300 + 401 = 701 ms since track, so this move is
  // saved, with its own x of 30 and not the earlier 10.
  clock.advance(401ms);
  deliver(WindowEvent::moved({30, 40}));
  ASSERT_EQ(saves.size(), 1u) << "701 ms after the last save";
  EXPECT_EQ(saves[0].key, layout_of(shell.screens).key);
  EXPECT_EQ(saves[0].placement.x, 30);
  clock.advance(199ms);
  deliver(WindowEvent::resized({1100, 700}));
  EXPECT_EQ(saves.size(), 1u) << "199 ms after the last save";
  EXPECT_EQ(tracking().placement.width, 1100u) << "recorded all the same";
  // Only 199 + 50 = 249 ms have passed since the save, so the focus loss alone explains the second
  // one. It joins the position of the last move with the width that was recorded but not yet
  // saved.
  clock.advance(50ms);
  deliver(WindowEvent::focus(false));
  ASSERT_EQ(saves.size(), 2u);
  EXPECT_EQ(saves[1].placement, (WindowPlacement{30, 40, 1100, 700, false}));
  EXPECT_EQ(tracking().last_save, clock.now);

  clock.advance(10ms);
  deliver(WindowEvent::focus(true));
  EXPECT_EQ(saves.size(), 2u) << "gaining the focus waits for the interval";
}

TEST_F(WindowEventsTest, NothingIsSavedWithoutALayoutKey) {
  // With an empty key neither a long wait, a close request nor a focus loss may save, yet the
  // position is still tracked.
  track("");
  clock.advance(5s);
  deliver(WindowEvent::moved({5, 6}));
  deliver(WindowEvent::close_requested());
  deliver(WindowEvent::focus(false));
  EXPECT_TRUE(saves.empty());
  EXPECT_EQ(tracking().placement.x, 5);
}

TEST_F(WindowEventsTest, AMaximisedWindowKeepsItsNormalPlacement) {
  track();
  // While maximised, the reported 1920 by 1040 at 0, 0 must not replace the normal placement, or
  // unmaximising after a restart would have nothing to return to. Only the flag changes. The clock
  // stands still here, so the single save comes from the close request, which does not wait for
  // the interval.
  shell.window->maximized = true;
  deliver(WindowEvent::resized({1920, 1040}));
  deliver(WindowEvent::moved({0, 0}));
  deliver(WindowEvent::close_requested());
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves[0].placement, (WindowPlacement{80, 60, 960, 620, true}));
}

TEST_F(WindowEventsTest, AMinimisedOrHiddenWindowKeepsItsLastGoodPlacement) {
  track();
  deliver(WindowEvent::moved({300, 200}));
  shell.window->minimized = true;
  clock.advance(1s);
  deliver(WindowEvent::resized({0, 0}));
  // Windows parks minimised windows at -32000, -32000. Recording that would put the window out of
  // reach on the next start.
  deliver(WindowEvent::moved({-32000, -32000}));
  deliver(WindowEvent::focus(false));
  shell.window->minimized = false;
  // A hidden window that is not minimised is the second case in which reported sizes must be
  // ignored.
  shell.window->visible = false;
  deliver(WindowEvent::resized({1, 1}));
  ASSERT_FALSE(saves.empty());
  EXPECT_EQ(saves.back().placement, (WindowPlacement{300, 200, 960, 620, false}));
}

TEST_F(WindowEventsTest, AfterTheMonitorsChangedNothingIsSavedUntilTheWindowIsShown) {
  track();
  std::string old_key = layout_of(shell.screens).key;
  // The new screens give another key than the tracked one. Saving now would file a position from
  // the new layout under the old key, so even the focus loss saves nothing.
  shell.screens = {{0, 0, 1280, 1024, 0, 0, 1280, 1024, 1000}};
  clock.advance(1s);
  deliver(WindowEvent::moved({40, 30}));
  deliver(WindowEvent::focus(false));
  EXPECT_TRUE(saves.empty());
  EXPECT_EQ(tracking().layout_key, old_key);

  // Shown through the icon: re-placed for the new layout and saved under it.
  profiles.profiles = {{layout_of(shell.screens).key, {100, 100, 500, 400, false}}};
  show_main_window(state, shell);
  EXPECT_EQ(data_reads, 1);
  // The saved 500 by 400 is raised to 806 by 600. From 100, 100 that ends at 906 and 700, inside
  // 1280 by 1024, so the position can stay.
  EXPECT_EQ(shell.window->size, (Size{806, 600})) << "unreadable data: room for the sidebar";
  EXPECT_EQ(shell.window->position, (Point{100, 100}));
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves[0].key, layout_of(shell.screens).key);
  EXPECT_EQ(tracking().layout_key, layout_of(shell.screens).key);
  EXPECT_FALSE(tracking().suspended);

  shell.window->log.clear();
  show_main_window(state, shell);
  EXPECT_EQ(data_reads, 1) << "same layout: no data read";
  EXPECT_EQ(shell.window->log, (std::vector<std::string>{"show", "unminimize", "set_focus"}));
}

TEST_F(WindowEventsTest, AFailedReplacementKeepsTheOldKey) {
  track();
  std::string old_key = layout_of(shell.screens).key;
  shell.screens = {{0, 0, 1280, 1024, 0, 0, 1280, 1024, 1000}};
  // The re-placement stops at the refused size, so the key must not move on: it still differs from
  // the screens' key. The window is shown all the same.
  shell.window->failing["set_size"] = "refused";
  show_main_window(state, shell);
  EXPECT_EQ(tracking().layout_key, old_key);
  EXPECT_FALSE(tracking().suspended);
  EXPECT_TRUE(saves.empty());
  EXPECT_TRUE(shell.window->visible);
}

TEST_F(WindowEventsTest, CloseAndMinimiseFollowTheDisplayMode) {
  struct Case {
    WindowDisplayMode mode;
    bool close_prevented;
    bool hidden_on_minimise;
  };
  // Tray hides the window on both close and minimise. Both hides it on close only, since a
  // minimised window still has its taskbar button. Taskbar does neither.
  for (Case c : {Case{WindowDisplayMode::Taskbar, false, false},
                 Case{WindowDisplayMode::Tray, true, true},
                 Case{WindowDisplayMode::Both, true, false}}) {
    SCOPED_TRACE(std::string(window_display_mode_text(c.mode)));
    set_mode(c.mode);
    shell.window->visible = true;
    // A minimise arrives as a resize while the window reports itself minimised; there is no event
    // of its own for it here.
    shell.window->minimized = true;
    deliver(WindowEvent::resized({960, 620}));
    EXPECT_EQ(!shell.window->visible, c.hidden_on_minimise);

    shell.window->visible = true;
    shell.window->minimized = false;
    EXPECT_EQ(deliver(WindowEvent::close_requested()), c.close_prevented);
    EXPECT_EQ(!shell.window->visible, c.close_prevented);
    EXPECT_TRUE(shell.quits.empty()) << "a close that goes ahead ends the process in the shell";
  }
}

TEST_F(WindowEventsTest, AnUnusableDisplayModeLetsTheCloseGoAhead) {
  set_mode(WindowDisplayMode::Tray);
  try {
    // The exception leaving with is what makes the stored mode unusable. Tray would have prevented
    // the close, so the false below shows that the stored value is no longer followed.
    state.display_mode.with([](WindowDisplayMode&) { throw std::runtime_error("holder failed"); });
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(deliver(WindowEvent::close_requested()));
  EXPECT_TRUE(shell.window->visible);
}

TEST_F(WindowEventsTest, LeftClickReleaseShowsTheWindowAndNothingElseDoes) {
  track();
  using E = TrayIconEvent;
  // Each entry differs from a released left click in exactly one field, so a handler that skips
  // one of the three checks is caught.
  const E others[] = {
      {E::Kind::Click, E::Button::Left, E::ButtonState::Pressed},
      {E::Kind::Click, E::Button::Right, E::ButtonState::Released},
      {E::Kind::Click, E::Button::Middle, E::ButtonState::Released},
      {E::Kind::DoubleClick, E::Button::Left, E::ButtonState::Released},
      {E::Kind::Enter, E::Button::Left, E::ButtonState::Released},
      {E::Kind::Move, E::Button::Left, E::ButtonState::Released},
      {E::Kind::Leave, E::Button::Left, E::ButtonState::Released},
  };
  for (const E& event : others) on_tray_icon_event(state, shell, event);
  EXPECT_TRUE(shell.window->log.empty());

  shell.window->visible = false;
  shell.window->minimized = true;
  on_tray_icon_event(state, shell, {E::Kind::Click, E::Button::Left, E::ButtonState::Released});
  EXPECT_EQ(shell.window->log, (std::vector<std::string>{"show", "unminimize", "set_focus"}));
  EXPECT_TRUE(shell.window->visible);
  EXPECT_FALSE(shell.window->minimized);
}

TEST_F(WindowEventsTest, MenuItemsAreComparedWhole) {
  track();
  // Near misses in letter case, trailing space and length, plus the empty id, none of which may
  // quit or show.
  for (const char* id : {"Quit-calendar", "quit-calendar ", "show-Calendar", "show", ""})
    on_tray_menu_event(state, shell, id);
  EXPECT_TRUE(shell.quits.empty());
  EXPECT_TRUE(shell.window->log.empty());

  on_tray_menu_event(state, shell, "show-calendar");
  EXPECT_EQ(shell.window->log, (std::vector<std::string>{"show", "unminimize", "set_focus"}));
  on_tray_menu_event(state, shell, "quit-calendar");
  EXPECT_EQ(shell.quits, std::vector<int>{0});
}

TEST_F(WindowEventsTest, ShowingIgnoresFailuresAndAMissingWindow) {
  track();
  // The log also holds calls that failed, so it proves that a failing show or unminimize does not
  // keep set_focus from being tried.
  shell.window->failing = {{"show", "x"}, {"unminimize", "y"}};
  show_main_window(state, shell);
  EXPECT_EQ(shell.window->log, (std::vector<std::string>{"show", "unminimize", "set_focus"}));
  shell.window.reset();
  show_main_window(state, shell);  // nothing to show; no crash
}

TEST_F(WindowEventsTest, TheNotificationCommandShowsTheWindowOrAnswersNullWithoutOne) {
  std::vector<std::string> answers;
  auto record = [&](std::string envelope) { answers.push_back(std::move(envelope)); };
  {
    // Registered without a desktop, the command has no window to show but must still answer.
    Dispatcher tools;
    register_commands(tools);
    tools.dispatch("show_main_window_for_notification", "{}", record);
  }
  Dispatcher app;
  Desktop desktop = headless_desktop();
  desktop.shell = &shell;
  desktop.state = &state;
  register_commands(app, desktop);
  track();
  shell.window->visible = false;
  app.dispatch("show_main_window_for_notification", "{\"ignored\":1}", record);
  // Both dispatchers give the same answer, so only the window's visibility tells that the second
  // one did something.
  EXPECT_EQ(answers, (std::vector<std::string>{"{\"ok\":null}", "{\"ok\":null}"}));
  EXPECT_TRUE(shell.window->visible);
}

}  // namespace
}  // namespace vellarin
