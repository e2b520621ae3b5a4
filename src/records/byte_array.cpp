#include "records/byte_array.h"

#include <array>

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
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 3);
  std::size_t i = 0, n = text.size();
  auto skip_space = [&] {
    while (i < n && json_space(text[i])) ++i;
  };
  skip_space();
  if (i == n || text[i] != '[') return read_through_value(text);
  ++i;
  skip_space();
  if (i < n && text[i] == ']') {
    ++i;
  } else {
    for (;;) {
      bool negative = i < n && text[i] == '-';
      if (negative) ++i;
      if (i == n || !digit(text[i])) return read_through_value(text);
      unsigned value = 0;
      if (text[i] == '0') {
        ++i;
      } else {
        std::size_t start = i;
        while (i < n && digit(text[i])) {
          value = value * 10 + static_cast<unsigned>(text[i] - '0');
          if (++i - start > 3) return read_through_value(text);
        }
      }
      // A fraction or an exponent makes a floating-point number, which is
      // never a byte; only "-0" is a whole number with a sign.
      if (i < n && (text[i] == '.' || text[i] == 'e' || text[i] == 'E'))
        return read_through_value(text);
      if (value > 255 || (negative && value != 0)) return read_through_value(text);
      out.push_back(static_cast<std::uint8_t>(value));
      skip_space();
      if (i < n && text[i] == ',') {
        ++i;
        skip_space();
        continue;
      }
      if (i < n && text[i] == ']') {
        ++i;
        break;
      }
      return read_through_value(text);
    }
  }
  skip_space();
  if (i != n) return read_through_value(text);
  return out;
}

void write_byte_array(std::span<const std::uint8_t> bytes, std::string& out) {
  static const auto digits = [] {
    std::array<std::string, 256> table;
    for (int b = 0; b < 256; ++b) table[static_cast<std::size_t>(b)] = std::to_string(b) + ",";
    return table;
  }();
  std::size_t start = out.size();
  out.reserve(start + bytes.size() * 4 + 2);
  out.push_back('[');
  for (std::uint8_t b : bytes) out += digits[b];
  if (!bytes.empty()) out.pop_back();
  out.push_back(']');
}

}  // namespace vellarin
