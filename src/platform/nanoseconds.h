// Instants as whole nanoseconds since 1970, the form tokens, series and
// marker names carry.
#pragma once

#include <ctime>
#include <string>

namespace vellarin {

// Decimal digits; "0" for a clock set before 1970.
std::string nanosecond_text(const timespec& instant);

// The same for the real-time clock now.
std::string nanoseconds_now_text();

}  // namespace vellarin
