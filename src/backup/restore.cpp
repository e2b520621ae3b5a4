/*
 * Restores a backup ZIP into an empty folder in two steps, a preview and an apply. The preview
 * hashes and reads the archive, validates the target, and leaves a token with what was confirmed
 * in a single process-wide slot. The apply empties that slot, repeats the checks, fills the
 * folder, hashes the archive again and only then switches the data location to it. Both steps run
 * under the storage mutex. In the folder, a marker file says whether the restore is pending or
 * complete.
 */
#include "backup/restore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>

#include "backup/manifest.h"
#include "backup/zip_reader.h"
#include "base/json_text.h"
#include "platform/file_io.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "records/restore_state.h"
#include "storage/atomic_writer.h"
#include "storage/data_location.h"
#include "storage/lock_file.h"
#include "storage/restore_state_file.h"
#include "storage/storage_lock.h"
#include "storage/switch/restore_target.h"
#include "storage/switch/switch_markers.h"

namespace fs = std::filesystem;

namespace vellarin {

namespace {

constexpr std::string_view kChanged = "ZIPまたは確認内容が変わりました。もう一度確認してください";
constexpr std::string_view kNotEmpty =
    "復元先は空のフォルダーを選択してください。既存データは上書きしません";
constexpr std::string_view kRestoreMarkerContent = "Vellarin restore v1";

// What the user confirmed in the preview. The apply compares the token, the archive's digest and
// both folders with the state it finds, and stops at the first difference.
struct PendingRestore {
  std::string token;
  fs::path archive;
  std::string archive_digest;
  fs::path target_dir;
  fs::path source_dir;
};

// The one pending restore of the process, behind its own mutex, which is
// only ever taken under the storage mutex.
PoisonableMutex& pending_mutex() {
  static PoisonableMutex mutex;
  return mutex;
}
// There is one slot, so a second preview replaces the first, whose token is then refused. Use it
// only inside with_mutex on pending_mutex.
std::optional<PendingRestore>& pending_slot() {
  static std::optional<PendingRestore> slot;
  return slot;
}

// A new file in `folder_fd`, never through a link, flushed, then read back
// through a fresh descriptor and compared.
Status create_verified(int folder_fd, const std::string& name, std::string_view bytes) {
  {
    // O_EXCL turns an existing name into an error, so nothing is ever overwritten. The inner scope
    // closes this descriptor before the file is opened again for the comparison.
    UniqueFd fd(::openat(folder_fd, name.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.get() < 0) return fail(last_os_error_text());
    if (Status s = write_all_and_sync(fd.get(), bytes); !s) return s;
  }
  UniqueFd fd(::openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return fail(last_os_error_text());
  auto same = open_file_holds(fd.get(), bytes);
  if (!same) return fail(same.error());
  if (!*same) return fail("復元したファイルの照合に失敗しました");
  return {};
}

// Only "calendar-data.lock" (the lock the caller holds) may be there.
Status check_empty(int folder_fd) {
  // closedir also closes the descriptor it was given, so the listing gets a duplicate and the
  // caller's folder_fd stays open.
  DIR* listing = ::fdopendir(::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0));
  if (listing == nullptr) return fail(last_os_error_text());
  std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, ::closedir);
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      // A listing that broke off has not shown the folder to be empty, so it is refused like a
      // full one.
      if (errno != 0) return fail(std::string(kNotEmpty));
      return {};
    }
    std::string_view name = entry->d_name;
    if (name != "." && name != ".." && name != "calendar-data.lock")
      return fail(std::string(kNotEmpty));
  }
}

Status fsync_fd(int fd) {
  if (::fsync(fd) != 0) return fail(last_os_error_text());
  return {};
}

}  // namespace

// Texts go through append_json_string, which supplies the quotes and escapes; the counts are
// written as bare numbers.
std::string restore_preview_json(const RestorePreview& p) {
  std::string out = "{\"token\":";
  append_json_string(out, p.token);
  out += ",\"createdAt\":";
  append_json_string(out, p.createdAt);
  out += ",\"eventCount\":" + std::to_string(p.eventCount) +
         ",\"deletedEventCount\":" + std::to_string(p.deletedEventCount) +
         ",\"soundCount\":" + std::to_string(p.soundCount) +
         ",\"googleAccountCount\":" + std::to_string(p.googleAccountCount) +
         ",\"targetDirectory\":";
  append_json_string(out, p.targetDirectory);
  out += "}";
  return out;
}

// Removes the client and the sync tokens but keeps the accounts themselves, which
// restore_into_folder then marks for a new sign-in.
AppData strip_restored_google_state(AppData data) {
  data.settings.google.client.reset();
  for (GoogleAccount& account : data.settings.google.accounts) account.syncToken.clear();
  return data;
}

Result<RestorePreview> preview_backup_restore_body(const std::string& archive,
                                                   const std::string& target,
                                                   const BackupClock& clock) {
  return with_storage_mutex("ZIP確認を開始できません", [&]() -> Result<RestorePreview> {
    // The digest is taken before the archive is read. If the ZIP is replaced in between, the
    // stored digest no longer fits it and the apply refuses.
    auto digest = file_sha256_hex(archive);
    if (!digest) return fail(digest.error());
    auto members = read_backup_zip(archive);
    if (!members) return fail(members.error());
    auto settings = locate_storage_settings();
    if (!settings) return fail(settings.error());
    auto folders = validate_restore_target(settings->default_dir, settings->location_file, target);
    if (!folders) return fail(folders.error());
    // Already accepted by the archive reader with the same reader.
    auto data = app_data_from_json(members->at("calendar-data.json"));
    if (!data) return fail(data.error());
    // Process id and instant, such as "4321-1000000005".
    std::string token = std::to_string(::getpid()) + "-" + nanosecond_text(clock.now());
    auto manifest = read_zip_manifest(archive);
    if (!manifest) return fail(manifest.error());
    // The member count less one leaves out calendar-data.json, so four members mean three sounds.
    // The preview copies the token here, before the slot below takes it by move.
    RestorePreview preview{token,
                           manifest->createdAt,
                           data->events.size(),
                           data->deletedEvents.size(),
                           members->size() - 1,
                           data->settings.google.accounts.size(),
                           path_text(folders->target_dir)};
    return with_mutex(pending_mutex(), "復元内容を保持できません", [&]() -> Result<RestorePreview> {
      // Filled only after every check has passed, so a failed preview leaves an earlier pending
      // restore in place.
      pending_slot() = PendingRestore{std::move(token), archive, std::move(*digest),
                                      folders->target_dir, folders->source_dir};
      return preview;
    });
  });
}

Result<DataWithDirectory> apply_backup_restore_body(const std::string& token,
                                                    const BackupClock& clock) {
  return with_storage_mutex("復元を開始できません", [&]() -> Result<DataWithDirectory> {
    // Every apply empties the slot, whatever happens next.
    auto taken = with_mutex(pending_mutex(), "復元内容を参照できません",
                            []() -> Result<std::optional<PendingRestore>> {
                              return std::exchange(pending_slot(), std::nullopt);
                            });
    if (!taken) return fail(taken.error());
    if (!*taken) return fail("先にZIPを確認してください");
    const PendingRestore pending = std::move(**taken);
    // The slot is already empty here, so after a wrong token or any later failure the user has to
    // start with a new preview.
    if (token != pending.token) return fail(std::string(kChanged));

    auto digest = file_sha256_hex(pending.archive);
    if (!digest) return fail(digest.error());
    if (*digest != pending.archive_digest) return fail(std::string(kChanged));

    auto settings = locate_storage_settings();
    if (!settings) return fail(settings.error());
    // Validated afresh because folders and settings may have changed since the preview; the result
    // must still name the same target and source.
    auto folders = validate_restore_target(settings->default_dir, settings->location_file,
                                           pending.target_dir.string());
    if (!folders) return fail(folders.error());
    if (!same_path(folders->target_dir, pending.target_dir) ||
        !same_path(folders->source_dir, pending.source_dir))
      return fail("確認後に保存先が変わりました。もう一度確認してください");

    // The lambda bounds the life of the data lock, which is released before the second hash and
    // the switch.
    Result<RestoredFolder> restored = [&]() -> Result<RestoredFolder> {
      auto lock = acquire_data_lock(pending.target_dir / "calendar-data.json");
      if (!lock) return fail(lock.error());
      return restore_into_folder(pending.archive, pending.target_dir, clock);
    }();
    if (!restored) return fail(restored.error());

    // Catches an archive that changed while it was being unpacked. The files already written stay
    // in the target, but the data location is not switched.
    auto after = file_sha256_hex(pending.archive);
    if (!after) return fail(after.error());
    if (*after != pending.archive_digest)
      return fail("復元中にZIPが変更されたため保存先の切替を停止しました");
    return switch_to_restored_folder(settings->default_dir, settings->location_file,
                                     pending.target_dir, pending.source_dir, restored->data,
                                     restored->file ? &*restored->file : nullptr);
  });
}

Result<RestoredFolder> restore_into_folder(const fs::path& archive, const fs::path& target,
                                           const BackupClock& clock,
                                           const std::function<void()>& before_writing) {
  std::optional<AppData> archived;
  auto members = read_backup_zip(archive, nullptr, &archived);
  if (!members) return fail(members.error());

  // Everything below is created relative to this one descriptor of the
  // target, never through a link planted after the emptiness check.
  UniqueFd target_fd(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (target_fd.get() < 0) return fail(std::string(kNotEmpty));
  if (Status s = check_empty(target_fd.get()); !s) return fail(s.error());
  // The hook runs between the emptiness check and the first write, and may be left unset.
  if (before_writing) before_writing();

  // The pending marker is the first file written and is renamed only at the very end, so a restore
  // that stops halfway stays recognisable as unfinished.
  if (Status s =
          create_verified(target_fd.get(), std::string(kPendingCopyMarker), kRestoreMarkerContent);
      !s)
    return fail(s.error());

  UniqueFd sounds_fd;
  for (const auto& [name, content] : *members) {
    int folder = target_fd.get();
    std::string leaf = name;
    if (name.starts_with("notification-sounds/")) {
      // The sounds folder is made when the first sound turns up, so an archive without sounds
      // leaves none. mkdirat fails if the name has appeared since the check.
      if (sounds_fd.get() < 0) {
        if (::mkdirat(target_fd.get(), "notification-sounds", 0755) != 0)
          return fail(last_os_error_text());
        sounds_fd = UniqueFd(::openat(target_fd.get(), "notification-sounds",
                                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sounds_fd.get() < 0) return fail(last_os_error_text());
      }
      folder = sounds_fd.get();
      // "notification-sounds/a.wav" becomes "a.wav", relative to the sounds folder's descriptor.
      leaf = name.substr(std::string_view("notification-sounds/").size());
    }
    if (Status s = create_verified(folder, leaf, content); !s) return fail(s.error());
  }
  // Syncing a file does not secure its name in the folder, so both folders are synced as well.
  if (sounds_fd.get() >= 0) {
    if (Status s = fsync_fd(sounds_fd.get()); !s) return fail(s.error());
  }
  if (Status s = fsync_fd(target_fd.get()); !s) return fail(s.error());

  const fs::path data_file = target / "calendar-data.json";
  // The archive's check has read these very bytes already, as well-formed
  // JSON, which the write below may count on while the file still holds them.
  std::optional<ReadAppData> as_archived;
  if (archived)
    as_archived = ReadAppData{std::move(members->at("calendar-data.json")), std::move(*archived)};
  auto loaded = load_app_data_file(data_file, as_archived ? &*as_archived : nullptr);
  if (!loaded) return fail(loaded.error());
  // Drops the parsed copy to free its memory but keeps the bytes, which the write below still
  // points to.
  if (as_archived) as_archived->data = AppData();
  AppData data = strip_restored_google_state(std::move(*loaded));
  GoogleIntegrationSettings& google = data.settings.google;
  // Restored data must not start syncing by itself: the integration and each account are switched
  // off, and each account id is also recorded as pending in the restore state.
  google.enabled = false;
  google.defaultSyncTargets.clear();
  RestoreState state;
  for (GoogleAccount& account : google.accounts) {
    account.syncEnabled = false;
    account.needsReauth = true;
    account.lastError = kRestoredAccountError;
    state.pending_accounts.push_back(account.id);
  }
  if (Status s = write_restore_state_file(target, state, false); !s) return fail(s.error());
  WriteOptions with_copy;
  with_copy.pre_update_copy = true;
  // This pointer leads into as_archived, which therefore has to outlive the write and is reset
  // only after it.
  if (as_archived) with_copy.read_as_json = &as_archived->bytes;
  std::string text;
  // Receives the text that was written, to be compared with the file below.
  with_copy.written = &text;
  if (Status s = write_app_data_file(data_file, data, with_copy); !s) return fail(s.error());
  as_archived.reset();
  // Read once for the reload and the switch after it, which finds the same
  // bytes in the folder unless something changed them meanwhile.
  std::optional<ReadAppData> written;
  // A read failure counts as a mismatch. Then written stays empty and the reload is given no
  // parsed copy to reuse.
  if (file_holds(data_file, text).value_or(false)) {
    if (auto parsed = app_data_from_json(text))
      written = ReadAppData{std::move(text), std::move(*parsed)};
  }
  auto reloaded = load_app_data_file(data_file, written ? &*written : nullptr);
  if (!reloaded) return fail(reloaded.error());

  const std::string complete =
      std::string(kCompleteMarkerPrefix) + "restore-" + nanosecond_text(clock.now());
  // One rename within the folder turns the pending marker into the complete one, so there is no
  // moment with both or neither. The sync after it makes the new name last through a crash.
  if (::renameat(target_fd.get(), std::string(kPendingCopyMarker).c_str(), target_fd.get(),
                 complete.c_str()) != 0)
    return fail(last_os_error_text());
  if (Status s = fsync_fd(target_fd.get()); !s) return fail(s.error());
  // The parsed copy travels along so that the caller can hand it to the switch; it is empty if the
  // file did not match.
  return RestoredFolder{std::move(*reloaded), std::move(written)};
}

}  // namespace vellarin
