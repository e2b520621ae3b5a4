#include "backup/zip_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <memory>
#include <system_error>

#include "backup/manifest.h"
#include "backup/zip_reader.h"
#include "platform/file_io.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "storage/load_app_data.h"

namespace fs = std::filesystem;

namespace vellarin {

namespace {

constexpr std::string_view kOverLimit =
    "バックアップの容量制限を超えています（合計256MB、1ファイル32MB）";
constexpr std::string_view kUnusableSound = "バックアップできない通知音ファイルです";
constexpr std::string_view kNotRegular = "通知音フォルダーには通常ファイルだけを保存してください";
constexpr std::size_t kMaxMembers = kMaxArchiveEntries - 1;  // the manifest comes on top

// The archived copy: what was loaded, without anything that lets the archive
// reach a Google account. Written into `text`, whose room is reused.
void write_archived_data(AppData& data, std::string& text) {
  data.settings.google.client.reset();
  for (GoogleAccount& account : data.settings.google.accounts) account.syncToken.clear();
  text.clear();
  write_app_data_pretty(data, text);
}

// A sound file: only a regular file is read, and it is opened without
// following a link and without waiting on a pipe put in its place.
Result<std::string> read_sound(int folder_fd, const char* name) {
  UniqueFd fd(::openat(folder_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ELOOP) return fail(std::string(kNotRegular));
    return fail(last_os_error_text());
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(last_os_error_text());
  if (!S_ISREG(info.st_mode)) return fail(std::string(kNotRegular));
  if (static_cast<std::uint64_t>(info.st_size) > kMemberLimit)
    return fail(std::string(kUnusableSound));
  return read_open_file(fd.get());
}

Status add_sounds(const fs::path& data_dir, MemberMap& members) {
  const fs::path folder = data_dir / "notification-sounds";
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return {};  // no sounds
  if (::lstat(folder.c_str(), &info) != 0) return fail(last_os_error_text());
  if (S_ISLNK(info.st_mode)) return fail("通知音フォルダーのリンクはバックアップできません");

  UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder_fd.get() < 0) return fail(last_os_error_text());
  DIR* listing = ::fdopendir(::fcntl(folder_fd.get(), F_DUPFD_CLOEXEC, 0));
  if (listing == nullptr) return fail(last_os_error_text());
  std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, ::closedir);
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      if (errno != 0) return fail(last_os_error_text());
      break;
    }
    std::string_view raw = entry->d_name;
    if (raw == "." || raw == "..") continue;
    struct stat entry_info {};
    if (::fstatat(folder_fd.get(), entry->d_name, &entry_info, AT_SYMLINK_NOFOLLOW) != 0)
      return fail(last_os_error_text());
    // Folders and links, and also pipes, sockets and devices: reading one
    // would block or never end.
    if (!S_ISREG(entry_info.st_mode)) return fail(std::string(kNotRegular));
    std::string name = "notification-sounds/" + lossy_utf8(raw);
    if (!is_valid_zip_entry_name(name)) return fail(std::string(kUnusableSound));
    if (static_cast<std::uint64_t>(entry_info.st_size) > kMemberLimit)
      return fail(std::string(kUnusableSound));
    auto bytes = read_sound(folder_fd.get(), entry->d_name);
    if (!bytes) return fail(bytes.error());
    members[std::move(name)] = std::move(*bytes);
  }
  return {};
}

Status check_limits(const MemberMap& members) {
  if (members.size() > kMaxMembers) return fail(std::string(kOverLimit));
  std::uint64_t total = 0;
  for (const auto& [name, content] : members) {
    if (content.size() > kMemberLimit) return fail(std::string(kOverLimit));
  }
  for (const auto& [name, content] : members) total += content.size();
  if (total > kArchiveLimit) return fail(std::string(kOverLimit));
  return {};
}

// Absolute, and the file name's extension is "zip" in any letter case.
bool is_zip_destination(const std::string& destination) {
  if (!is_absolute_path(destination)) return false;
  std::string name = fs::path(destination).filename().string();
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string extension = name.substr(dot + 1);
  if (extension.size() != 3) return false;
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == "zip";
}

constexpr std::string_view kTemporaryInfix = ".zip.";
constexpr std::string_view kTemporarySuffix = ".tmp";

fs::path temporary_archive_path(const std::string& destination, const timespec& now) {
  fs::path path(destination);
  path.replace_extension(std::string(kTemporaryInfix.substr(1)) + nanosecond_text(now) +
                         std::string(kTemporarySuffix));
  return path;
}

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct ArchiveDiscarder {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};

// The whole archive in memory: members in name order, the manifest last,
// deflated at level 6 with the fixed 1980-01-01 time.
Result<std::string> pack(const MemberMap& members, const std::string& manifest) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (buffer == nullptr) return fail(zip_error_strerror(&error));
  std::unique_ptr<zip_source_t, void (*)(zip_source_t*)> keep(buffer, zip_source_free);
  std::unique_ptr<zip_t, ArchiveDiscarder> archive(
      zip_open_from_source(buffer, ZIP_TRUNCATE, &error));
  if (!archive) return fail(zip_error_strerror(&error));
  zip_source_keep(buffer);

  auto add = [&](const std::string& name, const std::string& content) -> Status {
    zip_source_t* source = zip_source_buffer(archive.get(), content.data(), content.size(), 0);
    if (source == nullptr) return fail(zip_strerror(archive.get()));
    zip_int64_t index = zip_file_add(archive.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      return fail(zip_strerror(archive.get()));
    }
    auto i = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive.get(), i, ZIP_CM_DEFLATE, 6) != 0 ||
        zip_file_set_dostime(archive.get(), i, 0x0000, 0x0021, 0) != 0 ||
        zip_file_set_external_attributes(archive.get(), i, 0, ZIP_OPSYS_UNIX,
                                         (S_IFREG | 0644u) << 16) != 0)
      return fail(zip_strerror(archive.get()));
    return {};
  };
  for (const auto& [name, content] : members) {
    if (Status s = add(name, content); !s) return fail(s.error());
  }
  if (Status s = add("manifest.json", manifest); !s) return fail(s.error());
  if (zip_close(archive.get()) != 0) return fail(zip_strerror(archive.get()));
  archive.release();

  if (zip_source_open(buffer) != 0) return fail(zip_error_strerror(zip_source_error(buffer)));
  zip_stat_t stat;
  zip_stat_init(&stat);
  std::string bytes;
  if (zip_source_stat(buffer, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE)) bytes.reserve(stat.size);
  char chunk[1 << 16];
  for (;;) {
    zip_int64_t got = zip_source_read(buffer, chunk, sizeof chunk);
    if (got < 0) {
      std::string message = zip_error_strerror(zip_source_error(buffer));
      zip_source_close(buffer);
      return fail(message);
    }
    if (got == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  zip_source_close(buffer);
  return bytes;
}

// Deletes the temporary file on every way out.
class TemporaryArchive {
 public:
  explicit TemporaryArchive(fs::path path) : path_(std::move(path)) {}
  TemporaryArchive(const TemporaryArchive&) = delete;
  TemporaryArchive& operator=(const TemporaryArchive&) = delete;
  ~TemporaryArchive() { ::unlink(path_.c_str()); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

std::optional<std::string_view> temporary_archive_stem(std::string_view file_name) {
  if (!file_name.ends_with(kTemporarySuffix)) return std::nullopt;
  file_name.remove_suffix(kTemporarySuffix.size());
  const std::size_t infix = file_name.rfind(kTemporaryInfix);
  if (infix == std::string_view::npos || infix == 0 ||
      !all_digits(file_name.substr(infix + kTemporaryInfix.size())))
    return std::nullopt;
  return file_name.substr(0, infix);
}

Status write_backup_zip(const fs::path& data_dir, const std::string& destination,
                        const BackupWriteOptions& options) {
  BackupWriteTimings ignored;
  BackupWriteTimings& timings = options.timings ? *options.timings : ignored;
  auto phase_start = std::chrono::steady_clock::now();
  auto phase = [&](std::chrono::nanoseconds& into) {
    auto now = std::chrono::steady_clock::now();
    into += now - phase_start;
    phase_start = now;
  };
  const fs::path data_file = data_dir / "calendar-data.json";
  struct stat info {};
  if (::stat(data_file.c_str(), &info) != 0) return fail(last_os_error_text());
  if (static_cast<std::uint64_t>(info.st_size) > kMemberLimit)
    return fail("予定データが32MBを超えています");
  auto data = load_app_data_file(data_file);
  if (!data) return fail(data.error());
  auto first_copy = read_file_bytes(data_file);
  if (!first_copy) return fail(first_copy.error());
  phase(timings.load);

  MemberMap members;
  if (Status s = add_sounds(data_dir, members); !s) return s;

  if (options.before_second_read) options.before_second_read();
  // Compared as it is read: a second copy of the data file would cost as much
  // memory again.
  auto unchanged = file_holds(data_file, *first_copy);
  if (!unchanged) return fail(unchanged.error());
  if (!*unchanged) return fail("バックアップ中に予定が変更されました。もう一度お試しください");

  // The copy read above is no longer needed; its memory, already in use by
  // this process, takes the archived text (fresh pages cost more than the
  // writing itself).
  std::string& archived = members["calendar-data.json"];
  archived = std::move(*first_copy);
  write_archived_data(*data, archived);

  if (Status s = check_limits(members); !s) return s;

  if (!is_zip_destination(destination)) return fail("ZIPの絶対パスを指定してください");
  if (::stat(destination.c_str(), &info) == 0)
    return fail("同名ファイルがあるため上書きせず停止しました");

  // The read-back must check the calendar data inside; these are the bytes
  // it will find, so their check runs beside the hashing and the packing,
  // and the loaded document is freed there too.
  std::future<Result<std::optional<std::string>>> data_check;
  try {
    data_check = std::async(std::launch::async, [bytes = std::string_view(archived),
                                                 document = std::move(*data)]() mutable {
      auto result = check_calendar_data_bytes(bytes);
      { AppData done = std::move(document); }
      return result;
    });
  } catch (const std::system_error&) {
    // No thread to spare: the read-back checks them itself.
  }

  const timespec now = options.clock->now();
  Manifest manifest{std::string(kBackupFormat), 1, utc_timestamp(now),
                    hash_backup_members(members)};

  const fs::path temporary_path = temporary_archive_path(destination, now);
  UniqueFd fd(
      ::open(temporary_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.get() < 0) return fail("ZIPの保存先を利用できません: " + last_os_error_text());
  TemporaryArchive temporary(temporary_path);

  auto bytes = pack(members, write_manifest_pretty(manifest));
  std::optional<CheckedCalendarData> checked;
  if (data_check.valid()) checked.emplace(CheckedCalendarData{archived, data_check.get()});
  if (!bytes) return fail(bytes.error());
  phase(timings.pack);
  if (Status s = write_all_and_sync(fd.get(), *bytes); !s) return s;
  if (fd.close() != 0) return fail(last_os_error_text());
  phase(timings.flush);

  auto read_back = read_backup_zip(temporary.path(), checked ? &*checked : nullptr);
  if (!read_back) return fail(read_back.error());
  if (*read_back != members) return fail("ZIPの照合に失敗しました。元データを保持しています");
  phase(timings.read_back);

  if (options.archive_sha256) *options.archive_sha256 = sha256_hex(*bytes);
  auto moved = rename_without_replacing(temporary.path(), destination);
  if (!moved) return fail("ZIPの確定に失敗しました: " + moved.error());
  if (!*moved) return fail("ZIPの確定に失敗しました: " + os_error_text(EEXIST));
  // The archive is complete under its name from here on: a failure to flush
  // the folder's entry costs at most the name after a power cut, and is not
  // reported as a failed backup.
  (void)sync_folder(fs::path(destination).parent_path());
  return {};
}

}  // namespace vellarin
