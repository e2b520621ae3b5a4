#include "app/services/custom_sound.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/utf8.h"
#include "platform/file_io.h"
#include "platform/os_error.h"
#include "records/byte_array.h"
#include "records/record_io.h"
#include "records/sound_type.h"
#include "storage/guarded.h"
#include "storage/save_app_data.h"

namespace vellarin {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSizeMessage = "通知音は15 MB以内のファイルを選択してください";
constexpr const char* kTypeMessage =
    "対応している音声ファイル（MP3 / M4A / AAC / WAV / OGG / Opus / FLAC / "
    "MIDI）を選択してください";
constexpr const char* kBadNameMessage = "通知音のファイル名が正しくありません";

std::string with_cause(const char* sentence, int error) { return sentence + os_error_text(error); }

// Removes an entry that may be missing; false with errno set on any other
// failure.
bool remove_if_present(const fs::path& path) {
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace

std::string custom_sound_display_name(std::string_view file_name,
                                      std::string_view stored_file_name) {
  std::string_view name = last_path_component(file_name);
  std::size_t end = 0, count = 0;
  char32_t c;
  for (; end < name.size() && count < 120; ++count) {
    // Not text (the page only sends text): count the byte as one character.
    if (!next_utf8_scalar(name, end, c)) ++end;
  }
  std::string_view shown = name.substr(0, end);
  return std::string(is_blank(shown) ? stored_file_name : shown);
}

bool valid_stored_sound_name(std::string_view name) {
  return last_path_component(name) == name && name.find('\0') == std::string_view::npos &&
         valid_utf8(name) && name.size() >= 7 && name.starts_with("custom.");
}

Result<CustomNotificationSound> save_custom_sound(const fs::path& dir, std::string_view file_name,
                                                  std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > kCustomSoundMaxBytes) return fail(kSizeMessage);
  auto type = sound_mime_for_extension(file_name, bytes);
  if (!type) return fail(kTypeMessage);

  fs::path folder = dir / "notification-sounds";
  if (auto made = create_folders(folder); !made)
    return fail("通知音フォルダーを作成できません: " + made.error());

  std::string stored = "custom." + std::string(type->extension);
  fs::path current = folder / stored;
  fs::path temporary = folder / (stored + ".tmp");
  fs::path previous = folder / (stored + ".previous");

  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(with_cause("通知音を一時保存できません: ", errno));
  // Flushed before it takes the current name: otherwise a power cut after the
  // rename could leave an empty sound and no old one.
  Status written = write_all_and_sync(
      fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (::close(fd) != 0 && written) written = fail(last_os_error_text());
  if (!written) return fail("通知音を一時保存できません: " + written.error());

  if (!remove_if_present(previous))
    return fail(with_cause("以前の通知音バックアップを整理できません: ", errno));
  if (metadata_readable(current) && ::rename(current.c_str(), previous.c_str()) != 0)
    return fail(with_cause("以前の通知音を置き換えられません: ", errno));
  if (::rename(temporary.c_str(), current.c_str()) != 0) {
    int error = errno;
    if (metadata_readable(previous)) ::rename(previous.c_str(), current.c_str());
    ::unlink(temporary.c_str());
    return fail(with_cause("通知音を保存できません: ", error));
  }
  ::unlink(previous.c_str());
  // The new name on the disk; if this cannot be confirmed the sound is still
  // in place and readable, so the save stands.
  (void)sync_folder(folder);

  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return fail(with_cause("通知音フォルダーを確認できません: ", errno));
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == ".." || name == stored) continue;
    // A sound stored earlier under another extension; ".tmp" and
    // ".previous" names have another stem.
    if (fs::path(std::string(name)).stem() == "custom") ::unlink((folder / name).c_str());
  }
  ::closedir(listing);

  return CustomNotificationSound{custom_sound_display_name(file_name, stored), stored,
                                 std::string(type->mime_type), std::string(type->kind)};
}

void register_custom_sound_commands(Dispatcher& dispatcher) {
  // Both take the data folder's lock files, so they run on the pool.
  dispatcher.add(
      "save_custom_notification_sound", Runs::blocking,
      [](const std::string& file_name, const ByteArray& bytes) -> Answer {
        auto saved = guarded_save_custom_sound(file_name, bytes.bytes(), save_custom_sound);
        if (!saved) return fail(std::move(saved.error()));
        std::string out;
        write_compact(*saved, out);
        return out;
      },
      text_arg("fileName"), bytes_arg("bytes"));
  dispatcher.add(
      "load_custom_notification_sound", Runs::blocking,
      [](const std::string& stored_file_name) -> Answer {
        if (!valid_stored_sound_name(stored_file_name)) return fail(kBadNameMessage);
        auto sound = guarded_load_custom_sound(
            stored_file_name, [](std::string_view name, std::span<const std::uint8_t> bytes) {
              return sound_mime_for_extension(name, bytes).has_value();
            });
        if (!sound) return fail(std::move(sound.error()));
        std::string out;
        write_byte_array(
            std::span(reinterpret_cast<const std::uint8_t*>(sound->data()), sound->size()), out);
        return out;
      },
      text_arg("storedFileName"));
}

}  // namespace vellarin
