// Walking UTF-8 text one Unicode scalar value at a time.
#pragma once

#include <cstddef>
#include <string_view>

namespace vellarin {

// Decodes the scalar value starting at `i` into `out` and moves `i` past it;
// false (nothing moved) when the bytes there are not valid UTF-8.
bool next_utf8_scalar(std::string_view text, std::size_t& i, char32_t& out);

bool valid_utf8(std::string_view text);

}  // namespace vellarin
