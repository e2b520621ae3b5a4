/*
 * Builds a folder dialog scripted by VELLARIN_TEST_FOLDER_DIALOG: unset makes it fail, "cancel"
 * makes it cancel, and other text is the choice.
 */
#include <cstdlib>

#include "platform/folder_dialog.h"

namespace vellarin {

std::unique_ptr<FolderDialog> make_headless_folder_dialog() {
  const char* script = std::getenv("VELLARIN_TEST_FOLDER_DIALOG");
  if (script == nullptr) {
    return ScriptedFolderDialog::failing("フォルダー選択ダイアログを表示できる画面がありません");
  }
  if (std::string(script) == "cancel") return ScriptedFolderDialog::cancelling();
  return ScriptedFolderDialog::choosing(script);
}

}  // namespace vellarin
