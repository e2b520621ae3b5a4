// Copies of the data file kept beside it before it is rewritten (before an
// ID repair, before a migration). A copy exists under its final name only
// once it is complete: it is written under a temporary name, flushed, and then
// renamed without replacing, so an interrupted attempt can never stand in for
// the data it was to keep.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vellarin {

enum class CopyOutcome { created, exists, cannot_create, cannot_complete };

// `description` receives the system's description of a failure.
CopyOutcome create_complete_copy(const std::filesystem::path& copy, std::string_view bytes,
                                 std::string& description);

}  // namespace vellarin
