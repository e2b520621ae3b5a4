/*
 * Runs the folder dialog and carries a switch from preview to apply through one process-wide slot.
 * A preview stores its inspection there and returns the token; apply takes the inspection out and
 * continues only if the caller's token matches. Both take the storage mutex first and the slot's
 * mutex inside it, and new code must keep that order to avoid a deadlock.
 */
#include "storage/switch/switch_commands.h"

#include <system_error>
#include <thread>
#include <utility>

#include "storage/data_location.h"
#include "storage/storage_lock.h"

namespace vellarin {
namespace {

// The one pending switch of the process. Its mutex is only taken while the
// storage mutex is held.
struct PendingSlot {
  PoisonableMutex mutex;
  std::optional<PendingStorageSwitch> pending;
};

PendingSlot& pending_slot() {
  static PendingSlot slot;
  return slot;
}

}  // namespace

Result<std::optional<std::string>> choose_storage_directory(FolderDialog& dialog,
                                                            NativeWindowHandle owner) {
  std::optional<FolderChoice> choice;
  bool ended_abnormally = false;
  try {
    std::thread picker([&] {
      // An exception leaving a thread function ends the process, so it is caught here and passed
      // on as a flag.
      try {
        choice = dialog.pick_folder(owner);
      } catch (...) {
        ended_abnormally = true;
      }
    });
    // After join() the picker's writes to choice and ended_abnormally are visible to this thread.
    picker.join();
  } catch (const std::system_error& error) {
    return fail(error.what());
  }
  if (ended_abnormally || !choice) return fail("フォルダー選択を終了できませんでした");
  return std::move(*choice);
}

Result<StorageSwitchPreview> preview_storage_directory(const std::string& directory) {
  return with_storage_mutex(kPreviewStorageUnavailable, [&]() -> Result<StorageSwitchPreview> {
    Result<StorageSettings> settings = locate_storage_settings();
    if (!settings) return fail(settings.error());
    Result<PendingStorageSwitch> pending =
        inspect_storage_target(settings->default_dir, settings->location_file, directory);
    if (!pending) return fail(pending.error());
    // Built before the inspection is moved into the slot, which would leave nothing here to count.
    StorageSwitchPreview preview = build_storage_preview(*pending);

    PendingSlot& slot = pending_slot();
    auto slot_guard = slot.mutex.lock("確認内容を保持できません");
    if (!slot_guard) return fail(slot_guard.error());
    slot.pending = std::move(*pending);
    return preview;
  });
}

Result<DataWithDirectory> apply_storage_directory(const std::string& token, SwitchMode mode) {
  return with_storage_mutex(kApplyStorageUnavailable, [&]() -> Result<DataWithDirectory> {
    std::optional<PendingStorageSwitch> pending;
    {
      PendingSlot& slot = pending_slot();
      auto slot_guard = slot.mutex.lock("確認内容を参照できません");
      if (!slot_guard) return fail(slot_guard.error());
      // The slot is emptied before the token is compared, so a wrong token or a failed switch uses
      // up the preview too, and the next apply needs a new one.
      pending = std::exchange(slot.pending, std::nullopt);
    }
    if (!pending) return fail("もう一度保存先を確認してください");
    if (token != pending->token) {
      return fail("確認内容が変わりました。もう一度保存先を確認してください");
    }
    return apply_storage_switch(*pending, mode);
  });
}

}  // namespace vellarin
