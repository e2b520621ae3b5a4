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

// Appends the compact JSON form, e.g. [0,255,7].
void write_byte_array(std::span<const std::uint8_t> bytes, std::string& out);

}  // namespace vellarin
