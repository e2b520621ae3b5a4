// The native picker for a backup archive: an existing ZIP file to read, or
// the place of a new one. The desktop shell supplies the real dialog; tests
// and the command-line transports use the scripted one.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/folder_dialog.h"

namespace vellarin {

// The chosen file's path, nothing when the user cancelled, or the dialog's
// own description of its failure.
using FileChoice = Result<std::optional<std::string>>;

class ZipFileDialog {
 public:
  virtual ~ZipFileDialog() = default;

  // Shows the open picker (`save` false) or the save picker (`save` true)
  // modally over `owner` and blocks the calling thread, a thread of its own
  // and never the main loop's, until the picker closes.
  virtual FileChoice pick_zip(NativeWindowHandle owner, bool save) = 0;
};

// Answers each picker with its own fixed choice, and counts the showings.
class ScriptedZipDialog final : public ZipFileDialog {
 public:
  ScriptedZipDialog(FileChoice open_answer, FileChoice save_answer)
      : open_answer_(std::move(open_answer)), save_answer_(std::move(save_answer)) {}

  FileChoice pick_zip(NativeWindowHandle owner, bool save) override;
  int times_shown() const { return times_shown_; }

 private:
  FileChoice open_answer_, save_answer_;
  int times_shown_ = 0;
};

// The ZIP pickers of a process without a desktop shell.
// VELLARIN_TEST_OPEN_FILE_DIALOG scripts the open picker and
// VELLARIN_TEST_SAVE_FILE_DIALOG the save picker: "cancel" cancels, any other
// text is the chosen path. Unset, that picker fails with a message.
std::unique_ptr<ZipFileDialog> make_headless_zip_dialog();

// The scripted answer of one test variable: the path, nothing for "cancel",
// or nullopt when the variable is unset.
std::optional<FileChoice> scripted_dialog_answer(const char* variable);

}  // namespace vellarin
