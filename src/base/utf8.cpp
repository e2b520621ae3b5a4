/*
 * Strict UTF-8 decoding: one function reads a single character and advances the index, the other
 * repeats it until the text ends or a sequence fails.
 */
#include "base/utf8.h"

namespace vellarin {

bool next_utf8_scalar(std::string_view text, std::size_t& i, char32_t& out) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  // The index must be below the text's size: the lead byte is read before any bounds check.
  unsigned char lead = byte(i);
  int length = lead < 0x80           ? 1
               : (lead >> 5) == 0x6  ? 2
               : (lead >> 4) == 0xE  ? 3
               : (lead >> 3) == 0x1E ? 4
                                     : 0;
  if (length == 0 || i + static_cast<std::size_t>(length) > text.size()) return false;
  // The mask drops the length marker: for three bytes, 0x7F >> 3 leaves 0x0F.
  char32_t value = length == 1 ? lead : lead & (0x7F >> length);
  for (int k = 1; k < length; ++k) {
    unsigned char c = byte(i + static_cast<std::size_t>(k));
    if ((c & 0xC0) != 0x80) return false;
    value = (value << 6) | (c & 0x3F);
  }
  // Smallest value each length may carry, which rejects overlong forms: C0 80 decodes to 0, below
  // 0x80.
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return false;
  i += static_cast<std::size_t>(length);
  out = value;
  return true;
}

bool valid_utf8(std::string_view text) {
  char32_t c;
  for (std::size_t i = 0; i < text.size();)
    if (!next_utf8_scalar(text, i, c)) return false;
  return true;
}

}  // namespace vellarin
