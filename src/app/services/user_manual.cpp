/*
 * Works out where the bundled manual lies from the executable's path and the edition, checks that
 * a file is there, and hands it to a newly obtained opener. The command keeps its own copy of the
 * services and asks them again on each run. The first step that fails ends the run with a message
 * for the user.
 */
#include "app/services/user_manual.h"

#include <sys/stat.h>

#include <string>

#include "platform/process.h"

namespace vellarin {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoPlacement = "アプリの配置を確認できません。";

}  // namespace

UserManualServices system_user_manual_services(std::function<std::unique_ptr<Opener>()> opener) {
  return {current_package_probe, executable_path, std::move(opener)};
}

Result<fs::path> user_manual_path(const UserManualServices& services) {
  auto executable = services.executable();
  if (!executable) return fail(kNoPlacement);  // the cause is not shown
  auto edition = edition_test(services.package_probe);
  if (!edition) return fail(edition.error());
  fs::path folder = executable->parent_path();
  if (*edition == Edition::packaged) {
    // A root or empty folder has no separate parent to step up to, so it is refused before the
    // next line.
    if (folder.empty() || folder == folder.root_path()) return fail(kNoPlacement);
    // An executable in /opt/app/bin gives /opt/app/docs.
    folder = folder.parent_path() / "docs";
  }
  return folder / kUserManualFileName;
}

Status open_user_manual(const UserManualServices& services) {
  auto manual = user_manual_path(services);
  if (!manual) return fail(manual.error());
  struct stat st;
  // stat follows links, so a link to a regular file passes while a folder of that name does not.
  if (::stat(manual->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return fail(
        "同梱の操作説明書が見つかりません。アプリをフォルダー全体で展開し直してください。Store版は"
        "再"
        "インストール前に予定データをバックアップしてください。");
  }
  auto opened = services.opener()->open_file(*manual);
  if (!opened) {
    return fail(
        "操作説明書を開けませんでした。PDFを開く既定のアプリをWindowsで確認してください（エラー " +
        std::to_string(opened.error().code) + "）。");
  }
  return {};
}

void register_user_manual_commands(Dispatcher& dispatcher, UserManualServices services) {
  // On the pool: a desktop launch may wait on the session bus.
  dispatcher.add("open_user_manual", Runs::blocking,
                 [services]() { return null_answer(open_user_manual(services)); });
}

}  // namespace vellarin
