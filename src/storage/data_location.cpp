/*
 * Works out which folder holds the data and where the record naming another folder is kept, then
 * refuses to go on when a configured folder cannot be confirmed. locate_storage_settings supplies
 * the default folder and the record's path, read_storage_location turns the record into a folder,
 * and verify_configured_data_dir checks that folder before it is handed out. Nothing is cached
 * here, so a folder that vanishes is noticed on the next call. A failure is never turned into the
 * default folder.
 */
#include "storage/data_location.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "storage/atomic_writer.h"
#include "storage/fnv1a.h"

namespace vellarin {

namespace {

namespace fs = std::filesystem;

// One of these names is enough: a folder that has lost its main file but still has the backup
// passes.
constexpr std::string_view kDataFiles[] = {"calendar-data.json", "calendar-data.backup.json",
                                           "calendar-data.json.tmp"};

bool ascii_iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return lower(x) == lower(y);
  });
}

// The last component of a path, ignoring trailing separators.
std::string last_component(const fs::path& path) {
  // A trailing separator leaves the file name empty, so "/a/LocalState/" is first cut to
  // "/a/LocalState". The root has no relative part, which ends the loop with an empty result.
  fs::path p = path;
  while (p.has_relative_path() && !p.has_filename()) p = p.parent_path();
  return p.filename().native();
}

bool valid_utf8(std::string_view text) { return lossy_utf8(text) == text; }

Status check_holds_calendar_data(const fs::path& folder) {
  static const std::string kNoData =
      "指定した保存先に予定データが見つかりません。空の予定の作成を停止しました。同期状態を確認して"
      "ください";
  // With an error code the query answers false instead of throwing, so an unreachable folder gets
  // the same message as an empty one.
  std::error_code error;
  if (!fs::is_directory(folder, error)) return fail(kNoData);
  for (std::string_view name : kDataFiles)
    if (metadata_readable(folder / name)) return {};
  return fail(kNoData);
}

}  // namespace

Result<DefaultDataDir> resolve_default_data_dir() {
  auto exe = executable_path();
  if (!exe) return fail("実行ファイルの場所を確認できません: " + exe.error());
  auto package = current_package();
  if (!package) {
    // A root path is its own parent and has no folder to put "data" beside. Normally
    // "/opt/app/vellarin" gives "/opt/app/data".
    if (!exe->has_relative_path() || exe->parent_path() == *exe)
      return fail("実行ファイルの親フォルダーがありません");
    return DefaultDataDir{exe->parent_path() / "data", true};
  }
  const fs::path& local_state = package->local_state;
  std::string last = last_component(local_state);
  if (last.empty() || !valid_utf8(last) || !ascii_iequals(last, "LocalState"))
    return fail("Microsoft Store版の保存先がパッケージ用LocalStateではありません");
  return DefaultDataDir{local_state / "Vellarin" / "data", false};
}

std::string storage_location_file_name(const fs::path& default_dir) {
  // Lower-casing first gives paths that differ only in case the same record name; changing this
  // mapping would orphan existing records.
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(path_text(default_dir));
  // The root locale gives the full default mapping, final sigma included.
  text.toLower(icu::Locale::getRoot());
  std::string lowered;
  text.toUTF8String(lowered);
  return fnv1a_64_hex(lowered) + ".json";
}

Result<StorageSettings> locate_storage_settings() {
  // The outcome is examined only in the portable branch, so a packaged run does not fail for want
  // of this folder.
  auto local_app = local_app_data();
  auto resolved = resolve_default_data_dir();
  if (!resolved) return fail(std::move(resolved.error()));
  StorageSettings settings{resolved->directory, resolved->portable, {}};
  if (resolved->portable) {
    std::string name = storage_location_file_name(resolved->directory);
    if (!local_app) return fail("PC側の設定保存先を確認できません");
    settings.location_file = *local_app / "Vellarin/storage-locations" / name;
  } else {
    // The record sits beside the data folder, not in it: ".../Vellarin/data" gives
    // ".../Vellarin/storage-location.json".
    fs::path parent = resolved->directory.parent_path();
    if (parent.empty() || parent == resolved->directory) return fail("標準保存先を確認できません");
    settings.location_file = parent / "storage-location.json";
  }
  return settings;
}

Result<StorageLocation> parse_storage_location_file(const fs::path& file) {
  auto bytes = read_file_bytes(file);
  if (!bytes) return fail(std::move(bytes.error()));
  auto record = read_storage_location_json(*bytes);
  if (!record) return fail("保存先の設定が壊れています");
  return record;
}

Result<fs::path> read_storage_location(const fs::path& default_dir, const fs::path& location_file) {
  // Only a file that is really absent lets the other candidates speak: an
  // existing but unreadable file must stop us, never be skipped silently.
  auto exists = path_exists(location_file);
  if (!exists) return fail(std::move(exists.error()));
  const fs::path companion = backup_file_path(location_file);
  Result<StorageLocation> record;
  if (*exists) {
    record = parse_storage_location_file(location_file);
    // The companion is tried whether the main record failed to be read or to be parsed. If both
    // fail, the companion's error is the one reported.
    if (!record) record = parse_storage_location_file(companion);
  } else {
    auto companion_exists = path_exists(companion);
    if (!companion_exists) return fail(std::move(companion_exists.error()));
    // The default is assumed only when both files are absent; a lone companion still decides the
    // folder.
    if (!*companion_exists) return default_dir;
    record = parse_storage_location_file(companion);
  }
  if (!record) return fail(std::move(record.error()));
  // A relative path would change meaning with the working directory, so it is refused just like an
  // unknown version.
  if (record->version != 1 || !is_absolute_path(record->data_directory))
    return fail("保存先の設定を読み込めません。元の設定を保護して停止しました");
  return fs::path(record->data_directory);
}

Status check_pending_copy_marker(const fs::path& folder) {
  if (metadata_readable(folder / kPendingCopyMarker))
    return fail(
        "このフォルダーにはコピー途中のデータがあります。元の保存先を保全し、別の空フォルダーでやり"
        "直してください");
  return {};
}

Result<fs::path> verify_configured_data_dir(const fs::path& default_dir,
                                            const fs::path& location_file) {
  auto configured = read_storage_location(default_dir, location_file);
  if (!configured) return configured;
  // This comes before the shortcut for the default folder, so an unfinished copy blocks that
  // folder too.
  if (auto marker = check_pending_copy_marker(*configured); !marker)
    return fail(std::move(marker.error()));
  // The default folder may still be empty or absent, as on a first start, so it skips the data
  // check and is returned as configured, not in canonical form.
  if (same_path(*configured, default_dir)) return configured;
  auto canonical = canonical_path(*configured);
  if (!canonical)
    return fail(
        "指定した保存先を利用できません。ドライブの接続・同期状態を確認してください。標準の保存先へ"
        "は自動で切り替えません");
  if (auto data = check_holds_calendar_data(*canonical); !data)
    return fail(std::move(data.error()));
  return canonical;
}

Result<fs::path> current_data_dir() {
  auto settings = locate_storage_settings();
  if (!settings) return fail(std::move(settings.error()));
  return verify_configured_data_dir(settings->default_dir, settings->location_file);
}

Result<std::string> get_data_directory() {
  auto dir = current_data_dir();
  if (!dir) return fail(std::move(dir.error()));
  return path_text(*dir);
}

Result<StorageInfo> get_storage_info() {
  auto settings = locate_storage_settings();
  if (!settings) return fail(std::move(settings.error()));
  // An unreadable record fails the whole query, whereas a folder that fails its checks only clears
  // the available flag, so the caller can still show the configured path.
  auto configured = read_storage_location(settings->default_dir, settings->location_file);
  if (!configured) return fail(std::move(configured.error()));
  StorageInfo info{path_text(*configured), path_text(settings->default_dir), false};
  info.available =
      verify_configured_data_dir(settings->default_dir, settings->location_file).has_value();
  return info;
}

std::string storage_info_json(const StorageInfo& info) {
  // The ordered type keeps the keys as inserted; the plain one would sort "available" first. Both
  // folder texts must be valid UTF-8, because dump throws otherwise.
  nlohmann::ordered_json value;
  value["directory"] = info.directory;
  value["defaultDirectory"] = info.default_directory;
  value["available"] = info.available;
  return value.dump();
}

}  // namespace vellarin
