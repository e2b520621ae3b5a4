/*
 * Bundles headless pickers, a null owner window and the system opener; shell and state stay null.
 */
#include "app/startup/desktop.h"

namespace vellarin {

Desktop headless_desktop() {
  return Desktop{make_headless_folder_dialog, make_headless_zip_dialog,
                 [] { return NativeWindowHandle(nullptr); }, make_system_opener};
}

}  // namespace vellarin
