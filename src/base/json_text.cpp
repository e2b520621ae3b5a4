/*
 * Escapes text straight into a caller's output buffer: strings through a 256-entry table built at
 * compile time, numbers through a small stack buffer. A separate pass turns finished JSON text
 * into pure ASCII, building a new string and replacing its argument only after the whole text has
 * decoded.
 */
#include "base/json_text.h"

#include <array>
#include <charconv>

#include "base/utf8.h"

namespace vellarin {
namespace {

// 0: written as it is; otherwise the character after the backslash, or 'u'.
constexpr std::array<char, 256> make_escape_table() {
  std::array<char, 256> table{};
  // Fills the whole control range first so that the short forms below overwrite their own entries;
  // run last, this loop would erase them.
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}
constexpr std::array<char, 256> kEscape = make_escape_table();

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  const char* run = text.data();
  const char* end = text.data() + text.size();
  for (const char* p = run; p != end; ++p) {
    // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
    char escape = kEscape[static_cast<unsigned char>(*p)];
    if (escape == 0) continue;
    out.append(run, p);
    out.push_back('\\');
    out.push_back(escape);
    if (escape == 'u') {
      static constexpr char kHex[] = "0123456789abcdef";
      unsigned char c = static_cast<unsigned char>(*p);
      out.append("00");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
    run = p + 1;
  }
  out.append(run, end);
  out.push_back('"');
}

void append_json_uint(std::string& out, std::uint64_t value) {
  // Enough for the largest 64-bit value, 18446744073709551615, which has 20 digits, so the
  // conversion cannot run out of room.
  char digits[20];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  (void)ec;
  out.append(digits, end);
}

bool make_json_text_ascii(std::string& json) {
  std::string_view text = json;
  std::size_t first = 0;
  while (first < text.size() && static_cast<unsigned char>(text[first]) < 0x80) ++first;
  if (first == text.size()) return true;
  std::string out;
  // Japanese text takes 3 bytes a character here and 6 escaped.
  out.reserve(text.size() + text.size() / 4);
  out.append(text.substr(0, first));
  auto escape = [&out](unsigned unit) {
    static constexpr char kHex[] = "0123456789abcdef";
    char code[6] = {'\\',
                    'u',
                    kHex[unit >> 12],
                    kHex[(unit >> 8) & 0xF],
                    kHex[(unit >> 4) & 0xF],
                    kHex[unit & 0xF]};
    out.append(code, sizeof code);
  };
  for (std::size_t i = first; i < text.size();) {
    std::size_t run = i;
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    out.append(text.substr(run, i - run));
    if (i == text.size()) break;
    char32_t c;
    if (!next_utf8_scalar(text, i, c)) return false;
    if (c > 0xFFFF) {
      // Example: U+1F600 leaves 0xF600, whose top bits give 0xD83D and whose low ten bits give
      // 0xDE00.
      c -= 0x10000;
      escape(0xD800 + (c >> 10));
      escape(0xDC00 + (c & 0x3FF));
    } else {
      escape(c);
    }
  }
  // The view being read points into json, so the replacement must come after its last use.
  json = std::move(out);
  return true;
}

}  // namespace vellarin
