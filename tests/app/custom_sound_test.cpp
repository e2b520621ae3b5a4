// Custom reminder sounds: the store on real folders, and both commands through
// the command-line transport.
#include "app/services/custom_sound.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <set>

#include "common/program.h"
#include "records/sound_type.h"
#include "storage/guarded.h"
#include "storage/support/storage_sandbox.h"

namespace vellarin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_text;
using testing::run_program;
using testing::StorageSandbox;
using testing::TempDir;
using testing::write_text;

const std::string kInvoke = VELLARIN_INVOKE_BIN;
// The messages are compared whole below, so a change of wording in the store has to be repeated
// here.
const std::string kSize = "通知音は15 MB以内のファイルを選択してください";
const std::string kType =
    "対応している音声ファイル（MP3 / M4A / AAC / WAV / OGG / Opus / FLAC / "
    "MIDI）を選択してください";
const std::string kBadName = "通知音のファイル名が正しくありません";
const std::string kStoredType = "保存されている通知音の形式を確認できません";

// Builds a file from its leading bytes and pads it with 0x55 up to `size`. A size at or below the
// length of the head, such as the default 0, leaves the head as it is: sound("ID3", 10) is three
// bytes and seven of padding.
std::vector<std::uint8_t> sound(std::string head, std::size_t size = 0) {
  std::vector<std::uint8_t> out(head.begin(), head.end());
  if (size > out.size()) out.resize(size, 0x55);
  return out;
}
// The length is given because the text holds four zero bytes. Without it the string would end
// after "RIFF"; with it all 4 + 4 + 8 = 16 bytes are kept.
const std::string kWav("RIFF\0\0\0\0WAVEfmt ", 16);

// A set makes the comparison independent of the order in which the folder is read, and a whole
// listing also shows files that should not be there.
std::set<std::string> listing(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename());
  return names;
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(CustomSound, StoresOneSoundAndReplacesTheOneBefore) {
  TempDir dir;
  fs::path folder = dir.path() / "notification-sounds";
  auto wav = sound(kWav, 100);
  // The display name is the part after the last backslash, with its case kept, while the extension
  // is matched without regard to case and gives the stored name in lower case.
  auto first = save_custom_sound(dir.path(), "C:\\Users\\u\\Alarm.WAV", wav);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, (CustomNotificationSound{"Alarm.WAV", "custom.wav", "audio/wav", "audio"}));
  EXPECT_EQ(read_text(folder / "custom.wav"), text_of(wav));

  // The same type again: the first is moved aside, then its copy removed.
  auto wav2 = sound(kWav, 50);
  ASSERT_TRUE(save_custom_sound(dir.path(), "b.wav", wav2));
  EXPECT_EQ(listing(folder), std::set<std::string>{"custom.wav"});
  EXPECT_EQ(read_text(folder / "custom.wav"), text_of(wav2));

  // Another type: only the new one is left, leftovers of other saves go too,
  // and files of other names stay.
  write_text(folder / "custom", "x");
  // The match on leftovers is narrow: "custom" without an extension is removed, but a capital
  // letter or a second suffix after the type is enough for a file to stay.
  write_text(folder / "Custom.ogg", "x");
  write_text(folder / "custom.flac.previous", "x");
  auto mp3 = save_custom_sound(dir.path(), "song.mp3", sound("ID3", 10));
  ASSERT_TRUE(mp3) << mp3.error();
  EXPECT_EQ(listing(folder),
            (std::set<std::string>{"custom.mp3", "Custom.ogg", "custom.flac.previous"}));
}

TEST(CustomSound, RefusesBeforeTouchingAnything) {
  TempDir dir;
  // An empty sound gets the size message, like one a byte too long. The next three have WAV bytes
  // but no usable extension: nothing before the dot, no dot, nothing after it. The two MP3 names
  // fail on their bytes, and the last name has full-width letters, which do not count as "wav".
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string message;
  } cases[] = {
      {"a.wav", {}, kSize},
      {"a.wav", sound(kWav, kCustomSoundMaxBytes + 1), kSize},
      {".wav", sound(kWav), kType},
      {"wav", sound(kWav), kType},
      {"sound.", sound(kWav), kType},
      {"song.mp3", sound("\xFF"), kType},
      {"song.mp3", sound("ABC"), kType},
      {"x.ＷＡＶ", sound(kWav), kType},
  };
  for (const auto& c : cases) {
    auto saved = save_custom_sound(dir.path(), c.name, c.bytes);
    ASSERT_FALSE(saved) << c.name;
    EXPECT_EQ(saved.error(), c.message) << c.name;
  }
  // Not even the folder is made for a refused sound, so the checks have to come before any work on
  // disk.
  EXPECT_FALSE(fs::exists(dir.path() / "notification-sounds"));

  // The largest sound there is passes.
  auto largest = save_custom_sound(dir.path(), "big.wav", sound(kWav, kCustomSoundMaxBytes));
  ASSERT_TRUE(largest) << largest.error();
  EXPECT_EQ(fs::file_size(dir.path() / "notification-sounds" / "custom.wav"), kCustomSoundMaxBytes);
}

TEST(CustomSound, StoredNamesAndShownNames) {
  // Several extensions share one stored name: mp4 is kept as m4a, opus as ogg and midi as mid.
  struct Stored {
    std::string name;
    const char* stored;
    const char* kind;
  } types[] = {{"x.mp4", "custom.m4a", "audio"},
               {"x.opus", "custom.ogg", "audio"},
               {"x.midi", "custom.mid", "midi"}};
  // The MP4 head is written as two literals because "f" is a hex digit and would otherwise be read
  // as part of "\x20". The length 8 keeps its leading zero bytes.
  std::map<std::string, std::string> heads = {{"x.mp4", std::string("\0\0\0\x20"
                                                                    "ftyp",
                                                                    8)},
                                              {"x.opus", "OggS"},
                                              {"x.midi", "MThd"}};
  for (const auto& t : types) {
    TempDir dir;
    auto saved = save_custom_sound(dir.path(), t.name, sound(heads[t.name]));
    ASSERT_TRUE(saved) << t.name;
    EXPECT_EQ(saved->storedFileName, t.stored);
    EXPECT_EQ(saved->kind, t.kind);
  }

  std::string long_name;
  // Characters of one and three bytes alternate, so the limit of 120 must count characters: the
  // expected name is 60 + 180 = 240 bytes long.
  for (int i = 0; i < 150; ++i) long_name += i % 2 ? "音" : "a";  // 150 characters
  std::string first120;
  for (int i = 0; i < 120; ++i) first120 += i % 2 ? "音" : "a";
  // Both kinds of slash separate folders, and an empty or blank result falls back to the stored
  // name. The name is cut before it is tested for blanks: 125 spaces and ".mp3" become 120 spaces,
  // hence "custom.mp3". Blanks around other text are not trimmed.
  struct Shown {
    std::string file_name, shown;
  } names[] = {
      {"dir/sub\\Alarm.WAV", "Alarm.WAV"},
      {long_name + ".mp3", first120},
      {std::string(125, ' ') + ".mp3", "custom.mp3"},
      {"\xE3\x80\x80\t.mp3", "\xE3\x80\x80\t.mp3"},  // ".mp3" is not white space
      {"\xE3\x80\x80\xE3\x80\x80", "custom.mp3"},    // U+3000 is
      {"a/", "custom.mp3"},
      {"😀.mp3", "😀.mp3"},
  };
  for (const auto& n : names)
    EXPECT_EQ(custom_sound_display_name(n.file_name, "custom.mp3"), n.shown) << n.file_name;
}

TEST(CustomSound, StoredNameCheck) {
  // Only the shape of the name is checked here, so "custom." and "custom.txt" pass. Whether the
  // type is a known one is decided when the sound is loaded.
  for (std::string ok : {"custom.wav", "custom.", "custom.txt"})
    EXPECT_TRUE(valid_stored_sound_name(ok)) << ok;
  // The length 12 carries the zero byte and the "x" after it into the string; a plain literal
  // would end at "custom.wav", which is a good name.
  for (std::string bad :
       {std::string("..\\custom.wav"), std::string("../custom.wav"), std::string("custom"),
        std::string("sound.wav"), std::string("custom.wav\0x", 12), std::string("custom.\xFF"),
        std::string("Custom.wav")})
    EXPECT_FALSE(valid_stored_sound_name(bad)) << bad;
}

// Each invoke runs the program anew, so a save and a later load share nothing but the files in the
// sandbox.
class SoundCommands : public ::testing::Test {
 protected:
  fs::path folder() const { return sandbox_.default_dir() / "notification-sounds"; }
  testing::Ran invoke(const std::string& command, const json& args) {
    return run_program(kInvoke, {command, args.dump()});
  }
  StorageSandbox sandbox_;
};

TEST_F(SoundCommands, SaveThenLoadTheSameBytes) {
  std::vector<std::uint8_t> bytes = sound(kWav, 300);
  // The bytes after the header count up and wrap at 256. Positions 16 to 299 thereby cover every
  // byte value, including zero.
  for (std::size_t i = 16; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  auto saved =
      invoke("save_custom_notification_sound", {{"fileName", "Alarm.WAV"}, {"bytes", bytes}});
  ASSERT_EQ(saved.code, 0) << saved.out;
  EXPECT_EQ(saved.out,
            "{\"displayName\":\"Alarm.WAV\",\"storedFileName\":\"custom.wav\",\"mimeType\":"
            "\"audio/wav\",\"kind\":\"audio\"}\n");
  auto loaded = invoke("load_custom_notification_sound", {{"storedFileName", "custom.wav"}});
  ASSERT_EQ(loaded.code, 0) << loaded.out;
  EXPECT_EQ(loaded.out, json(bytes).dump() + "\n");

  // The argument is read from its text: spaces, "-0" and a refused float.
  auto spaced =
      run_program(kInvoke, {"save_custom_notification_sound",
                            "{\"fileName\":\"x.mid\",\"bytes\":[ 77 ,84,104 , 100,-0 ]}"});
  EXPECT_EQ(spaced.code, 0) << spaced.out;
  EXPECT_EQ(read_text(folder() / "custom.mid"), std::string("MThd\0", 5));
  // The values 1.0 and 1e2 are whole numbers but are refused for how they are written; 256 and -1
  // are out of range, and 01 is not JSON. Each refusal exits with 1 and prints its message as a
  // JSON string, hence the leading quote.
  for (std::string bad : {"[77,84,104,100,1.0]", "[77,84,104,100,1e2]", "[256]", "[-1]", "[01]"}) {
    auto refused = run_program(kInvoke, {"save_custom_notification_sound",
                                         "{\"fileName\":\"y.mid\",\"bytes\":" + bad + "}"});
    EXPECT_EQ(refused.code, 1) << bad;
    EXPECT_TRUE(refused.out.starts_with("\"save_custom_notification_sound: ")) << refused.out;
  }
  EXPECT_FALSE(fs::exists(folder() / "custom.mid.tmp"));
}

TEST_F(SoundCommands, LoadRefusesWhatIsNotAStoredSound) {
  write_text(folder() / "custom.txt", kWav);
  // The name and type are good here but the file holds only "RIFF", so the bytes are checked again
  // on loading and not only when saved.
  write_text(folder() / "custom.wav", "RIFF");
  // Reads the output as a JSON string, so it only suits refusals: a loaded sound is a list, and
  // get would throw.
  auto answer = [&](const std::string& name) {
    auto r = invoke("load_custom_notification_sound", {{"storedFileName", name}});
    return json::parse(r.out).get<std::string>();
  };
  EXPECT_EQ(answer("custom.txt"), kStoredType);
  EXPECT_EQ(answer("custom.wav"), kStoredType);
  EXPECT_EQ(answer("custom.ogg"), "通知音を読み込めません: No such file or directory");

  // A bad name is refused before the data folder is even locked.
  fs::remove(sandbox_.default_dir() / "calendar-data.lock");
  fs::remove(sandbox_.local_state() / "Vellarin" / "storage-location.lock");
  EXPECT_EQ(answer("..\\custom.wav"), kBadName);
  EXPECT_EQ(answer(std::string("custom.wav\0", 11)), kBadName);
  EXPECT_FALSE(fs::exists(sandbox_.default_dir() / "calendar-data.lock"));

  // Only a regular file of a sound's size is read: a pipe must not block, a
  // file over 15 MiB is not read whole.
  ASSERT_EQ(::mkfifo((folder() / "custom.ogg").c_str(), 0600), 0);
  EXPECT_EQ(answer("custom.ogg"), kStoredType);
  {
    std::ofstream big(folder() / "custom.mp3", std::ios::binary);
    big << "ID3";
  }
  // Growing the file fills it with zero bytes, so it still starts with "ID3" and only its size can
  // be the reason for refusal. Cut back by one byte, to the limit itself, it loads.
  fs::resize_file(folder() / "custom.mp3", kCustomSoundMaxBytes + 1);
  EXPECT_EQ(answer("custom.mp3"), kStoredType);
  fs::resize_file(folder() / "custom.mp3", kCustomSoundMaxBytes);
  auto largest = invoke("load_custom_notification_sound", {{"storedFileName", "custom.mp3"}});
  EXPECT_EQ(largest.code, 0);
  // "[73,68,51" then ",0" for each zero byte, "]" and the line end.
  EXPECT_EQ(largest.out.size(), 9 + (kCustomSoundMaxBytes - 3) * 2 + 2);
}

}  // namespace
}  // namespace vellarin
