// Results of operations that can fail with a message for the user.
#pragma once

#include <expected>
#include <string>

namespace vellarin {

// The error is the user-facing Japanese sentence, never an exception.
template <class T>
using Result = std::expected<T, std::string>;

using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace vellarin
