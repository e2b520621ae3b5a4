/*
 * Supplies folder and ZIP dialogs for a process without a screen. Each answer is read from the
 * environment when the dialog is made, so a later change of the variable does not reach it.
 */
#include <cstdlib>

#include "platform/folder_dialog.h"
#include "platform/zip_dialog.h"

namespace vellarin {

namespace {

constexpr const char* kNoScreen = "ファイル選択ダイアログを表示できる画面がありません";

}  // namespace

std::optional<FileChoice> scripted_dialog_answer(const char* variable) {
  const char* script = std::getenv(variable);
  // The outer optional says whether a script is set, the inner one whether the user cancelled.
  if (script == nullptr) return std::nullopt;
  if (std::string(script) == "cancel") return FileChoice(std::nullopt);
  return FileChoice(std::string(script));
}

std::unique_ptr<FolderDialog> make_headless_folder_dialog() {
  auto answer = scripted_dialog_answer("VELLARIN_TEST_FOLDER_DIALOG");
  if (!answer) {
    return ScriptedFolderDialog::failing("フォルダー選択ダイアログを表示できる画面がありません");
  }
  return std::make_unique<ScriptedFolderDialog>(std::move(*answer));
}

std::unique_ptr<ZipFileDialog> make_headless_zip_dialog() {
  auto open = scripted_dialog_answer("VELLARIN_TEST_OPEN_FILE_DIALOG");
  auto save = scripted_dialog_answer("VELLARIN_TEST_SAVE_FILE_DIALOG");
  // Opening and saving are scripted apart, so one may answer while the other fails.
  return std::make_unique<ScriptedZipDialog>(open ? std::move(*open) : fail(kNoScreen),
                                             save ? std::move(*save) : fail(kNoScreen));
}

}  // namespace vellarin
