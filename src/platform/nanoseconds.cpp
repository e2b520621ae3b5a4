/*
 * Turns a timespec into decimal nanoseconds; 1 s and 5 ns give "1000000005".
 */
#include "platform/nanoseconds.h"

namespace vellarin {

std::string nanosecond_text(const timespec& instant) {
  if (instant.tv_sec < 0) return "0";
  // 128 bits, since large second counts times a billion overflow 64.
  unsigned __int128 nanos = static_cast<unsigned __int128>(instant.tv_sec) * 1'000'000'000u +
                            static_cast<unsigned __int128>(instant.tv_nsec);
  std::string digits;
  // Digits come lowest first, hence the insert at the front; do-while gives "0" for zero.
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(nanos % 10)));
    nanos /= 10;
  } while (nanos != 0);
  return digits;
}

std::string nanoseconds_now_text() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return nanosecond_text(now);
}

}  // namespace vellarin
