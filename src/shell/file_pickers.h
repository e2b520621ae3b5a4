// The native file and folder pickers: GtkFileChooserNative on the GTK main
// loop, asked for from a job's own thread, which waits for the answer while
// the main loop goes on serving the window.
#pragma once

#include <memory>

#include "platform/file_dialog_modes.h"
#include "platform/folder_dialog.h"
#include "platform/zip_dialog.h"

namespace vellarin {

// Shows the picker of `mode` modally over `owner` (a GtkWindow*, or null)
// and waits for it. Must not be called on the main loop's thread. Local files
// only; the path's bytes that are not UTF-8 are shown as U+FFFD; the save
// picker adds ".zip" to a name typed without an extension.
FileChoice show_file_dialog(NativeWindowHandle owner, FileDialogMode mode);

// The shell's pickers. A picker whose test variable is set
// (VELLARIN_TEST_FOLDER_DIALOG, VELLARIN_TEST_OPEN_FILE_DIALOG,
// VELLARIN_TEST_SAVE_FILE_DIALOG) answers from it instead.
std::unique_ptr<FolderDialog> make_gtk_folder_dialog();
std::unique_ptr<ZipFileDialog> make_gtk_zip_dialog();

// Answers every open picker as cancelled and every later one at once, so no
// job waits for a main loop that has ended. Main thread.
void close_file_pickers();

}  // namespace vellarin
