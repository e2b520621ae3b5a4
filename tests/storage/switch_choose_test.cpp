// Choosing a folder: the dialog runs on a thread of its own and its answer
// passes through unchanged.
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "storage/switch/switch_commands.h"

namespace vellarin {
namespace {

// The chosen path, "(cancelled)" or "error: " and the message.
std::string outcome(const Result<std::optional<std::string>>& chosen) {
  if (!chosen) return "error: " + chosen.error();
  return chosen->value_or("(cancelled)");
}

// Remembers the thread it was shown on, and can end abnormally.
class ThreadNoting final : public FolderDialog {
 public:
  explicit ThreadNoting(bool throws) : throws_(throws) {}
  FolderChoice pick_folder(NativeWindowHandle) override {
    shown_on = std::this_thread::get_id();
    if (throws_) throw std::runtime_error("dialog crashed");
    return std::optional<std::string>("/picked");
  }
  std::thread::id shown_on;

 private:
  bool throws_;
};

TEST(SwitchChoose, AnswersTheDialogsChoiceUnchanged) {
  auto chosen = ScriptedFolderDialog::choosing("/home/user/同期/cal");
  auto cancelled = ScriptedFolderDialog::cancelling();
  auto failed = ScriptedFolderDialog::failing("Element not found. (0x80070490)");

  EXPECT_EQ(outcome(choose_storage_directory(*chosen, nullptr)), "/home/user/同期/cal");
  EXPECT_EQ(outcome(choose_storage_directory(*cancelled, nullptr)), "(cancelled)");
  EXPECT_EQ(outcome(choose_storage_directory(*failed, nullptr)),
            "error: Element not found. (0x80070490)");
  EXPECT_EQ(chosen->times_shown() + cancelled->times_shown() + failed->times_shown(), 3);
}

TEST(SwitchChoose, RunsOnItsOwnThreadAndSurvivesAnAbnormalEnd) {
  ThreadNoting normal(false), crashing(true);
  EXPECT_EQ(outcome(choose_storage_directory(normal, nullptr)), "/picked");
  EXPECT_NE(normal.shown_on, std::this_thread::get_id());

  EXPECT_EQ(outcome(choose_storage_directory(crashing, nullptr)),
            "error: フォルダー選択を終了できませんでした");
}

}  // namespace
}  // namespace vellarin
