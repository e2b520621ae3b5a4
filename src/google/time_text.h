// The back end's timestamp text and the UTC clock the Google code reads.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace vellarin {

// The current UTC time; tests hand in a fixed or stepping clock.
using UtcClock = std::function<std::chrono::system_clock::time_point()>;
const UtcClock& system_utc_clock();

// "2025-03-03T09:00:00.123+00:00": UTC with the offset +00:00 and zero, three,
// six or nine fraction digits, as few as the value needs.
std::string utc_timestamp_text(std::chrono::system_clock::time_point time);

}  // namespace vellarin
