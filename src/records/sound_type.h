// The audio types a custom notification sound may have, recognised by the
// file name's extension together with the content's first bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vellarin {

struct SoundType {
  std::string_view extension;  // the extension the sound is stored under
  std::string_view mime_type;
  std::string_view kind;  // "audio" or "midi"
};

// The type of a file named `file_name` (a path: only its last component after
// "/" or "\" counts) holding `bytes`, or nothing when its extension is not an
// accepted one (compared after ASCII lower-casing) or the content does not
// begin as that type's files do. A name without a dot, with its only dot
// first, or ending in a dot has no extension.
std::optional<SoundType> sound_mime_for_extension(std::string_view file_name,
                                                  std::span<const std::uint8_t> bytes);

// The last component of a path written with "/" or "\" separators.
std::string_view last_path_component(std::string_view path);

}  // namespace vellarin
