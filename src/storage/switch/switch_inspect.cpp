/*
 * Examines a proposed data folder against the current one and records what it saw, so that a later
 * switch can tell whether anything changed. inspect_storage_target resolves both paths, refuses
 * equal or nested folders, and returns the paths, the snapshots and a fresh token as a
 * PendingStorageSwitch. parse_supported_app_data decides whether a snapshot holds usable data,
 * both here and for the code that applies the switch. The preview functions reduce the result to
 * paths and event counts and write them as JSON.
 */
#include "storage/switch/switch_inspect.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "platform/nanoseconds.h"
#include "platform/paths.h"
#include "storage/data_location.h"
#include "storage/lock_file.h"

namespace vellarin {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNoUsableData =
    "利用できる予定データが見つかりません。既存ポータブル版はdataフォルダーを指定してください";

// stat follows symbolic links, so a link to a folder counts as a folder. Any failure of stat
// counts as not a folder.
bool is_existing_directory(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The current folder's snapshot, or nothing when it cannot be read cleanly
// (or, when `usable`, holds no data this version can use). `lock` keeps the
// folder's lock until the inspection ends.
std::optional<DataSnapshot> snapshot_source(const fs::path& source, LockFile& lock, bool usable) {
  // Each refusal in this function gives nullopt, not an error, so an unusable current folder does
  // not stop the inspection. It only leaves the switch without a source snapshot, which rules out
  // copying.
  if (!is_existing_directory(source)) return std::nullopt;
  Result<LockFile> taken = acquire_data_lock(source / "calendar-data.json");
  if (!taken) return std::nullopt;
  // Handed to the caller's variable before the remaining checks, so the folder stays locked even
  // when one of them gives nullopt.
  lock = std::move(*taken);
  if (!check_pending_copy_marker(source)) return std::nullopt;
  Result<DataSnapshot> snapshot = read_data_snapshot(source);
  if (!snapshot || (usable && !parse_supported_app_data(*snapshot))) return std::nullopt;
  return std::move(*snapshot);
}

// No value means no snapshot or no usable data, while 0 means a readable document without events.
// The JSON keeps them apart as null and 0.
std::optional<std::size_t> event_count(const std::optional<DataSnapshot>& snapshot) {
  if (!snapshot) return std::nullopt;
  Result<AppData> data = parse_supported_app_data(*snapshot);
  if (!data) return std::nullopt;
  return data->events.size();
}

}  // namespace

std::string make_switch_token() {
  return std::to_string(::getpid()) + "-" + nanoseconds_now_text();
}

Result<AppData> parse_supported_app_data(const DataSnapshot& snapshot, const ReadAppData* known) {
  for (const DataCandidate& candidate : snapshot) {
    // When the bytes equal those the caller has already parsed, the known data is copied and the
    // parse is skipped.
    Result<AppData> data = known && candidate.content == known->bytes
                               ? Result<AppData>(known->data)
                               : app_data_from_json(candidate.content);
    // An unreadable candidate gives way to the next, but a readable one with a version outside 1
    // to 5 ends the search. If the first is broken and the second has version 6, the answer is the
    // unsupported-format message and a third is not tried.
    if (!data) continue;
    if (data->version < 1 || data->version > 5) {
      return fail("この予定データの保存形式には対応していません");
    }
    return data;
  }
  return fail(kNoUsableData);
}

Result<PendingStorageSwitch> inspect_storage_target(const fs::path& default_dir,
                                                    const fs::path& location_file,
                                                    const std::string& target_text,
                                                    SourceSnapshot source_snapshot_kind,
                                                    std::optional<AppData>* target_data,
                                                    const ReadAppData* known_target) {
  if (!is_absolute_path(target_text)) {
    return fail("保存先はドライブ名から始まる絶対パスで指定してください");
  }
  // Held only until this function returns, which is why apply_storage_switch locks again and
  // repeats the comparisons.
  Result<LockFile> location_lock = acquire_data_lock(location_file);
  if (!location_lock) return fail(location_lock.error());

  // A NUL would cut the path short when it reaches the system, and name
  // another folder than the one the user typed.
  const bool has_nul = target_text.find('\0') != std::string::npos;
  // The error text is dropped: a NUL and a path that fails to resolve both end in the message
  // below.
  Result<fs::path> target = has_nul ? fail("") : canonical_path(target_text);
  if (!target) {
    return fail(
        "指定したフォルダーが見つかりません。先に空のフォルダーを作成するか、既存のdataフォルダーを"
        "指定してください");
  }
  if (!is_existing_directory(*target)) return fail("フォルダーを指定してください");
  if (Status marker = check_pending_copy_marker(*target); !marker) return fail(marker.error());

  Result<fs::path> configured = read_storage_location(default_dir, location_file);
  if (!configured) return fail(configured.error());
  Result<fs::path> resolved_source = canonical_path(*configured);
  // Falling back to the configured path lets the user switch away from a current folder that no
  // longer resolves.
  const fs::path source = resolved_source ? *resolved_source : *configured;

  if (same_path(*target, source)) return fail("現在の保存先と同じフォルダーです");
  // Tested in both directions: with the data in /a/b, both /a and /a/b/c are refused.
  if (path_inside(*target, source) || path_inside(source, *target)) {
    return fail("現在の保存先の親・子フォルダーは指定できません");
  }

  // Declared outside the branches so that the source's lock is still held while the target is
  // read.
  LockFile source_lock;
  std::optional<DataSnapshot> source_snapshot;
  if (source_snapshot_kind != SourceSnapshot::none) {
    source_snapshot =
        snapshot_source(source, source_lock, source_snapshot_kind == SourceSnapshot::usable);
  } else if (is_existing_directory(source)) {
    // The folder is locked all the same, as it is when it is read.
    if (Result<LockFile> taken = acquire_data_lock(source / "calendar-data.json"))
      source_lock = std::move(*taken);
  }

  Result<DataSnapshot> target_snapshot = read_data_snapshot(*target);
  if (!target_snapshot) return fail(target_snapshot.error());
  Result<bool> empty = scan_target_folder(*target);
  if (!empty) return fail(empty.error());
  // An empty target passes without data because it can still receive a copy; otherwise a usable
  // candidate is required. target_data is left untouched for an empty folder, so a caller can tell
  // that nothing was parsed.
  if (!*empty) {
    Result<AppData> data = parse_supported_app_data(*target_snapshot, known_target);
    if (!data) return fail(data.error());
    if (target_data) *target_data = std::move(*data);
  }

  return PendingStorageSwitch{
      .token = make_switch_token(),
      .default_dir = default_dir,
      .location_file = location_file,
      .source_dir = source,
      .target_dir = *target,
      .target_snapshot = std::move(*target_snapshot),
      .source_snapshot = std::move(source_snapshot),
  };
}

StorageSwitchPreview build_storage_preview(const PendingStorageSwitch& pending) {
  // event_count takes an optional because a source may have no snapshot; the target's, which is
  // always present, is wrapped to fit.
  std::optional<DataSnapshot> target = pending.target_snapshot;
  return StorageSwitchPreview{
      .token = pending.token,
      .source_directory = path_text(pending.source_dir),
      .target_directory = path_text(pending.target_dir),
      .source_event_count = event_count(pending.source_snapshot),
      .target_event_count = event_count(target),
  };
}

std::string storage_switch_preview_json(const StorageSwitchPreview& preview) {
  const auto count = [](const std::optional<std::size_t>& n) {
    return n ? nlohmann::ordered_json(*n) : nlohmann::ordered_json(nullptr);
  };
  // ordered_json writes the keys in the order they are set here, where the plain json type would
  // sort them by name.
  nlohmann::ordered_json json;
  json["token"] = preview.token;
  json["sourceDirectory"] = preview.source_directory;
  json["targetDirectory"] = preview.target_directory;
  json["sourceEventCount"] = count(preview.source_event_count);
  json["targetEventCount"] = count(preview.target_event_count);
  return json.dump();
}

}  // namespace vellarin
