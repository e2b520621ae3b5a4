// FNV-1a 64-bit hash, written as 16 lower-case hexadecimal digits where it
// names things (storage-location files, monitor layouts, event ids).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vellarin {

std::uint64_t fnv1a_64(std::string_view bytes);
std::string fnv1a_64_hex(std::string_view bytes);

}  // namespace vellarin
