// What the JSON library says about text it could not read, fit for a message
// that reaches the user or a saved file.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace vellarin {

// The library's description without its "[json.exception…] " prefix and
// without the bytes it was reading when it stopped: the text may be a token
// answer or other secret, and the description ends up in saved messages.
std::string parse_failure_text(const nlohmann::detail::exception& failure);

}  // namespace vellarin
