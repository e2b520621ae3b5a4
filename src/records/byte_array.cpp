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
      // The usual run of elements, "d,", "dd," or "ddd," with no space,
      // read four characters at a time while four remain. Anything else (a
      // leading zero, a sign, space, a value over 255, the last element) is
      // left to the element-by-element reading below.
      while (end - p >= 4) {
        std::uint32_t word;
        std::memcpy(&word, p, 4);
        // The first comma among the four (a zero byte after the xor).
        const std::uint32_t x = word ^ 0x2C2C2C2Cu;
        const std::uint32_t commas = (x - 0x01010101u) & ~x & 0x80808080u;
        if (commas == 0) break;
        const int digits = std::countr_zero(commas) >> 3;  // before the comma
        if (digits == 0) break;
        // Each of those characters a digit: '0' to '9' are the bytes that
        // neither go below 0x30 nor above 0x39.
        const std::uint32_t before = (1u << (digits * 8)) - 1;
        const std::uint32_t values = word - 0x30303030u;
        if (((values | (word + 0x46464646u)) & 0x80808080u & before) != 0) break;
        const unsigned d0 = values & 0xFF, d1 = (values >> 8) & 0xFF, d2 = (values >> 16) & 0xFF;
        if (digits > 1 && d0 == 0) break;
        static constexpr unsigned kScale[4][3] = {{0, 0, 0}, {1, 0, 0}, {10, 1, 0}, {100, 10, 1}};
        const unsigned* scale = kScale[digits];
        const unsigned value = (d0 * scale[0] + d1 * scale[1] + d2 * scale[2]) & 0xFFFF;
        if (value > 255) break;
        out.push_back(static_cast<std::uint8_t>(value));
        p += digits + 1;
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

void write_byte_array(std::span<const std::uint8_t> bytes, std::string& out) {
  // Each byte's digits and comma, padded to four bytes, with their length:
  // one fixed-size copy per element into space reserved once.
  struct Entry {
    char text[4];
    std::uint8_t length;
  };
  static const auto table = [] {
    std::array<Entry, 256> t{};
    for (int b = 0; b < 256; ++b) {
      std::string digits = std::to_string(b) + ",";
      std::copy(digits.begin(), digits.end(), t[static_cast<std::size_t>(b)].text);
      t[static_cast<std::size_t>(b)].length = static_cast<std::uint8_t>(digits.size());
    }
    return t;
  }();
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
