/*
 * Checks that a sound file is accepted only when its name's extension and its leading bytes agree.
 * Each table row is turned into bytes, passed to sound_mime_for_extension, and either must be
 * refused or must match in extension, MIME type and kind. The extension that comes back can differ
 * from the one in the name: x.opus and x.oga both give ogg.
 */
#include "records/sound_type.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;

namespace vellarin {
namespace {

// Copies by the string's length, so zero bytes survive, and "\xFF" becomes 255 even where char is
// signed.
std::vector<std::uint8_t> bytes_of(std::string text) { return {text.begin(), text.end()}; }

TEST(SoundType, ExtensionAndSignatureTogether) {
  struct Case {
    std::string name;
    // Literals with zero bytes need the s suffix; without it "RIFF\0..." would end after four
    // characters. "\x20" is split from "ftyp" because f is a hex digit and would join the escape.
    std::string content;
    const char* stored;  // nullptr: refused
    const char* mime = "";
    const char* kind = "audio";
  } cases[] = {
      {"Alarm.WAV", "RIFF\0\0\0\0WAVEfmt "s, "wav", "audio/wav"},
      {"a.wav", "RIFF\0\0\0\0WAVE"s, "wav", "audio/wav"},
      {"a.wav", "RIFF\0\0\0\0WAV"s, nullptr},    // 11 bytes
      {"a.wav", "RIFX\0\0\0\0WAVE"s, nullptr},
      {"song.mp3", "ID3", "mp3", "audio/mpeg"},
      {"song.mp3", "\xFF\xE0", "mp3", "audio/mpeg"},
      {"song.mp3", "\xFF\xDF", nullptr},
      {"song.mp3", "\xFF", nullptr},             // one byte
      {"song.mp3", "id3", nullptr},              // signatures are case-sensitive
      {"x.mp4", "\0\0\0\x20" "ftypM4A "s, "m4a", "audio/mp4"},
      {"x.M4a", "\0\0\0\x20" "ftyp"s, "m4a", "audio/mp4"},
      {"x.m4a", "\0\0\0\x20" "fty"s, nullptr},
      {"x.aac", "\xFF\xF1", "aac", "audio/aac"},
      {"x.aac", "\xFF\xF9", "aac", "audio/aac"},  // the mask ignores bits 0 and 3
      {"x.aac", "\xFF\xF2", nullptr},
      {"x.opus", "OggS", "ogg", "audio/ogg"},
      {"x.oga", "OggS", "ogg", "audio/ogg"},
      {"x.flac", "fLaC", "flac", "audio/flac"},
      {"x.midi", "MThd", "mid", "audio/midi", "midi"},
      {"dir.wav/x.mid", "MThd", "mid", "audio/midi", "midi"},
      {"C:\\Music\\x.mid", "MThd", "mid", "audio/midi", "midi"},
      {"x.mid\\y", "MThd", nullptr},             // "\" separates like "/"
      {".wav", "RIFF\0\0\0\0WAVE"s, nullptr},
      {"wav", "RIFF\0\0\0\0WAVE"s, nullptr},
      {"sound.", "RIFF\0\0\0\0WAVE"s, nullptr},
      {"x.ＷＡＶ", "RIFF\0\0\0\0WAVE"s, nullptr}, // only ASCII letters are lower-cased
      {"x.txt", "RIFF\0\0\0\0WAVE"s, nullptr},
      {"x.wav", "", nullptr},
  };
  for (const auto& c : cases) {
    auto content = bytes_of(c.content);
    auto type = sound_mime_for_extension(c.name, content);
    if (c.stored == nullptr) {
      EXPECT_FALSE(type) << c.name;
      continue;
    }
    // Must stop the test on a refusal, as the checks below dereference the result.
    ASSERT_TRUE(type) << c.name;
    EXPECT_EQ(type->extension, c.stored) << c.name;
    EXPECT_EQ(type->mime_type, c.mime) << c.name;
    EXPECT_EQ(type->kind, c.kind) << c.name;
  }
}

}  // namespace
}  // namespace vellarin
