// Writing JSON text by hand, for writers that append straight into one buffer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vellarin {

// Appends `text` as a JSON string: only '"', '\' and U+0000..U+001F are
// escaped (\b \t \n \f \r, the rest as \u00xx in lower case); every other
// byte, Japanese text and U+007F included, is written as it is.
void append_json_string(std::string& out, std::string_view text);

void append_json_uint(std::string& out, std::uint64_t value);

// Rewrites the JSON text `json` so that it holds ASCII only: every other
// character becomes a \u escape (a surrogate pair above U+FFFF), which reads
// back as the same value. False, with `json` untouched, when it is not valid
// UTF-8.
bool make_json_text_ascii(std::string& json);

}  // namespace vellarin
