// Path rules of this platform: absolute means a leading "/", paths compare
// component by component and case-sensitively.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace vellarin {

bool is_absolute_path(const std::string& text);

// Equal as paths: repeated and trailing separators make no difference, every
// component must match exactly.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Orders paths component by component (the order several data folders are
// locked in).
bool path_less(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether `inner` lies strictly inside `outer`, by whole components.
bool path_inside(const std::filesystem::path& inner, const std::filesystem::path& outer);

// The path with every link resolved and made absolute; the error is the
// system's description of the failure.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// The path as UTF-8 text for answers; bytes that are not valid UTF-8 become
// U+FFFD.
std::string path_text(const std::filesystem::path& path);
std::string lossy_utf8(std::string_view bytes);

}  // namespace vellarin
