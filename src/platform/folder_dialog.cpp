/*
 * Builds the scripted folder picker's answers, a path, a cancellation or a failure, and replays
 * the one it holds at each showing.
 */
#include "platform/folder_dialog.h"

namespace vellarin {

std::unique_ptr<ScriptedFolderDialog> ScriptedFolderDialog::choosing(std::string path) {
  return std::make_unique<ScriptedFolderDialog>(std::optional<std::string>(std::move(path)));
}

std::unique_ptr<ScriptedFolderDialog> ScriptedFolderDialog::cancelling() {
  return std::make_unique<ScriptedFolderDialog>(std::optional<std::string>());
}

std::unique_ptr<ScriptedFolderDialog> ScriptedFolderDialog::failing(std::string message) {
  return std::make_unique<ScriptedFolderDialog>(fail(std::move(message)));
}

FolderChoice ScriptedFolderDialog::pick_folder(NativeWindowHandle) {
  ++times_shown_;
  // Returned as a copy, so the next showing still has the answer.
  return answer_;
}

}  // namespace vellarin
