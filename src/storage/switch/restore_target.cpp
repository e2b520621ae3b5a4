/*
 * Checks the folder a restore is to fill and, once it holds the restored data, makes it the data
 * folder. Both steps begin with inspect_storage_target, so paths are resolved and nested folders
 * refused in the same way each time. The source folder resolved by the first step has the form the
 * second compares with expected_source. The second step hands its own fresh inspection to
 * apply_storage_switch, which does the writing.
 */
#include "storage/switch/restore_target.h"

#include "platform/paths.h"
#include "storage/switch/switch_apply.h"
#include "storage/switch/switch_inspect.h"
#include "storage/switch/switch_snapshot.h"

namespace vellarin {

Result<RestoreTarget> validate_restore_target(const std::filesystem::path& default_dir,
                                              const std::filesystem::path& location_file,
                                              const std::string& target_text) {
  // SourceSnapshot::none leaves the current folder's files unread, because only the two resolved
  // paths are kept from this inspection.
  Result<PendingStorageSwitch> inspected =
      inspect_storage_target(default_dir, location_file, target_text, SourceSnapshot::none);
  if (!inspected) return fail(inspected.error());
  // The inspection also accepts a folder that holds usable data, so emptiness needs a test of its
  // own.
  Result<bool> empty = scan_target_folder(inspected->target_dir);
  if (!empty) return fail(empty.error());
  if (!*empty) return fail("復元先には空のフォルダーを指定してください");
  return RestoreTarget{inspected->target_dir, inspected->source_dir};
}

Result<DataWithDirectory> switch_to_restored_folder(const std::filesystem::path& default_dir,
                                                    const std::filesystem::path& location_file,
                                                    const std::filesystem::path& target_dir,
                                                    const std::filesystem::path& expected_source,
                                                    const AppData& expected,
                                                    const ReadAppData* restored_file) {
  // The current folder only has to stay as it is until the switch: whether
  // its data is usable does not matter to a switch that leaves it alone.
  std::optional<AppData> read_by_inspection;
  Result<PendingStorageSwitch> inspected =
      inspect_storage_target(default_dir, location_file, target_dir.native(), SourceSnapshot::read,
                             &read_by_inspection, restored_file);
  if (!inspected) return fail(inspected.error());
  if (!same_path(inspected->source_dir, expected_source)) {
    return fail("復元中に保存先が変わりました。復元したデータは残し、切替を停止しました");
  }
  // The inspection fills read_by_inspection only for a target that is not empty. For an empty one
  // the snapshot is parsed here, which fails when no candidate is readable.
  Result<AppData> restored = read_by_inspection
                                 ? Result<AppData>(std::move(*read_by_inspection))
                                 : parse_supported_app_data(inspected->target_snapshot);
  if (!restored) return fail(restored.error());
  // Equal records make equal values; only unequal ones need the values.
  if (!(*restored == expected) && app_data_to_value(*restored) != app_data_to_value(expected)) {
    return fail("復元直後に保存先の内容が変更されました。データを保全し、切替を停止しました");
  }
  // Passing true skips another parse: the snapshot was parsed above, and the switch stops if the
  // folder no longer matches it.
  return apply_storage_switch(*inspected, SwitchMode::use_existing, true, restored_file);
}

}  // namespace vellarin
