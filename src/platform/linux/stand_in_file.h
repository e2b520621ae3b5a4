// A JSON document that stands in for a system store: every change is one
// read-modify-write under an exclusive flock of "<file>.lock", and the new
// document replaces the old one atomically (flushed temporary file, rename,
// flushed folder), so readers never see half a document.
#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "base/result.h"

namespace vellarin {

// The document, or an empty object when there is no file yet.
Result<nlohmann::ordered_json> read_stand_in(const std::filesystem::path& file);

// Runs `change` on the document under the lock; when it answers true the
// document is written back.
Status change_stand_in(const std::filesystem::path& file,
                       const std::function<Result<bool>(nlohmann::ordered_json&)>& change);

// Writes `text` to `file` through a flushed temporary file and a rename.
Status replace_file_atomically(const std::filesystem::path& file, std::string_view text);

}  // namespace vellarin
