// The native folder picker. The desktop shell supplies the real dialog; tests
// and the command-line transports use the scripted one.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/result.h"

namespace vellarin {

// Title of the folder picker: a switch or a restore wants a folder of its own.
inline constexpr const char* kFolderDialogTitle =
    "フォルダーを選択（予定データの移行・復元先は専用の空フォルダー）";

// The chosen folder's path, nothing when the user cancelled, or the dialog's
// own description of its failure.
using FolderChoice = Result<std::optional<std::string>>;

// The native handle of the window that owns a dialog (null: no owner).
using NativeWindowHandle = void*;

class FolderDialog {
 public:
  virtual ~FolderDialog() = default;

  // Shows the picker modally over `owner` and blocks the calling thread, a
  // thread of its own and never the main loop's, until the picker closes.
  virtual FolderChoice pick_folder(NativeWindowHandle owner) = 0;
};

// Answers the same choice every time it is shown, and counts the showings.
class ScriptedFolderDialog final : public FolderDialog {
 public:
  explicit ScriptedFolderDialog(FolderChoice answer) : answer_(std::move(answer)) {}

  static std::unique_ptr<ScriptedFolderDialog> choosing(std::string path);
  static std::unique_ptr<ScriptedFolderDialog> cancelling();
  static std::unique_ptr<ScriptedFolderDialog> failing(std::string message);

  FolderChoice pick_folder(NativeWindowHandle owner) override;
  int times_shown() const { return times_shown_; }

 private:
  FolderChoice answer_;
  int times_shown_ = 0;
};

// The folder dialog of a process without a desktop shell. The environment
// variable VELLARIN_TEST_FOLDER_DIALOG scripts it: "cancel" cancels, any
// other text is the chosen path. Unset, the dialog fails with a message.
std::unique_ptr<FolderDialog> make_headless_folder_dialog();

}  // namespace vellarin
