// A list of byte values as JSON: an array of whole numbers 0 to 255, the way
// sound files travel between the page and the back end.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vellarin {

// From a parsed value. The refusal is a short explanation.
Result<std::vector<std::uint8_t>> byte_array_from_value(const nlohmann::json& value);

// From the array's text, without building a value tree (a 15 MB sound is 15
// million elements). Accepts and refuses exactly what parsing the text and
// reading the value does, with the same explanations.
Result<std::vector<std::uint8_t>> byte_array_from_text(std::string_view text);

// Bytes read from an array's text, either held in that text's own storage or
// in storage of their own.
class ByteArray {
 public:
  ByteArray() = default;
  explicit ByteArray(std::vector<std::uint8_t> own) : own_(std::move(own)), owned_(true) {}
  explicit ByteArray(std::span<const std::uint8_t> in_text) : in_text_(in_text) {}

  std::span<const std::uint8_t> bytes() const {
    return owned_ ? std::span<const std::uint8_t>(own_) : in_text_;
  }

 private:
  std::vector<std::uint8_t> own_;
  std::span<const std::uint8_t> in_text_;
  bool owned_ = false;
};

// Reads an array in the usual form (whole numbers without space, sign or
// leading zeros) at the start of `text`, decoding it over its own text: a
// 15 MB sound then needs neither a copy nor fresh memory, and the bytes live
// as long as the text. Answers how many characters the array took, with
// `bytes` set; or 0, leaving the text as it was, for anything else (which
// byte_array_from_text reads). What it reads, byte_array_from_text reads
// alike from the same characters.
std::size_t read_byte_array_over_text(std::span<char> text, ByteArray& bytes);

// Appends the compact JSON form, e.g. [0,255,7].
void write_byte_array(std::span<const std::uint8_t> bytes, std::string& out);

}  // namespace vellarin
