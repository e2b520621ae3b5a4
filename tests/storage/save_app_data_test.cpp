/*
 * Tests saving in three layers: the rules for a document alone, the save that compares the stored
 * document with the one the caller expected, and the request that also compares the folder. The
 * expected document is checked before the rules, so an outdated save is refused as outdated even
 * when its content is invalid too. Tests of the middle layer start from a file written by the
 * fixture, those of the last from a load inside a sandbox. Results are judged by the returned
 * message and, for the middle layer, also by the files left behind.
 */
#include "storage/save_app_data.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "records/record_io.h"
#include "storage/support/storage_sandbox.h"

namespace vellarin {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::StorageSandbox;
using testing::TempDir;
using testing::write_text;

// Satisfies every event rule as it stands, so a test that breaks one field knows which rule it
// meets.
CalendarEvent timed(std::string id, std::string start = "10:00", std::string end = "10:30") {
  CalendarEvent e;
  e.id = std::move(id);
  e.title = "打ち合わせ";
  e.date = e.endDate = "2024-05-10";
  e.startTime = std::move(start);
  e.endTime = std::move(end);
  return e;
}

std::string pretty(const AppData& d) {
  std::string out;
  write_app_data_pretty(d, out);
  return out;
}

// A missing folder counts as zero, since iterating over it would throw.
std::size_t history_entries(const fs::path& dir) {
  if (!fs::exists(dir / "calendar-history")) return 0;
  return std::distance(fs::directory_iterator(dir / "calendar-history"), fs::directory_iterator());
}

// Nanoseconds are included so that two writes within the same second can still differ.
long long mtime_ns(const fs::path& p) {
  struct stat st;
  ::stat(p.c_str(), &st);
  return st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
}

// Sync is on by default because an account with sync off is not accepted as a default target.
GoogleAccount account(std::string id, bool sync = true) {
  GoogleAccount a;
  a.id = std::move(id);
  a.syncEnabled = sync;
  return a;
}

// Every case starts from the same valid document and applies its own change. Where a change breaks
// two rules, the expected message shows which one is checked first.
TEST(ValidateAppData, RulesAreCheckedInOrderWithTheirOwnMessages) {
  constexpr const char* kEvents =
      "予定名、ID、または開始・終了日時が正しくない予定は保存できません";
  constexpr const char* kSound = "通知音の設定が正しくありません";
  constexpr const char* kReminders = "通知は各方式5件まで、予定開始の4週間前までで設定してください";
  constexpr const char* kTargets = "新しい予定のGoogle既定保存先が正しくありません";
  // U+FF5E, the full-width tilde.
  constexpr const char* kScale = "表示倍率は80\uFF5E130%の5%刻みで設定してください";
  struct Case {
    const char* name;
    // Receives a default document holding the single event "e1".
    std::function<void(AppData&)> change;
    const char* message;  // nullptr: valid
  };
  const Case cases[] = {
      {"valid", [](AppData&) {}, nullptr},
      {"version 4", [](AppData& d) { d.version = 4; },
       "未対応の保存形式です\uFF08version: 4\uFF09"},
      {"blank title of ideographic spaces",
       [](AppData& d) { d.events[0].title = "\u3000\u3000\u3000"; }, kEvents},
      {"blank id of other white space", [](AppData& d) { d.events[0].id = "\t\u00A0\u2028\u205F"; },
       kEvents},
      // A moment: Google allows it, so a pulled one must be storable.
      {"end time equal to start", [](AppData& d) { d.events[0].endTime = "10:00"; }, nullptr},
      {"end time before start", [](AppData& d) { d.events[0].endTime = "09:59"; }, kEvents},
      // Times compare as text: "9:30" sorts after "10:00".
      {"end time without its zero", [](AppData& d) { d.events[0].endTime = "9:30"; }, nullptr},
      {"end date before start", [](AppData& d) { d.events[0].endDate = "2024-05-09"; }, kEvents},
      {"end time earlier on a later day",
       [](AppData& d) { d.events[0].endDate = "2024-05-11", d.events[0].endTime = "09:00"; },
       nullptr},
      {"timed event without times", [](AppData& d) { d.events[0].startTime = ""; }, kEvents},
      {"all-day event without times",
       [](AppData& d) {
         // The same empty start time is refused for a timed event, so it is the all-day flag that
         // lifts the requirement.
         d.events[0].allDay = true, d.events[0].startTime = "", d.events[0].endTime = "";
       },
       nullptr},
      {"repeated ids", [](AppData& d) { d.events.push_back(d.events[0]); }, nullptr},
      {"four accounts, events also wrong",
       [](AppData& d) {
         // Four accounts and a volume of 101 are both wrong. The account message is expected, so
         // that rule comes before the sound rule.
         d.settings.google.accounts = {account("a"), account("b"), account("c"), account("d")};
         d.settings.notifications.volume = 101;
       },
       "Googleアカウントは3件まで接続できます"},
      {"target with sync off",
       [](AppData& d) {
         // The account exists, but with sync off it cannot be a target.
         d.settings.google.accounts = {account("a", false)};
         d.settings.google.defaultSyncTargets = {"a"};
       },
       kTargets},
      {"target twice",
       [](AppData& d) {
         // The target is valid by itself; only naming it twice is refused.
         d.settings.google.accounts = {account("a")};
         d.settings.google.defaultSyncTargets = {"a", "a"};
       },
       kTargets},
      {"six reminders",
       [](AppData& d) {
         // Neither list is long, but 3 + 3 makes six, so the limit of five counts both lists of an
         // event together.
         d.events[0].reminders.popupMinutes = {1, 2, 3};
         d.events[0].reminders.emailMinutes = {1, 2, 3};
       },
       kReminders},
      {"five popup reminders up to four weeks",
       [](AppData& d) {
         // 40320 minutes is 4 × 7 × 24 × 60, exactly four weeks, and still allowed, as are five
         // reminders and the repeated 1. The next case goes one minute further and fails.
         d.events[0].reminders.popupMinutes = {40320, 1, 1, 2, 3};
       },
       nullptr},
      {"reminder past four weeks", [](AppData& d) { d.events[0].reminders.emailMinutes = {40321}; },
       kReminders},
      {"volume 101", [](AppData& d) { d.settings.notifications.volume = 101; }, kSound},
      {"duration 2", [](AppData& d) { d.settings.notifications.soundDurationSeconds = 2; }, kSound},
      {"duration 61", [](AppData& d) { d.settings.notifications.soundDurationSeconds = 61; },
       kSound},
      {"custom sound missing", [](AppData& d) { d.settings.notifications.soundId = "custom"; },
       kSound},
      {"unknown sound", [](AppData& d) { d.settings.notifications.soundId = "bell"; }, kSound},
      {"scale 85", [](AppData& d) { d.settings.uiScalePercent = 85; }, nullptr},
      {"scale 87", [](AppData& d) { d.settings.uiScalePercent = 87; }, kScale},
      {"scale 135", [](AppData& d) { d.settings.uiScalePercent = 135; }, kScale},
  };
  for (const auto& c : cases) {
    AppData d = default_app_data();
    // Rebuilt for each case, so no change carries over.
    d.events = {timed("e1")};
    c.change(d);
    auto valid = validate_app_data(d);
    if (c.message == nullptr) {
      EXPECT_TRUE(valid) << c.name << ": " << valid.error();
    } else {
      // Puts the word "valid" in place of a message when the document passes, so that an
      // unexpected success is reported as a readable mismatch instead of asking a success for its
      // error.
      EXPECT_EQ(valid ? std::string("valid") : valid.error(), c.message) << c.name;
    }
  }
}

// The starting document is written straight to disk, not through a save, so a test begins without
// a backup or history from an earlier one.
class SaveAppData : public ::testing::Test {
 protected:
  void SetUp() override {
    stored_ = default_app_data();
    stored_.events = {timed("e1")};
    write_text(file(), pretty(stored_));
  }
  fs::path file() const { return temp_.path() / "calendar-data.json"; }
  TempDir temp_;
  AppData stored_;
};

TEST_F(SaveAppData, StoresAValidDocumentWhenTheExpectedOneIsStored) {
  AppData data = stored_;
  data.events.push_back(timed("e2"));
  // The second argument is what to store, the third what the caller believes is stored now. The
  // save goes ahead only while that belief is true.
  auto saved = validate_and_save_app_data(file(), data, stored_);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, data);
  EXPECT_EQ(read_text(file()), pretty(data));
  // The backup receives the document that was replaced, not the new one.
  EXPECT_EQ(read_text(temp_.path() / "calendar-data.backup.json"), pretty(stored_));

  // Saving exactly the stored document again writes nothing.
  auto history = history_entries(temp_.path());
  // Content alone could not show a needless rewrite, because the bytes would be the same; the time
  // and the history count can.
  auto mtime = mtime_ns(file());
  ASSERT_TRUE(validate_and_save_app_data(file(), data, data));
  EXPECT_EQ(mtime_ns(file()), mtime);
  EXPECT_EQ(history_entries(temp_.path()), history);
}

TEST_F(SaveAppData, AChangeMadeElsewhereRefusesTheSaveAndKeepsTheRefusedDocument) {
  AppData newer = stored_;
  // Written directly to the file, this plays the part of another window saving in between, while
  // the caller still expects stored_.
  newer.settings.google.accounts = {account("a")};
  newer.settings.google.accounts[0].lastSyncAt = "2024-05-10T00:00:00+00:00";
  write_text(file(), pretty(newer));
  const std::string on_disk = read_text(file());

  // Even a difference in a per-run sync field counts, and the document sent
  // is not validated.
  AppData data = stored_;
  // 87 is no multiple of 5 and would be refused by the rules. Getting the DATA_CHANGED message
  // instead shows that the comparison comes first.
  data.settings.uiScalePercent = 87;
  auto before = history_entries(temp_.path());
  auto saved = validate_and_save_app_data(file(), data, stored_);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "DATA_CHANGED:保存直前に予定データが更新されました");
  EXPECT_EQ(read_text(file()), on_disk);
  // The refused document is added to the history, so the user's input is not lost with the
  // refusal.
  ASSERT_EQ(history_entries(temp_.path()), before + 1);
  std::vector<fs::path> entries;
  for (const auto& e : fs::directory_iterator(temp_.path() / "calendar-history"))
    entries.push_back(e.path());
  // Directory order is unspecified. After sorting, the last name is taken as the newest entry,
  // which relies on later entries having names that sort later.
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(read_text(entries.back()), pretty(data));
}

TEST_F(SaveAppData, ExpectedIsComparedAsReadWithItsDefaults) {
  // The page's expected document without "deletedEvents" equals a stored one
  // without tombstones.
  auto expected_value = to_value(stored_);
  // Goes through the generic value form because AppData itself cannot lack a field; reading the
  // value back has to fill in the default.
  expected_value.erase("deletedEvents");
  auto expected = app_data_from_value(expected_value);
  ASSERT_TRUE(expected) << expected.error();
  AppData data = stored_;
  data.events[0].title = "変更";
  // Succeeds only if the filled-in document equals the stored one, which has no deleted events
  // either.
  EXPECT_TRUE(validate_and_save_app_data(file(), data, *expected));
}

TEST_F(SaveAppData, RepeatedIdsAreStoredAndRepairedByTheNextLoad) {
  AppData data = stored_;
  data.events.push_back(timed("e1"));
  // Out of order on purpose: the rules accept it, so it gives the next load a second thing to put
  // right.
  data.events[0].reminders.popupMinutes = {30, 10};
  ASSERT_TRUE(validate_and_save_app_data(file(), data, stored_));
  EXPECT_EQ(read_text(file()), pretty(data));  // stored as sent
  // The load, not the save, renames the second "e1" and sorts the reminders, then writes the
  // result back.
  auto loaded = load_app_data_file(file());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->events[1].id, "e1-recovered-1");
  EXPECT_EQ(loaded->events[0].reminders.popupMinutes, (std::vector<std::uint32_t>{10, 30}));
  EXPECT_EQ(read_text(file()), pretty(*loaded));
}

// The sandbox is a member, so it is in place before SetUp loads. A failed assertion in SetUp keeps
// the test body from running on an empty loaded_.
class GuardedSave : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = load_app_data_body();
    ASSERT_TRUE(loaded) << loaded.error();
    loaded_ = *loaded;
  }
  StorageSandbox sandbox_;
  DataWithDirectory loaded_;
};

TEST_F(GuardedSave, TheFolderSentBackIsComparedAsAPath) {
  const std::string dir = loaded_.directory;
  EXPECT_EQ(dir, sandbox_.default_dir().string());
  AppData data = loaded_.data;
  data.events = {timed("e1")};
  // Extra slashes at the end or the front are only other spellings of the same path and must be
  // accepted.
  for (const std::string& same : {dir, dir + "/", dir + "//", "/" + dir}) {
    auto saved = save_app_data_body(data, loaded_.data, same);
    ASSERT_TRUE(saved) << same << ": " << saved.error();
    // The answer gives the folder in its own spelling, not in the one that was sent.
    EXPECT_EQ(saved->directory, dir);
    // After the first round the stored document is data, so the expected one must follow or the
    // next round would be refused as outdated.
    loaded_.data = data;
  }
  // The alias leads to the very same folder and is still refused: the comparison is about the path
  // as written and follows no links. In the same way "." and ".." are not resolved, and an empty
  // folder matches nothing.
  fs::create_directory_symlink(dir, sandbox_.root() / "alias");
  for (const std::string& other :
       {(sandbox_.root() / "alias").string(), dir + "/.", dir + "/../data", std::string("")}) {
    auto saved = save_app_data_body(data, loaded_.data, other);
    ASSERT_FALSE(saved) << other;
    EXPECT_EQ(
        saved.error(),
        "保存先が別の画面で変更されました。入力を控えて編集を閉じ、最新の保存先を確認してください");
  }
}

TEST_F(GuardedSave, AnswersSerialiseAsDataThenDirectory) {
  std::string data;
  write_app_data_compact(loaded_.data, data);
  // The folder is placed between the quotes without escaping, which holds as long as the sandbox
  // path contains no character that JSON has to escape.
  EXPECT_EQ(serialize_data_with_directory(loaded_),
            "{\"data\":" + data + ",\"directory\":\"" + loaded_.directory + "\"}");
}

}  // namespace
}  // namespace vellarin
