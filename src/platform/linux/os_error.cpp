/*
 * Turns errno values into the system's message text.
 */
#include "platform/os_error.h"

#include <cerrno>
#include <system_error>

namespace vellarin {

std::string os_error_text(int error_number) { return std::system_category().message(error_number); }

// Call it before anything else that may change errno.
std::string last_os_error_text() { return os_error_text(errno); }

}  // namespace vellarin
