// The frame around every guarded storage access: locate the data folder, lock
// the storage-location file, verify the configured folder, lock its
// "calendar-data.lock", resolve its canonical path, run the body, then release
// the two locks in reverse order whatever the outcome. A body's message is
// answered unchanged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"
#include "storage/lock_file.h"

namespace vellarin {

// The locks held while a body runs. Members are destroyed in reverse order,
// so the data folder's lock goes first.
struct GuardedFrame {
  LockFile location_lock;
  LockFile data_lock;
  std::filesystem::path canonical_dir;
};

Result<GuardedFrame> enter_guarded_frame();

// Runs `body(canonical_dir)`, which returns a Result, inside the frame.
template <class Body>
auto run_guarded(Body&& body) -> std::invoke_result_t<Body, const std::filesystem::path&> {
  auto frame = enter_guarded_frame();
  if (!frame) return std::unexpected(std::move(frame.error()));
  return std::forward<Body>(body)(std::as_const(frame->canonical_dir));
}

// Instances whose bodies live with their features: each passes its own
// arguments and the canonical folder to the body it is given.
template <class WriteBackupZip>
auto guarded_export_backup(const std::filesystem::path& destination,
                           WriteBackupZip&& write_backup_zip) {
  return run_guarded(
      [&](const std::filesystem::path& dir) { return write_backup_zip(dir, destination); });
}

template <class Settings, class RunAutoBackup>
auto guarded_run_auto_backup(const Settings& settings, RunAutoBackup&& run_auto_backup) {
  return run_guarded(
      [&](const std::filesystem::path& dir) { return run_auto_backup(dir, settings); });
}

template <class SyncAllAccounts>
auto guarded_google_sync(SyncAllAccounts&& sync_all_accounts) {
  return run_guarded([&](const std::filesystem::path& dir) { return sync_all_accounts(dir); });
}

template <class SaveCustomSound>
auto guarded_save_custom_sound(std::string_view file_name, std::span<const std::uint8_t> bytes,
                               SaveCustomSound&& save_custom_sound) {
  return run_guarded(
      [&](const std::filesystem::path& dir) { return save_custom_sound(dir, file_name, bytes); });
}

// Says whether bytes are a sound of a type the name's extension allows.
using SoundRecogniser =
    std::function<bool(std::string_view file_name, std::span<const std::uint8_t> bytes)>;

// The largest custom sound there is: 15 MiB.
inline constexpr std::size_t kCustomSoundMaxBytes = 15'728'640;

// Reads "notification-sounds/<stored_file_name>" of the data folder; the
// caller has checked that the name is a bare "custom.*" file name. Only a
// regular file of at most kCustomSoundMaxBytes is read.
Result<std::string> guarded_load_custom_sound(std::string_view stored_file_name,
                                              const SoundRecogniser& recognised);

}  // namespace vellarin
