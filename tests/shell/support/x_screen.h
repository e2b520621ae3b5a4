// What a monitor change looks like to the programs of a private X server.
#pragma once

#include <string>

namespace vellarin::testing {

// Gives the one monitor of `display` a new size, as if another monitor had
// been plugged in its place; the change outlives this call. False when the
// display cannot be opened or refuses the size.
bool resize_screen(const std::string& display, int width, int height);

}  // namespace vellarin::testing
