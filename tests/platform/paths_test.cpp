/*
 * Covers path comparison, conversion to text and resolution, and what a process learns about
 * itself from its environment. The path tests work mostly from tables, plus a temporary tree for
 * links and failures. The process tests change environment variables of the whole test program, so
 * they clear or restore them before ending; otherwise later tests would see the altered values.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/file_io.h"
#include "platform/process.h"

namespace vellarin {
namespace {

namespace fs = std::filesystem;

TEST(Paths, CompareComponentByComponent) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"/home/u/data", "/home/u/data/", true},
      {"/home/u/data", "/home//u///data", true},
      {"/home/u/data", "/home/u/Data", false},
      {"/home/u/data", "home/u/data", false},
      {"/", "//", true},
      {"/a/b", "/a/b/c", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
    // Neither path sorting before the other must mean the same as same_path. If the two disagreed,
    // an ordered container could hold one folder twice or merge two different ones.
    EXPECT_EQ(!path_less(c.a, c.b) && !path_less(c.b, c.a), c.same) << c.a << " vs " << c.b;
  }
  EXPECT_TRUE(path_less("/a/b", "/a/b/c"));
  EXPECT_TRUE(path_less("/a/b/z", "/a/bc"));  // by component, not by character
  EXPECT_TRUE(is_absolute_path("/x"));
  EXPECT_FALSE(is_absolute_path("x/y"));
  // A drive letter with a backslash is an ordinary relative name here; only a leading slash makes
  // a path absolute.
  EXPECT_FALSE(is_absolute_path("C:\\x"));
  EXPECT_FALSE(is_absolute_path(""));
}

TEST(Paths, TextReplacesWhatIsNotUtf8) {
  // The number of replacement characters is fixed too. E3 81 is a valid beginning cut short and
  // becomes one mark, while in ED A0 80 the A0 may not follow ED, so each of the three bytes gets
  // its own. The literals around \xff are split because a following "b" would be read as another
  // hex digit.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/予定/データ", "/予定/データ"},
      {"/a\xff"
       "b",
       "/a\xEF\xBF\xBD"
       "b"},
      {"\xE3\x81", "\xEF\xBF\xBD"},                              // cut short
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is not text
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xF0\x9F\x93\x85", "\xF0\x9F\x93\x85"},
  };
  for (const auto& c : cases) EXPECT_EQ(path_text(fs::path(c.in)), c.out);
}

TEST(Paths, CanonicalResolvesLinksAndReportsFailures) {
  // The process id keeps test programs running at the same time out of each other's folders.
  fs::path root = fs::temp_directory_path() / ("vellarin-paths-" + std::to_string(::getpid()));
  fs::create_directories(root / "real");
  fs::create_directory_symlink(root / "real", root / "link");
  // The expected side is made canonical as well, since the temporary folder may itself be reached
  // through a link.
  EXPECT_EQ(*canonical_path(root / "link" / ".." / "link"), fs::canonical(root / "real"));
  EXPECT_EQ(canonical_path(root / "missing").error(), "No such file or directory");
  EXPECT_FALSE(*path_exists(root / "missing"));
  EXPECT_TRUE(*path_exists(root / "link"));
  // A missing path is a successful false, but a name of 300 characters, beyond the usual limit of
  // 255, is an error: the system could not answer the question.
  EXPECT_EQ(path_exists(root / std::string(300, 'x')).error(), "File name too long");
  // A NUL names nothing; the system must never act on the part before it.
  const fs::path cut = (root / "real").string() + std::string(1, '\0') + "/x";
  EXPECT_EQ(canonical_path(cut).error(), "Invalid argument");
  EXPECT_EQ(path_exists(cut).error(), "Invalid argument");
  EXPECT_FALSE(metadata_readable(cut));
  EXPECT_EQ(read_file_bytes(cut).error(), "Invalid argument");
  EXPECT_EQ(create_folders(cut / "y").error(), "Invalid argument");
  EXPECT_FALSE(fs::exists(root / "real" / "y"));
  fs::remove_all(root);
}

TEST(Process, KnowsItsExecutableAndPackage) {
  auto exe = executable_path();
  ASSERT_TRUE(exe) << exe.error();
  EXPECT_EQ(exe->filename(), "platform_tests");

  ::setenv("VELLARIN_PACKAGE_FULL_NAME", "Vellarin_1.0.0.0_x64__abc", 1);
  ::unsetenv("VELLARIN_PACKAGE_LOCAL_STATE");
  // The full name alone does not make a package; the local state folder has to be set as well.
  EXPECT_FALSE(current_package());
  ::setenv("VELLARIN_PACKAGE_LOCAL_STATE", "/pkg/LocalState", 1);
  auto package = current_package();
  ASSERT_TRUE(package);
  EXPECT_EQ(package->full_name, "Vellarin_1.0.0.0_x64__abc");
  EXPECT_EQ(package->local_state, "/pkg/LocalState");
  ::unsetenv("VELLARIN_PACKAGE_FULL_NAME");
  ::unsetenv("VELLARIN_PACKAGE_LOCAL_STATE");
}

// LOCALAPPDATA wins over XDG_DATA_HOME, which wins over HOME with .local/share added. A relative
// XDG_DATA_HOME is passed over, so "relative" with home /h gives /h/.local/share. With none of the
// three set there is no folder at all.
TEST(Process, FindsTheLocalApplicationDataFolder) {
  struct Case {
    const char* local_app_data;
    const char* xdg;
    const char* home;
    std::optional<fs::path> expected;
  } cases[] = {
      {"/w/AppData/Local", "/x", "/h", fs::path("/w/AppData/Local")},
      {nullptr, "/x/share", "/h", fs::path("/x/share")},
      {nullptr, "relative", "/h", fs::path("/h/.local/share")},
      {nullptr, nullptr, "/h", fs::path("/h/.local/share")},
      {nullptr, nullptr, nullptr, std::nullopt},
  };
  const char* saved_home = std::getenv("HOME");
  // Copied because the pointer from getenv may no longer be valid once setenv changes the
  // variable.
  std::string home_copy = saved_home ? saved_home : "";
  for (const auto& c : cases) {
    // A null pointer removes the variable, which is not the same as setting it to an empty string.
    auto set = [](const char* name, const char* value) {
      if (value)
        ::setenv(name, value, 1);
      else
        ::unsetenv(name);
    };
    set("LOCALAPPDATA", c.local_app_data);
    set("XDG_DATA_HOME", c.xdg);
    set("HOME", c.home);
    EXPECT_EQ(local_app_data(), c.expected);
  }
  ::unsetenv("LOCALAPPDATA");
  ::unsetenv("XDG_DATA_HOME");
  // If HOME was unset at the start nothing needs restoring, because the last case has already
  // removed it.
  if (saved_home) ::setenv("HOME", home_copy.c_str(), 1);
}

}  // namespace
}  // namespace vellarin
