/*
 * Checks what an opened address or file turns into on the desktop. Each test prepares a
 * PrivateDesktop, then has launch() run opener_main as a child process, and compares the line it
 * prints with the arguments the desktop recorded. The desktop must be prepared before the launch.
 * Names with spaces, quotes and $(...) show that targets are not passed through a shell.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/program.h"
#include "common/desktop_fixture.h"

namespace vellarin {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::PrivateDesktop;

// Closes the child's input, reads its one line of outcome and only then waits for it to end. The
// line is "ok" or "failed CODE".
std::string launch(const std::string& kind, const std::string& target) {
  ChildProcess child("opener_main", {kind, target});
  child.close_input();
  std::string line = child.read_line();
  child.wait();
  return line;
}

TEST(Opener, TestBrowserGetsTheAddressAsItsOneArgument) {
  PrivateDesktop desktop;
  desktop.use_test_browser();
  // A shell would split this at the space, "&" and ";" and run the touch, leaving a file z in the
  // working directory.
  std::string url = "https://accounts.example/auth?a=1&b=x y;$(touch z)";
  EXPECT_EQ(launch("url", url), "ok");
  EXPECT_EQ(desktop.recorded_arguments(), std::vector<std::string>{url});
  EXPECT_FALSE(fs::exists("z"));
}

TEST(Opener, TestBrowserGetsAFileAsItsUri) {
  PrivateDesktop desktop;
  desktop.use_test_browser();
  fs::path file = desktop.root() / "操作 説明.pdf";
  std::ofstream(file) << "%PDF-1.4\n";
  EXPECT_EQ(launch("file", file), "ok");
  auto args = desktop.recorded_arguments();
  ASSERT_EQ(args.size(), 1u);
  // rfind with position 0 matches only at the start, so this is a prefix test. The space in the
  // file name must arrive as %20.
  EXPECT_EQ(args[0].rfind("file://" + desktop.root().string() + "/", 0), 0u) << args[0];
  EXPECT_NE(args[0].find("%20"), std::string::npos);
}

TEST(Opener, DefaultApplicationGetsThePathAsOneArgumentWithoutAShell) {
  PrivateDesktop desktop;
  desktop.associate("application/pdf");
  fs::path folder = desktop.root() / "a b\"$(touch x)";
  fs::create_directories(folder);
  fs::path file = folder / "Vellarin操作説明書.pdf";
  std::ofstream(file) << "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
  EXPECT_EQ(launch("file", file), "ok");
  EXPECT_EQ(desktop.recorded_arguments(), std::vector<std::string>{file.string()});
  // The folder name carries the command, so x is looked for in the desktop's root, the file's
  // folder and the working directory.
  EXPECT_FALSE(fs::exists(desktop.root() / "x"));
  EXPECT_FALSE(fs::exists(folder / "x"));
  EXPECT_FALSE(fs::exists("x"));
}

TEST(Opener, FailuresCarryTheirCodes) {
  PrivateDesktop desktop;  // no application for anything
  fs::path file = desktop.root() / "manual.pdf";
  std::ofstream(file) << "%PDF-1.4\n";
  EXPECT_EQ(launch("file", file), "failed 31");
  EXPECT_EQ(launch("file", desktop.root() / "gone.pdf"), "failed 2");
  // manual.pdf is a file, so nothing can lie beneath it; this gives the same code 2 as a missing
  // file.
  EXPECT_EQ(launch("file", desktop.root() / "manual.pdf" / "x"), "failed 2");

  desktop.use_test_browser();
  ::setenv("VELLARIN_TEST_BROWSER", (desktop.root() / "no-such-browser").c_str(), 1);
  std::string failed = launch("url", "https://example.invalid/");
  // Only the prefix is checked, so the code for a browser that cannot start is left open.
  EXPECT_EQ(failed.rfind("failed ", 0), 0u) << failed;
}

}  // namespace
}  // namespace vellarin
