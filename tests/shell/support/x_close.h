// What a window manager sends when the user closes a window.
#pragma once

#include <string>

namespace vellarin::testing {

// Sends WM_DELETE_WINDOW to `window` on `display`; false when the display
// cannot be opened.
bool request_close(const std::string& display, unsigned long window);

}  // namespace vellarin::testing
