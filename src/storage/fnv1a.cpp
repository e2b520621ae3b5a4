/*
 * Hashes bytes with FNV-1a and prints the result as fixed-width hex.
 */
#include "storage/fnv1a.h"

#include <cstdio>

namespace vellarin {

std::uint64_t fnv1a_64(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string fnv1a_64_hex(std::string_view bytes) {
  // Room for 16 digits plus the null that snprintf appends.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(fnv1a_64(bytes)));
  return std::string(text, 16);
}

}  // namespace vellarin
