/*
 * Returns the preset answers unchanged, however often a picker is shown.
 */
#include "platform/zip_dialog.h"

namespace vellarin {

FileChoice ScriptedZipDialog::pick_zip(NativeWindowHandle, bool save) {
  ++times_shown_;
  return save ? save_answer_ : open_answer_;
}

}  // namespace vellarin
