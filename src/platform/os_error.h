// The system's own description of a failure, for the part of a message after
// ": ".
#pragma once

#include <string>

namespace vellarin {

std::string os_error_text(int error_number);

// The description of the current errno.
std::string last_os_error_text();

}  // namespace vellarin
