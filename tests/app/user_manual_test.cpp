// Opening the bundled manual: where it is looked for, what is answered, and a
// real launch through the desktop's default PDF application.
#include "app/services/user_manual.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "common/desktop_fixture.h"
#include "common/program.h"

namespace vellarin {
namespace {

namespace fs = std::filesystem;
using testing::PrivateDesktop;
using testing::run_program;

const std::string kInvoke = VELLARIN_INVOKE_BIN;
const std::string kMissing =
    "同梱の操作説明書が見つかりません。アプリをフォルダー全体で展開し直してください。Store版は再イ"
    "ン"
    "ストール前に予定データをバックアップしてください。";

// A copy of the transport installed in `folder`, as the executable would be.
fs::path install_program(const fs::path& folder) {
  fs::create_directories(folder);
  fs::path program = folder / "vellarin";
  // A hard link makes the program a real entry of `folder`, where a symbolic link could be
  // resolved back to the build folder. Linking fails across file systems, and then the file is
  // copied.
  if (::link(kInvoke.c_str(), program.c_str()) != 0) fs::copy_file(kInvoke, program);
  return program;
}

void write_pdf(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
}

// Removes the newline that ends the answer. On empty output size() - 1 wraps to the largest value
// and substr still returns an empty string. The exit code is not looked at.
std::string open_manual(const fs::path& program) {
  auto ran = run_program(program, {"open_user_manual", "{}"});
  return ran.out.substr(0, ran.out.size() - 1);
}

std::string message(const std::string& text) { return nlohmann::json(text).dump(); }

class UserManual : public ::testing::Test {
 protected:
  // The variables are set in the test process so that the child inherits them. Left in place, they
  // would make later tests run as the packaged edition.
  ~UserManual() override {
    ::unsetenv("VELLARIN_PACKAGE_FULL_NAME");
    ::unsetenv("VELLARIN_PACKAGE_LOCAL_STATE");
  }
  PrivateDesktop desktop_;
};

TEST_F(UserManual, OpensThePdfBesideTheProgramWithTheDefaultApplication) {
  desktop_.associate("application/pdf");
  // A folder a shell would misread: the path must arrive as one argument.
  fs::path folder = desktop_.root() / "a b\"$(touch x)";
  fs::path program = install_program(folder);
  write_pdf(folder / kUserManualFileName);
  EXPECT_EQ(open_manual(program), "null");
  EXPECT_EQ(desktop_.recorded_arguments(),
            std::vector<std::string>{(folder / kUserManualFileName).string()});
  // Had a shell expanded the folder name, `touch x` would have left a file; both likely places are
  // checked.
  EXPECT_FALSE(fs::exists(folder / "x"));
  EXPECT_FALSE(fs::exists(desktop_.root() / "x"));
}

TEST_F(UserManual, PackagedEditionLooksInDocsBesideTheProgramFolder) {
  desktop_.use_test_browser();
  ::setenv("VELLARIN_PACKAGE_FULL_NAME", "Vellarin_1.0.0.0_x64__test", 1);
  ::setenv("VELLARIN_PACKAGE_LOCAL_STATE", (desktop_.root() / "state").c_str(), 1);
  fs::path program = install_program(desktop_.root() / "app" / "bin");
  write_pdf(desktop_.root() / "app" / "bin" / kUserManualFileName);  // not this one
  // The manual lies beside the program, but the packaged edition must not fall back to it.
  EXPECT_EQ(open_manual(program), message(kMissing));
  write_pdf(desktop_.root() / "app" / "docs" / kUserManualFileName);
  EXPECT_EQ(open_manual(program), "null");
  auto args = desktop_.recorded_arguments();
  ASSERT_EQ(args.size(), 1u);
  // The browser receives a file URL, not a plain path. Only the folder part is compared, as the
  // non-ASCII file name may be escaped in a URL.
  EXPECT_TRUE(args[0].starts_with("file://" + (desktop_.root() / "app" / "docs").string() + "/"))
      << args[0];
}

TEST_F(UserManual, MissingManualAndMissingApplication) {
  fs::path folder = desktop_.root() / "app";
  fs::path program = install_program(folder);
  EXPECT_EQ(open_manual(program), message(kMissing));
  fs::create_directories(folder / kUserManualFileName);  // a folder does not count
  EXPECT_EQ(open_manual(program), message(kMissing));
  // The folder has to go before write_pdf can create a file of the same name.
  fs::remove(folder / kUserManualFileName);

  write_pdf(folder / kUserManualFileName);  // nothing opens PDF files here
  EXPECT_EQ(
      open_manual(program),
      message("操作説明書を開けませんでした。PDFを開く既定のアプリをWindowsで確認してください（"
              "エラー 31）。"));
  // No launch was recorded, so the message stands for an application that never started.
  EXPECT_FALSE(fs::exists(desktop_.record_path()));
}

TEST(UserManualPlacement, FailuresOfThePlacementAndTheEdition) {
  // The replaced probe and executable path reach cases an installed copy would not. With 15700 the
  // manual is expected beside the program; with 0 it is looked for in docs beside the program's
  // folder, and for /vellarin that folder is the root, which has nothing beside it. Any other
  // result, such as 87, is reported with its number.
  UserManualServices services{
      [] { return 15700u; }, [] { return Result<fs::path>(fail("no /proc")); }, make_system_opener};
  EXPECT_EQ(open_user_manual(services).error(), "アプリの配置を確認できません。");
  services.executable = [] { return Result<fs::path>(fs::path("/vellarin")); };
  EXPECT_EQ(*user_manual_path(services), fs::path("/Vellarin操作説明書.pdf"));
  services.package_probe = [] { return 0u; };
  EXPECT_EQ(user_manual_path(services).error(), "アプリの配置を確認できません。");
  services.package_probe = [] { return 87u; };
  EXPECT_EQ(user_manual_path(services).error(), "Windowsのパッケージ識別情報を確認できません: 87");
}

}  // namespace
}  // namespace vellarin
