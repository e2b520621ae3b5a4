#include "records/byte_array.h"

#include <array>
#include <bit>
#include <cstring>

namespace vellarin {

namespace {

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

Result<std::vector<std::uint8_t>> read_through_value(std::string_view text) {
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return fail("not valid JSON");
  return byte_array_from_value(parsed);
}

// The element at `p`, of which four characters can be read, when it takes
// the usual form "d,", "dd," or "ddd,": no space, sign or leading zero, a
// value up to 255, a comma straight after. Answers the characters it takes
// (its digits and the comma) with `value` set, or 0 for anything else (the
// last element among them).
inline int common_element(const char* p, std::uint8_t& value) {
  std::uint32_t word;
  std::memcpy(&word, p, 4);
  // The first comma among the four (a zero byte after the xor).
  const std::uint32_t x = word ^ 0x2C2C2C2Cu;
  const std::uint32_t commas = (x - 0x01010101u) & ~x & 0x80808080u;
  if (commas == 0) return 0;
  const int digits = std::countr_zero(commas) >> 3;  // before the comma
  if (digits == 0) return 0;
  // Each of those characters a digit: '0' to '9' are the bytes that neither
  // go below 0x30 nor above 0x39.
  const std::uint32_t before = (1u << (digits * 8)) - 1;
  const std::uint32_t values = word - 0x30303030u;
  if (((values | (word + 0x46464646u)) & 0x80808080u & before) != 0) return 0;
  const unsigned d0 = values & 0xFF, d1 = (values >> 8) & 0xFF, d2 = (values >> 16) & 0xFF;
  if (digits > 1 && d0 == 0) return 0;
  static constexpr unsigned kScale[4][3] = {{0, 0, 0}, {1, 0, 0}, {10, 1, 0}, {100, 10, 1}};
  const unsigned* scale = kScale[digits];
  const unsigned whole = (d0 * scale[0] + d1 * scale[1] + d2 * scale[2]) & 0xFFFF;
  if (whole > 255) return 0;
  value = static_cast<std::uint8_t>(whole);
  return digits + 1;
}

// Each byte's digits and comma, padded to four characters, with their length.
struct ByteText {
  char text[4];
  std::uint8_t length;
};

const std::array<ByteText, 256>& byte_texts() {
  static const auto table = [] {
    std::array<ByteText, 256> t{};
    for (int b = 0; b < 256; ++b) {
      std::string digits = std::to_string(b) + ",";
      std::copy(digits.begin(), digits.end(), t[static_cast<std::size_t>(b)].text);
      t[static_cast<std::size_t>(b)].length = static_cast<std::uint8_t>(digits.size());
    }
    return t;
  }();
  return table;
}

}  // namespace

Result<std::vector<std::uint8_t>> byte_array_from_value(const nlohmann::json& value) {
  if (!value.is_array())
    return fail(std::string("expected an array of bytes, got ") + value.type_name());
  std::vector<std::uint8_t> out;
  out.reserve(value.size());
  for (const auto& e : value) {
    bool whole = e.is_number_unsigned() || (e.is_number_integer() && e.get<std::int64_t>() >= 0);
    if (!whole || e.get<std::uint64_t>() > 255)
      return fail("expected a byte (0 to 255), got " + e.dump());
    out.push_back(static_cast<std::uint8_t>(e.get<std::uint64_t>()));
  }
  return out;
}

Result<std::vector<std::uint8_t>> byte_array_from_text(std::string_view text) {
  // The common case, a well-formed array of small whole numbers, is read
  // here in one pass. Anything else (a refusal, an unusual form) is handed to
  // the value reader, so every verdict and explanation is the parser's.
  const char* p = text.data();
  const char* end = p + text.size();
  auto skip_space = [&] {
    while (p != end && json_space(*p)) ++p;
  };
  skip_space();
  if (p == end || *p != '[') return read_through_value(text);
  ++p;
  // Every element takes at least two characters but the last: room enough,
  // reserved without being written.
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2 + 1);
  skip_space();
  if (p != end && *p == ']') {
    ++p;
  } else {
    for (;;) {
      // The usual run of elements, read four characters at a time while four
      // remain; the rest is left to the element-by-element reading below.
      std::uint8_t value_of_common;
      while (end - p >= 4) {
        const int taken = common_element(p, value_of_common);
        if (taken == 0) break;
        out.push_back(value_of_common);
        p += taken;
      }
      skip_space();
      bool negative = p != end && *p == '-';
      if (negative) ++p;
      if (p == end || !digit(*p)) return read_through_value(text);
      unsigned value = static_cast<unsigned>(*p++ - '0');
      if (value != 0) {
        // Up to two more digits; a fourth can only make a number over 255.
        if (p != end && digit(*p)) {
          value = value * 10 + static_cast<unsigned>(*p++ - '0');
          if (p != end && digit(*p)) value = value * 10 + static_cast<unsigned>(*p++ - '0');
        }
        if (p != end && digit(*p)) return read_through_value(text);
      }
      // A fraction or an exponent makes a floating-point number, which is
      // never a byte; only "-0" is a whole number with a sign.
      if (p != end && (*p == '.' || *p == 'e' || *p == 'E')) return read_through_value(text);
      if (value > 255 || (negative && value != 0)) return read_through_value(text);
      out.push_back(static_cast<std::uint8_t>(value));
      if (p != end && *p == ',') {
        ++p;
        skip_space();
        continue;
      }
      skip_space();
      if (p != end && *p == ',') {
        ++p;
        skip_space();
        continue;
      }
      if (p != end && *p == ']') {
        ++p;
        break;
      }
      return read_through_value(text);
    }
  }
  skip_space();
  if (p != end) return read_through_value(text);
  return out;
}

std::size_t read_byte_array_over_text(std::span<char> text, ByteArray& bytes) {
  char* const base = text.data();
  const char* const end = base + text.size();
  if (text.size() < 2 || *base != '[') return 0;
  if (base[1] == ']') {
    bytes = ByteArray(std::span<const std::uint8_t>());
    return 2;
  }
  // Byte i is written over character i. Every element read so far took its
  // digits and a comma, at least two characters, so the writing stays behind
  // the reading, and the text read so far is exactly those elements written
  // out again: anything outside the usual form puts it back.
  auto* const out = reinterpret_cast<std::uint8_t*>(base);
  std::size_t count = 0;
  const char* p = base + 1;
  const auto put_back = [&]() -> std::size_t {
    const auto& table = byte_texts();
    char* at = base + (p - base);
    for (std::size_t i = count; i-- > 0;) {
      const ByteText& t = table[out[i]];
      at -= t.length;
      std::memcpy(at, t.text, t.length);
    }
    *base = '[';
    return 0;
  };
  for (;;) {
    std::uint8_t common;
    while (end - p >= 4) {
      const int taken = common_element(p, common);
      if (taken == 0) break;
      out[count++] = common;
      p += taken;
    }
    // One element in the usual form, then a comma or the closing bracket.
    const char* q = p;
    if (q == end || !digit(*q)) return put_back();
    unsigned value = static_cast<unsigned>(*q++ - '0');
    if (value != 0 && q != end && digit(*q)) {
      value = value * 10 + static_cast<unsigned>(*q++ - '0');
      if (q != end && digit(*q)) value = value * 10 + static_cast<unsigned>(*q++ - '0');
    }
    if (q == end || digit(*q) || value > 255 || (*q != ',' && *q != ']')) return put_back();
    out[count++] = static_cast<std::uint8_t>(value);
    p = q + 1;
    if (*q == ']') {
      bytes = ByteArray(std::span<const std::uint8_t>(out, count));
      return static_cast<std::size_t>(p - base);
    }
  }
}

void write_byte_array(std::span<const std::uint8_t> bytes, std::string& out) {
  // One fixed-size copy per element into space reserved once.
  const auto& table = byte_texts();
  std::size_t start = out.size();
  out.resize(start + bytes.size() * 4 + 2);
  char* p = out.data() + start;
  *p++ = '[';
  for (std::uint8_t b : bytes) {
    std::memcpy(p, table[b].text, 4);
    p += table[b].length;
  }
  if (!bytes.empty()) --p;  // the last comma
  *p++ = ']';
  out.resize(static_cast<std::size_t>(p - out.data()));
}

}  // namespace vellarin
