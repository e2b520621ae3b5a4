/*
 * Carries an inspected switch through to a rewritten storage-location record. The order is
 * location lock, both paths checked again, folder locks, snapshots compared, copy or adoption, a
 * load of the target, and last the record itself. A failure before that final write therefore
 * leaves the record naming the old folder. The locks are local objects that last until the
 * function returns, so the comparisons and the write happen under the same ones.
 */
#include "storage/switch/switch_apply.h"

#include <algorithm>
#include <vector>

#include "platform/paths.h"
#include "storage/atomic_writer.h"
#include "storage/data_location.h"
#include "storage/folder_inventory.h"
#include "storage/lock_file.h"
#include "storage/switch/switch_markers.h"

namespace vellarin {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFolderChanged =
    "確認後に保存先が変わりました。もう一度フォルダーを確認してください";

Result<SwitchMode> mode_named(const std::string& name) {
  if (name == "copyCurrent") return SwitchMode::copy_current;
  if (name == "useExisting") return SwitchMode::use_existing;
  return fail("unknown variant \"" + name + "\", expected \"copyCurrent\" or \"useExisting\"");
}

// The copy into an empty target, bracketed by the pending marker.
Status copy_current_into(const PendingStorageSwitch& pending) {
  // apply_storage_switch dereferences source_snapshot after a copy without testing it; this
  // refusal is what guarantees it is there.
  if (!pending.source_snapshot) return fail("元の予定データを利用できないためコピーできません");
  Result<bool> empty = scan_target_folder(pending.target_dir);
  if (!empty) return fail(empty.error());
  if (!*empty) {
    return fail("コピー先は空のフォルダーを指定してください。既存データは上書きしません");
  }
  // The marker goes in after the emptiness scan but before the first file, so a copy that stops
  // half-way leaves the folder marked as unfinished.
  if (Status marked = create_pending_marker(pending.target_dir); !marked) return marked;
  return copy_and_verify_files(pending.source_dir, pending.target_dir);
}

// Asks for the writer's pre-update copy only when the current file is a
// readable storage-location record, so a broken file never replaces a good
// backup companion.
bool location_file_readable(const fs::path& location_file) {
  return parse_storage_location_file(location_file).has_value();
}

}  // namespace

Result<SwitchMode> read_switch_mode(const nlohmann::json& value) {
  if (value.is_string()) return mode_named(value.get<std::string>());
  if (value.is_object()) {
    // The size is settled before begin() is dereferenced, so an empty object is refused here. An
    // object with the single key copyCurrent and the value null gives copy_current.
    if (value.size() != 1) return fail("expected an object with exactly one key");
    auto only = value.begin();
    if (!only.value().is_null())
      return fail("expected null as the value of \"" + only.key() + "\"");
    return mode_named(only.key());
  }
  return fail("expected \"copyCurrent\" or \"useExisting\"");
}

Result<DataWithDirectory> apply_storage_switch(const PendingStorageSwitch& pending, SwitchMode mode,
                                               bool target_read, const ReadAppData* known_target) {
  // Taken before the record is read and kept through its rewrite, so no other holder of this lock
  // can change the record in between.
  Result<LockFile> location_lock = acquire_data_lock(pending.location_file);
  if (!location_lock) return fail(location_lock.error());

  Result<fs::path> configured = read_storage_location(pending.default_dir, pending.location_file);
  if (!configured) return fail(configured.error());
  Result<fs::path> resolved_source = canonical_path(*configured);
  // A configured folder that cannot be resolved is compared by its configured path, the same
  // fallback the inspection used for source_dir. Such a source can still match, so it does not by
  // itself prevent adopting another folder.
  if (!same_path(resolved_source ? *resolved_source : *configured, pending.source_dir)) {
    return fail(kFolderChanged);
  }
  // The target has no such fallback: it must resolve, and to the same path the inspection
  // recorded.
  Result<fs::path> resolved_target = canonical_path(pending.target_dir);
  if (!resolved_target || !same_path(*resolved_target, pending.target_dir)) {
    return fail(kFolderChanged);
  }

  // The source is locked only when it has a snapshot; without one, nothing in it is compared or
  // copied.
  std::vector<fs::path> lock_list{pending.target_dir / "calendar-data.json"};
  if (pending.source_snapshot) lock_list.push_back(pending.source_dir / "calendar-data.json");
  // Sorting gives one lock order whatever the direction: a switch from A to B and one from B to A
  // both begin with the same folder.
  std::stable_sort(lock_list.begin(), lock_list.end(), path_less);
  Result<std::vector<LockFile>> folder_locks =
      lock_data_folders(dedup_folder_paths(std::move(lock_list)));
  if (!folder_locks) return fail(folder_locks.error());

  if (pending.source_snapshot) {
    Result<bool> source_same =
        data_snapshot_unchanged(pending.source_dir, *pending.source_snapshot);
    if (!source_same) return fail(source_same.error());
    if (!*source_same) {
      return fail(
          "確認後に元の予定が更新されました。元データを変更せず停止しました。もう一度確認してくださ"
          "い");
    }
  }
  Result<bool> target_same = data_snapshot_unchanged(pending.target_dir, pending.target_snapshot);
  if (!target_same) return fail(target_same.error());
  if (!*target_same) {
    return fail("確認後に選択先の予定が更新されました。上書きせず停止しました");
  }

  if (mode == SwitchMode::use_existing) {
    // Bytes the caller has read already give the same answer again.
    if (Result<AppData> data =
            target_read ? Result<AppData>() : parse_supported_app_data(pending.target_snapshot);
        !data) {
      return fail(data.error());
    }
  } else if (Status copied = copy_current_into(pending); !copied) {
    return fail(copied.error());
  }

  // Loading before the record changes keeps a folder that cannot be loaded from becoming the data
  // folder. The result is also what the caller gets back at the end.
  Result<DataWithDirectory> loaded = load_app_data_in_folder(pending.target_dir, known_target);
  if (!loaded) return fail(loaded.error());

  // The source is read once more after the copy. Only when it still equals the inspected snapshot
  // is the marker completed, so a change during the copy leaves the target marked as pending.
  if (mode == SwitchMode::copy_current) {
    Result<DataSnapshot> source_after = read_data_snapshot(pending.source_dir);
    if (!source_after) return fail(source_after.error());
    if (*source_after != *pending.source_snapshot) {
      return fail("コピー中に元の予定が更新されました。保存先の切替を停止しました");
    }
    if (Status completed = complete_pending_marker(pending.target_dir, pending.token); !completed) {
      return fail(completed.error());
    }
  }

  const StorageLocation location{.version = 1, .data_directory = pending.target_dir.native()};
  // The readability test is an argument, so it runs before the write begins and judges the old
  // record, not the new one.
  if (Status written = write_storage_location_file(pending.location_file, location,
                                                   location_file_readable(pending.location_file));
      !written) {
    return fail(written.error());
  }
  return loaded;
}

}  // namespace vellarin
