#include "storage/guarded.h"

#include "platform/file_io.h"
#include "platform/paths.h"
#include "storage/data_location.h"

namespace vellarin {

Result<GuardedFrame> enter_guarded_frame() {
  auto settings = locate_storage_settings();
  if (!settings) return fail(std::move(settings.error()));
  GuardedFrame frame;
  auto location_lock = acquire_data_lock(settings->location_file);
  if (!location_lock) return fail(std::move(location_lock.error()));
  frame.location_lock = std::move(*location_lock);
  auto dir = verify_configured_data_dir(settings->default_dir, settings->location_file);
  if (!dir) return fail(std::move(dir.error()));
  auto data_lock = acquire_data_lock(*dir / "calendar-data.json");
  if (!data_lock) return fail(std::move(data_lock.error()));
  frame.data_lock = std::move(*data_lock);
  auto canonical = canonical_path(*dir);
  if (!canonical) return fail("保存先を確認できません: " + canonical.error());
  frame.canonical_dir = std::move(*canonical);
  return frame;
}

Result<std::string> guarded_load_custom_sound(std::string_view stored_file_name,
                                              const SoundRecogniser& recognised) {
  return run_guarded([&](const std::filesystem::path& dir) -> Result<std::string> {
    // The data folder may be a synchronised one holding anything under this
    // name: only a regular file of a size a sound can have is read, so a
    // huge file is never read whole and a pipe or device never blocks.
    auto bytes = read_regular_file(dir / "notification-sounds" / stored_file_name,
                                   kCustomSoundMaxBytes);
    if (!bytes) return fail("通知音を読み込めません: " + bytes.error());
    if (!*bytes) return fail("保存されている通知音の形式を確認できません");
    std::span<const std::uint8_t> sound(reinterpret_cast<const std::uint8_t*>((*bytes)->data()),
                                        (*bytes)->size());
    if (!recognised(stored_file_name, sound))
      return fail("保存されている通知音の形式を確認できません");
    return std::move(**bytes);
  });
}

}  // namespace vellarin
