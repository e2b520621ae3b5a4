/*
 * Checks how the program decides which folder holds its data. A settings path is first derived
 * from the environment and the executable's location, then the file at that path is read to get a
 * folder, and that folder is verified before use. The tests follow the same order: file naming,
 * settings lookup, parsing with its companion fallback, verification, and finally the two queries
 * built on top. Environment variables and files on disk are the shared state, so the later steps
 * of a test often depend on what its earlier steps left behind.
 */
#include "storage/data_location.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/process.h"
#include "storage/fnv1a.h"
#include "support/storage_sandbox.h"

namespace vellarin {
namespace {

namespace fs = std::filesystem;
using testing::location_json;
using testing::StorageSandbox;
using testing::write_text;

// The user-visible messages are spelled out again here, so changing their wording in the
// implementation fails these tests. Adjacent literals join into one sentence without a separator.
constexpr std::string_view kCannotRead =
    "保存先の設定を読み込めません。元の設定を保護して停止しました";
constexpr std::string_view kUnavailable =
    "指定した保存先を利用できません。ドライブの接続・同期状態を確認してください。標準の保存先へは自"
    "動で切り替えません";
constexpr std::string_view kNoData =
    "指定した保存先に予定データが見つかりません。空の予定の作成を停止しました。同期状態を確認してく"
    "ださい";
constexpr std::string_view kPending =
    "このフォルダーにはコピー途中のデータがあります。元の保存先を保全し、別の空フォルダーでやり直し"
    "てください";

TEST(StorageLocationFileName, HashesTheLowerCasedPath) {
  // This literal pins the hash itself. The checks below compute their expectation with
  // fnv1a_64_hex and would not notice a change in that function.
  EXPECT_EQ(storage_location_file_name("C:\\Tools\\Calendar\\data"), "03d4fbbbde84652d.json");
  // Full Unicode lower-casing, with the final sigma at the end of a word.
  EXPECT_EQ(storage_location_file_name("/ΟΔΟΣ/Data"), fnv1a_64_hex("/οδος/data") + ".json");
  EXPECT_EQ(storage_location_file_name("/ÄÖ/İ"), fnv1a_64_hex("/äö/i̇") + ".json");
  // Bytes that are not UTF-8 are hashed as U+FFFD.
  EXPECT_EQ(storage_location_file_name("/a\xff"), fnv1a_64_hex("/a\xEF\xBF\xBD") + ".json");
}

// A hash with a small value must still give sixteen digits; without padding the file name would be
// shorter. The search has no upper bound and ends at the first suitable input, which about one in
// sixteen is.
TEST(StorageLocationFileName, KeepsLeadingZeroDigits) {
  for (int i = 0;; ++i) {
    std::string input = "folder" + std::to_string(i);
    // Shifting by 60 leaves the top four of the 64 bits, which are the first hex digit. Anything
    // but zero there cannot show the padding.
    if (fnv1a_64(input) >> 60 != 0) continue;
    EXPECT_EQ(fnv1a_64_hex(input).size(), 16u);
    EXPECT_EQ(fnv1a_64_hex(input)[0], '0');
    break;
  }
}

// Unsets the named variables for the lifetime of the object and puts them back afterwards. The
// environment belongs to the whole process, so a variable that a test sets without listing it here
// is not restored by this guard.
class EnvironmentGuard {
 public:
  explicit EnvironmentGuard(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      const char* value = std::getenv(name);
      // The value is copied before unsetenv, because the pointer from getenv need not stay valid
      // after it. An unset variable is kept as nullopt, distinct from one set to an empty string.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
  }
  ~EnvironmentGuard() {
    for (auto& [name, value] : saved_) {
      // This tests whether a value was saved, not whether it is empty, so a variable that was set
      // to nothing comes back set to nothing.
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(LocateStorageSettings, PortableEditionUsesTheExecutablesFolder) {
  // Starts with none of the five variables set; the steps below add them one at a time and never
  // take one away, so each step also shows which variable wins over those already set.
  EnvironmentGuard env({"VELLARIN_PACKAGE_FULL_NAME", "VELLARIN_PACKAGE_LOCAL_STATE",
                        "LOCALAPPDATA", "XDG_DATA_HOME", "HOME"});
  fs::path exe_dir = executable_path()->parent_path();

  // With no home or application data variable there is nowhere to keep the settings file, and the
  // lookup fails instead of guessing a place.
  auto no_home = locate_storage_settings();
  ASSERT_FALSE(no_home);
  EXPECT_EQ(no_home.error(), "PC側の設定保存先を確認できません");

  ::setenv("HOME", "/home/someone", 1);
  auto from_home = locate_storage_settings();
  ASSERT_TRUE(from_home) << from_home.error();
  EXPECT_TRUE(from_home->portable);
  // The data sits beside the executable, but the settings file lives under the user's home and is
  // named by the hash of the data folder. Copies of the program in different folders therefore get
  // different settings files.
  EXPECT_EQ(from_home->default_dir, exe_dir / "data");
  EXPECT_EQ(from_home->location_file,
            fs::path("/home/someone/.local/share/Vellarin/storage-locations") /
                storage_location_file_name(exe_dir / "data"));

  ::setenv("LOCALAPPDATA", "/x/AppData/Local", 1);
  // HOME is still set here, so this also shows that LOCALAPPDATA takes precedence over it.
  EXPECT_EQ(locate_storage_settings()->location_file.parent_path(),
            "/x/AppData/Local/Vellarin/storage-locations");

  // One of the two package variables alone is no package.
  ::setenv("VELLARIN_PACKAGE_FULL_NAME", "Vellarin_1.0.0.0_x64__test", 1);
  EXPECT_TRUE(locate_storage_settings()->portable);
}

// The last component of the package folder must be LocalState in whatever letter case, with or
// without a trailing slash. The root path has no such component and is refused.
TEST(LocateStorageSettings, PackagedEditionNeedsALocalStateFolder) {
  StorageSandbox sandbox;
  EnvironmentGuard env({"LOCALAPPDATA"});
  struct Case {
    std::string local_state;
    bool accepted;
  } cases[] = {
      {"/pkg/LocalState", true},
      {"/pkg/localstate", true},
      {"/pkg/LOCALSTATE/", true},
      {"/pkg/RoamingState", false},
      {"/", false},
  };
  for (const auto& c : cases) {
    ::setenv("VELLARIN_PACKAGE_LOCAL_STATE", c.local_state.c_str(), 1);
    auto settings = locate_storage_settings();
    if (!c.accepted) {
      ASSERT_FALSE(settings) << c.local_state;
      EXPECT_EQ(settings.error(),
                "Microsoft Store版の保存先がパッケージ用LocalStateではありません");
      continue;
    }
    ASSERT_TRUE(settings) << c.local_state << ": " << settings.error();
    EXPECT_FALSE(settings->portable);
    // The folder is used as spelled in the variable: /pkg/localstate gives
    // /pkg/localstate/Vellarin/data. Case is ignored for the check but not normalised.
    EXPECT_EQ(settings->default_dir, fs::path(c.local_state) / "Vellarin" / "data");
    // The packaged settings file has a fixed name, without the path hash that the portable edition
    // needs.
    EXPECT_EQ(settings->location_file,
              fs::path(c.local_state) / "Vellarin" / "storage-location.json");
  }
}

TEST(ReadStorageLocation, ChoosesTheConfiguredFolder) {
  StorageSandbox sandbox;
  const fs::path file = sandbox.location_file();
  // The companion is found by its name next to the settings file, so the test has to use this
  // exact name.
  const fs::path companion = file.parent_path() / "storage-location.backup.json";
  const std::string elsewhere = (sandbox.root() / "elsewhere").string();
  const std::string other = (sandbox.root() / "other").string();
  // One row is one state of the two files; nullopt means the file is absent. A main file that
  // cannot be parsed hands over to the companion, and if that is absent too, its open error is
  // what gets reported. A well-formed file with an unsupported version or a relative folder
  // behaves differently: it stops with its own message, and the companion is not consulted.
  struct Case {
    const char* name;
    std::optional<std::string> main;
    std::optional<std::string> backup;
    std::string expected;  // a folder, or the message
    bool ok;
  } cases[] = {
      {"no file", std::nullopt, std::nullopt, sandbox.default_dir().string(), true},
      {"object form", location_json(elsewhere), std::nullopt, elsewhere, true},
      {"array form", "[1, \"" + elsewhere + "\"]", std::nullopt, elsewhere, true},
      {"unknown keys skipped",
       "{\"x\": [1, {\"y\": null}], \"dataDirectory\": \"/d\", \"version\": 1}", std::nullopt, "/d",
       true},
      {"broken, companion readable", "{", location_json(other), other, true},
      {"duplicate key is broken", "{\"version\": 1, \"version\": 1, \"dataDirectory\": \"/d\"}",
       location_json(other), other, true},
      {"duplicate folder is broken",
       "{\"version\": 1, \"dataDirectory\": \"/d\", \"dataDirectory\": \"/e\"}",
       location_json(other), other, true},
      {"other keys may repeat, also inside",
       "{\"x\": 1, \"x\": {\"y\": 1, \"y\": 2}, \"version\": 1, \"dataDirectory\": \"/d\"}",
       std::nullopt, "/d", true},
      {"only the companion", std::nullopt, location_json(other), other, true},
      {"broken without companion", "not json", std::nullopt, "No such file or directory", false},
      {"both broken", "[1]", "{\"version\": 1.0, \"dataDirectory\": \"/d\"}",
       "保存先の設定が壊れています", false},
      {"text after the value", location_json(elsewhere) + " x", std::nullopt,
       "No such file or directory", false},
      {"version 2", "{\"version\": 2, \"dataDirectory\": \"/d\"}", std::nullopt,
       std::string(kCannotRead), false},
      {"relative folder", "{\"version\": 1, \"dataDirectory\": \"data\"}", std::nullopt,
       std::string(kCannotRead), false},
      {"companion not checked when main is good", location_json(elsewhere), "{", elsewhere, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files are cleared first so that nothing leaks from the previous row. Removing a file
    // that does not exist is not an error for fs::remove.
    fs::remove(file);
    fs::remove(companion);
    if (c.main) write_text(file, *c.main);
    if (c.backup) write_text(companion, *c.backup);
    auto configured = read_storage_location(sandbox.default_dir(), file);
    if (c.ok) {
      ASSERT_TRUE(configured) << configured.error();
      EXPECT_EQ(configured->string(), c.expected);
    } else {
      ASSERT_FALSE(configured);
      EXPECT_EQ(configured.error(), c.expected);
    }
  }
}

TEST(ReadStorageLocation, StopsWhenTheFileCannotBeExamined) {
  StorageSandbox sandbox;
  // A name the file system refuses: the file may exist for all we know, so
  // falling back to the default folder would be wrong.
  fs::path file = sandbox.root() / (std::string(300, 'x') + ".json");
  // The name is 305 bytes long, over the 255 that common Linux file systems allow, so the lookup
  // fails with an error other than "not found".
  auto configured = read_storage_location(sandbox.default_dir(), file);
  ASSERT_FALSE(configured);
  EXPECT_EQ(configured.error(), "File name too long");
}

// The steps build on one another: data files and markers written by one step are still there for
// the next, so reordering them changes what is being tested.
TEST(VerifyConfiguredDataDir, ChecksTheFolderBeforeUse) {
  StorageSandbox sandbox;
  const fs::path file = sandbox.location_file();
  const fs::path real = sandbox.root() / "real";
  const fs::path link = sandbox.root() / "link";
  fs::create_directories(real);
  fs::create_directory_symlink(real, link);

  // Reads the settings file afresh on every call, so rewriting the file between calls is enough to
  // change the answer.
  auto verify = [&] { return verify_configured_data_dir(sandbox.default_dir(), file); };

  // The default folder as written with other separators is not resolved,
  // and need not exist or hold data.
  write_text(file, location_json(sandbox.default_dir().string() + "//"));
  ASSERT_TRUE(verify());
  EXPECT_EQ(*verify(), sandbox.default_dir().string() + "//");

  write_text(file, location_json((sandbox.root() / "missing").string()));
  EXPECT_EQ(verify().error(), kUnavailable);

  write_text(file, location_json(link.string()));
  // The link leads to an existing but empty folder. That is reported as missing data, not as an
  // unavailable folder.
  EXPECT_EQ(verify().error(), kNoData);

  // A leftover temporary file is enough to count as data, so a folder in that state is not
  // mistaken for an empty one. It is written through the link and lands in the real folder, which
  // is also the path returned.
  write_text(link / "calendar-data.json.tmp", "{}");
  ASSERT_TRUE(verify()) << verify().error();
  EXPECT_EQ(*verify(), real);

  // A NUL inside the configured text must not shorten it to a folder that
  // holds data.
  write_text(file, location_json(link.string() + "\\u0000/elsewhere"));
  // The JSON escape decodes to a NUL. Cut off there, the path would be the link, which by now
  // passes verification, so an error proves the full text was used.
  EXPECT_EQ(verify().error(), kUnavailable);

  write_text(real / "calendar-data.txt", "");
  write_text(file, location_json((real / "calendar-data.txt").string()));
  // A path naming a regular file gets the no-data answer, even though the file's own name
  // resembles that of a data file.
  EXPECT_EQ(verify().error(), kNoData);

  write_text(file, location_json(link.string()));
  // The marker outranks existing data: the folder still holds the temporary file accepted above.
  // It counts as a directory here and as an empty file below.
  fs::create_directory(real / kPendingCopyMarker);
  EXPECT_EQ(verify().error(), kPending);

  fs::remove(file);
  // Without a settings file the default folder is used. It is excused from holding data, but not
  // from the marker check.
  write_text(sandbox.default_dir() / kPendingCopyMarker, "");
  EXPECT_EQ(verify().error(), kPending);
}

TEST(FolderQueries, AnswerTheConfiguredAndTheCurrentFolder) {
  StorageSandbox sandbox;
  const std::string def = sandbox.default_dir().string();

  // Before anything exists: the default folder, available.
  auto info = get_storage_info();
  ASSERT_TRUE(info) << info.error();
  // Compares the exact text, so key order and the absence of spaces are fixed too. The path is
  // inserted without escaping, which works as long as it contains no quotes or backslashes.
  EXPECT_EQ(storage_info_json(*info), "{\"directory\":\"" + def + "\",\"defaultDirectory\":\"" +
                                          def + "\",\"available\":true}");
  EXPECT_EQ(*get_data_directory(), def);
  // Asking must not create the folder.
  EXPECT_FALSE(fs::exists(sandbox.default_dir()));

  // A configured folder that is gone: named as configured, not available.
  const std::string gone = (sandbox.root() / "usb" / "cal").string();
  write_text(sandbox.location_file(), location_json(gone + "/"));
  info = get_storage_info();
  ASSERT_TRUE(info);
  // The information query answers even for a missing folder and repeats the configured text,
  // trailing slash included, while get_data_directory fails for the same settings.
  EXPECT_EQ(info->directory, gone + "/");
  EXPECT_EQ(info->default_directory, def);
  EXPECT_FALSE(info->available);
  EXPECT_EQ(get_data_directory().error(), kUnavailable);

  // Once it holds data, the current folder is its canonical path.
  write_text(fs::path(gone) / "calendar-data.json", "{}");
  EXPECT_TRUE(get_storage_info()->available);
  EXPECT_EQ(*get_data_directory(), fs::canonical(gone).string());

  write_text(sandbox.location_file(), "{\"version\": 3, \"dataDirectory\": \"/x\"}");
  // Unreadable settings make the information query itself fail; it does not answer with the
  // default folder.
  EXPECT_EQ(get_storage_info().error(), kCannotRead);
}

}  // namespace
}  // namespace vellarin
