/*
 * Decides which audio type a sound file has, accepting it only when its extension and its leading
 * bytes agree. The lookup cuts the name down to its last component, lower-cases the extension and
 * finds its row in a constant table; that row gives the byte check to run and the type to return.
 * Nothing is kept between calls.
 */
#include "records/sound_type.h"

#include <string>

namespace vellarin {

namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix,
                 std::size_t at = 0) {
  // Content too short to hold the prefix is a mismatch, which also keeps the loop inside the span.
  if (bytes.size() < at + prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (bytes[at + i] != static_cast<std::uint8_t>(prefix[i])) return false;
  return true;
}

bool wav(std::span<const std::uint8_t> b) { return starts_with(b, "RIFF") && starts_with(b, "WAVE", 8); }
// Accepts an ID3 tag or a frame header whose first eleven bits are set: FF FB passes, FF 1B does
// not.
bool mp3(std::span<const std::uint8_t> b) {
  return starts_with(b, "ID3") || (b.size() >= 2 && b[0] == 0xFF && b[1] >= 0xE0);
}
// The four bytes before "ftyp" hold the box's size, so they are skipped.
bool mp4(std::span<const std::uint8_t> b) { return starts_with(b, "ftyp", 4); }
bool aac(std::span<const std::uint8_t> b) {
  // The mask ignores bits 0 and 3: FF F1 and FF F9 pass, FF FB does not.
  return b.size() >= 2 && b[0] == 0xFF && (b[1] & 0xF6) == 0xF0;
}
bool ogg(std::span<const std::uint8_t> b) { return starts_with(b, "OggS"); }
bool flac(std::span<const std::uint8_t> b) { return starts_with(b, "fLaC"); }
bool midi(std::span<const std::uint8_t> b) { return starts_with(b, "MThd"); }

struct Entry {
  std::string_view extension;
  bool (*signature)(std::span<const std::uint8_t>);
  SoundType type;
};

// Extensions must be unique and lower case here. Aliases share a type, so an "opus" file is stored
// as "ogg".
constexpr Entry kSoundTypes[] = {
    {"wav", wav, {"wav", "audio/wav", "audio"}},
    {"mp3", mp3, {"mp3", "audio/mpeg", "audio"}},
    {"m4a", mp4, {"m4a", "audio/mp4", "audio"}},
    {"mp4", mp4, {"m4a", "audio/mp4", "audio"}},
    {"aac", aac, {"aac", "audio/aac", "audio"}},
    {"ogg", ogg, {"ogg", "audio/ogg", "audio"}},
    {"oga", ogg, {"ogg", "audio/ogg", "audio"}},
    {"opus", ogg, {"ogg", "audio/ogg", "audio"}},
    {"flac", flac, {"flac", "audio/flac", "audio"}},
    {"mid", midi, {"mid", "audio/midi", "midi"}},
    {"midi", midi, {"mid", "audio/midi", "midi"}},
};

}  // namespace

std::string_view last_path_component(std::string_view path) {
  auto cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::optional<SoundType> sound_mime_for_extension(std::string_view file_name,
                                                  std::span<const std::uint8_t> bytes) {
  std::string_view name = last_path_component(file_name);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  std::string extension(name.substr(dot + 1));
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const Entry& entry : kSoundTypes)
    if (entry.extension == extension) {
      // The extension picks the one check that counts; MP3 content named "a.wav" gives nothing
      // rather than being tried against other rows.
      if (!entry.signature(bytes)) return std::nullopt;
      return entry.type;
    }
  return std::nullopt;
}

}  // namespace vellarin
