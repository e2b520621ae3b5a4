#include "records/byte_array.h"

#include <array>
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
  // Every element takes at least two characters but the last: room enough.
  std::vector<std::uint8_t> out(text.size() / 2 + 1);
  std::size_t count = 0;
  skip_space();
  if (p != end && *p == ']') {
    ++p;
  } else {
    for (;;) {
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
      out[count++] = static_cast<std::uint8_t>(value);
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
  out.resize(count);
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
