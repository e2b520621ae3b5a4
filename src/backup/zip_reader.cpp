/*
 * Reads a backup archive into memory and hands out its members only after all checks pass.
 * read_backup_zip opens a path for read_backup_zip_fd, which runs open_archive, read_members,
 * check_manifest and check_calendar_data in that order; each relies on what the one before
 * established, and the first failure ends the read. The stored names come from a separate pass
 * over the central directory, so entry i there must be entry i in libzip. read_zip_manifest shares
 * the opening and reading steps but does not apply the member checks.
 */
#include "backup/zip_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "backup/zip_names.h"
#include "platform/os_error.h"
#include "records/app_data.h"

namespace vellarin {

namespace {

constexpr std::string_view kUnreadableArchive = "VellarinのZIPを読み込めません";
constexpr std::string_view kUnreadableMember = "ZIPの内容を読み込めません";
constexpr std::string_view kBadName =
    "ZIPに不正なパス、重複名、または非対応ファイルが含まれています";
constexpr std::string_view kOverLimit = "ZIPの展開容量が制限を超えています";
constexpr std::string_view kDamaged = "ZIPが破損しています";
constexpr std::string_view kSizeMismatch = "ZIP内のサイズが一致しません";

// zip_discard closes without trying to write anything back.
struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct MemberCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Member = std::unique_ptr<zip_file_t, MemberCloser>;

// An open archive and its member names as stored, in directory order.
struct OpenArchive {
  // Position in `names` serves as the libzip index, so the list must not be sorted or filtered.
  Archive archive;
  std::vector<CentralName> names;
};

// Opens an archive over its own duplicate of `fd`, so the caller's descriptor
// outlives it. No consistency check at open: a repeated name must reach the
// per-member checks to get their message. A name falsely flagged UTF-8 is
// shown to the library without the flag, which would refuse the archive.
Result<OpenArchive> open_archive(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(last_os_error_text());
  auto directory = read_central_directory(fd, static_cast<std::uint64_t>(info.st_size));
  if (!directory) return fail(directory.error());
  // Close-on-exec keeps the duplicate from leaking into child processes. It goes to the library on
  // success and has to be closed here when zip_fdopen fails.
  int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return fail(last_os_error_text());
  zip_t* archive = nullptr;
  if (directory->false_utf8_flags.empty()) {
    int error = 0;
    archive = zip_fdopen(own, ZIP_RDONLY, &error);
    if (archive == nullptr) {
      ::close(own);
      return fail(zip_error_text(error));
    }
  } else {
    zip_error_t error;
    zip_error_init(&error);
    // `own` belongs to the source from this call on, even when the call fails, so neither failure
    // path below closes it directly.
    zip_source_t* source = zip_source_without_flags(own, static_cast<std::uint64_t>(info.st_size),
                                                    std::move(directory->false_utf8_flags), &error);
    if (source != nullptr) {
      archive = zip_open_from_source(source, ZIP_RDONLY, &error);
      // A failed open leaves the source with the caller; freeing it also closes the descriptor.
      if (archive == nullptr) zip_source_free(source);
    }
    if (archive == nullptr) {
      std::string text = zip_error_strerror(&error);
      zip_error_fini(&error);
      return fail(std::move(text));
    }
    zip_error_fini(&error);
  }
  return OpenArchive{Archive(archive), std::move(directory->names)};
}

// Reads at most `cap` bytes, room for `expected` made at once; the libzip
// error code on failure.
Result<std::string> read_member(zip_file_t* file, std::uint64_t cap, std::uint64_t expected,
                                int* zip_error) {
  std::string bytes;
  // Only a reservation: a wrong `expected` costs memory or regrowth, not correctness, and `cap`
  // bounds it.
  bytes.reserve(static_cast<std::size_t>(std::min(cap, expected)));
  std::array<char, 1 << 16> chunk;
  while (bytes.size() < cap) {
    // The last request is cut to what is left under `cap`, so the result cannot exceed it.
    std::uint64_t want = std::min<std::uint64_t>(chunk.size(), cap - bytes.size());
    zip_int64_t got = zip_fread(file, chunk.data(), want);
    if (got < 0) {
      *zip_error = zip_error_code_zip(zip_file_get_error(file));
      return fail("");
    }
    if (got == 0) break;
    bytes.append(chunk.data(), static_cast<std::size_t>(got));
  }
  return bytes;
}

// Windows reserves device names whatever their case or extension, so only the part before the
// first dot counts: "nul.txt" and "Com1.a.wav" are reserved, "COM0" and "COM10" are not.
bool is_reserved_stem(std::string_view component) {
  std::string stem(component.substr(0, component.find('.')));
  for (char& c : stem) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")))
    return stem[3] >= '1' && stem[3] <= '9';
  return false;
}

bool is_valid_component(std::string_view c) {
  // Empty components come from a leading, doubled or trailing slash. Refusing them together with
  // ".." keeps a name from leaving its folder, and lets back() below be called.
  if (c.empty() || c == "." || c == "..") return false;
  // Windows drops trailing spaces and dots, so two different names could end up as one file.
  if (c.back() == ' ' || c.back() == '.') return false;
  for (std::size_t i = 0; i < c.size(); ++i) {
    auto byte = static_cast<unsigned char>(c[i]);
    // This is where a NUL in a stored name is caught.
    if (byte < 0x20 || byte == 0x7F) return false;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (byte == 0xC2 && i + 1 < c.size()) {
      auto next = static_cast<unsigned char>(c[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
    // The backslash and the colon matter most: on Windows they would make a separator or a drive
    // out of a single component.
    if (std::string_view("\\:<>\"|?*").find(c[i]) != std::string_view::npos) return false;
  }
  return !is_reserved_stem(c);
}

// Unix file modes are kept in the upper 16 bits of the attributes. Mode 0xA1FF masks to 0xA000 and
// is a link; a regular 0x81A4 masks to 0x8000 and is not. Entries marked as made on another system
// are not judged.
bool is_symbolic_link(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
  if (system != ZIP_OPSYS_UNIX) return false;
  return ((attributes >> 16) & 0xA000) == 0xA000;
}

Result<MemberMap> read_members(zip_t* archive, const std::vector<CentralName>& names) {
  zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0) return fail(std::string(kUnreadableArchive));
  // Refused before the first member is opened.
  if (static_cast<std::uint64_t>(count) > kMaxArchiveEntries)
    return fail("ZIPのファイル数が多すぎます");
  if (names.size() != static_cast<std::uint64_t>(count))
    return fail(std::string(kUnreadableArchive));

  MemberMap members;
  // Compared as decoded text, so two stored forms that read the same count as a repeat. Names
  // differing only in case are distinct.
  std::set<std::string, std::less<>> seen;
  std::uint64_t total = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, i, 0, &stat) != 0) return fail(std::string(kUnreadableMember));
    // libzip would inflate more than stored and deflate (bzip2, say): only
    // these two are ever written, so only these two are read.
    if (!(stat.valid & ZIP_STAT_COMP_METHOD) ||
        (stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE))
      return fail(std::string(kUnreadableMember));
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
      return fail(std::string(kUnreadableMember));
    Member file(zip_fopen_index(archive, i, 0));
    if (!file) return fail(std::string(kUnreadableMember));

    // Judged on the stored bytes: the library shows a NUL as a space. Its
    // view must still be this entry's, else the two read other directories.
    const char* library_name = zip_get_name(archive, i, ZIP_FL_ENC_RAW);
    if (library_name == nullptr) return fail(std::string(kUnreadableMember));
    const CentralName& stored = names[i];
    if (!stored.unicode_path_field) {
      std::string shown = stored.raw;
      std::replace(shown.begin(), shown.end(), '\0', ' ');
      if (shown != library_name) return fail(std::string(kUnreadableArchive));
    }
    std::string name = zip_name_text(stored.raw);
    if (!is_valid_zip_entry_name(name) || is_symbolic_link(archive, i) || seen.contains(name))
      return fail(std::string(kBadName));
    seen.insert(name);

    if (!(stat.valid & ZIP_STAT_SIZE)) return fail(std::string(kUnreadableMember));
    std::uint64_t declared = stat.size;
    // An unsigned sum that wraps comes out smaller than before; unnoticed, it would slip under the
    // total limit.
    if (total + declared < total) return fail("ZIPの容量を確認できません");
    total += declared;
    // Judged on declared sizes before anything of this member is inflated. The read below is
    // capped by the same size, so a false declaration cannot get round the limit.
    if (declared > kMemberLimit || total > kArchiveLimit) return fail(std::string(kOverLimit));

    // One byte beyond the declared size is enough to catch a size lie.
    int zip_error = 0;
    // Asking beyond the declared size also brings libzip to the end of the member, where it
    // compares the checksum. Stopping at exactly `declared` bytes could miss damage.
    auto bytes = read_member(file.get(), declared + 1, declared, &zip_error);
    if (!bytes) {
      // A stored member longer or shorter than declared fails its length
      // check at the end; deflate never reports it.
      return fail(std::string(zip_error == ZIP_ER_INCONS ? kSizeMismatch : kDamaged));
    }
    if (bytes->size() != declared) return fail(std::string(kSizeMismatch));
    // The manifest is still among the members here; check_manifest takes it out.
    members.emplace(std::move(name), std::move(*bytes));
  }
  return members;
}

Status check_manifest(MemberMap& members) {
  auto manifest_member = members.find("manifest.json");
  if (manifest_member == members.end()) return fail("Vellarinのバックアップ情報がありません");
  auto manifest = read_manifest(manifest_member->second);
  // Removed before the counts are compared, because the manifest does not list itself, and so that
  // callers receive only the content.
  members.erase(manifest_member);
  if (!manifest) return fail("バックアップ情報が壊れています");
  if (manifest->format != kBackupFormat || manifest->version != 1 ||
      manifest->files.size() != members.size())
    return fail("非対応のバックアップ形式です");
  // With equal counts, finding every member in the list also shows that no listed file is absent
  // from the archive.
  for (const auto& [name, content] : members) {
    auto entry = manifest->files.find(name);
    if (entry == manifest->files.end()) return fail("ZIPのファイル一覧が一致しません");
    // The size is compared first, so the digest is computed only when it can still match.
    if (entry->second.size != content.size() || entry->second.sha256 != sha256_hex(content))
      return fail("ZIPの整合性確認に失敗しました");
  }
  return {};
}

// The check, handing the document it read to `kept` (when given) once the
// bytes pass.
Result<std::optional<std::string>> check_and_keep(std::string_view bytes,
                                                  std::optional<AppData>* kept) {
  auto data = app_data_from_json(bytes);
  if (!data) return fail("予定データが壊れています");
  if (data->version < 1 || data->version > kCurrentAppDataVersion)
    return fail("予定データの版に対応していません");
  // Holds views into the events' own strings, so `data` must stay put while the set is in use.
  std::unordered_set<std::string_view> ids;
  for (const CalendarEvent& event : data->events) {
    // insert reports false for an id already present, so the second of two events with id "a" is
    // refused.
    if (event.id.empty() || !ids.insert(event.id).second)
      return fail("現在の予定IDが空、または重複しています");
  }
  for (const DeletedCalendarEvent& tombstone : data->deletedEvents) {
    // Deleted events may share an id with each other or with a live event; only an empty one is
    // refused.
    if (tombstone.event.id.empty()) return fail("削除履歴の予定IDが空です");
  }
  const auto& custom = data->settings.notifications.customSound;
  std::optional<std::string> sound;
  // Built as a separate string before `data` is moved from, since `custom` refers into it.
  if (custom) sound = "notification-sounds/" + custom->storedFileName;
  if (kept) *kept = std::move(*data);
  return sound;
}

Status check_calendar_data(const MemberMap& members, const CheckedCalendarData* checked,
                           std::optional<AppData>* data) {
  auto member = members.find("calendar-data.json");
  if (member == members.end()) return fail("予定データがありません");
  // Equal bytes give an equal result, so the earlier one is reused, failure included. `data` is
  // not filled on that path.
  auto sound = checked && checked->bytes == member->second ? checked->result
                                                           : check_and_keep(member->second, data);
  if (!sound) return fail(sound.error());
  // Needs the archive's members, so it is checked here and not together with the bytes. An archive
  // without a custom sound passes.
  if (*sound && !members.contains(**sound)) return fail("設定された通知音がZIPにありません");
  return {};
}

}  // namespace

Result<std::optional<std::string>> check_calendar_data_bytes(std::string_view bytes) {
  return check_and_keep(bytes, nullptr);
}

// Splits at slashes and checks each part before looking at the whole. "notification-sounds/a.wav"
// has two components and passes; "notification-sounds/" fails on its empty last part, so folder
// entries are refused, and "notification-sounds/x/a.wav" fails with three.
bool is_valid_zip_entry_name(std::string_view name) {
  std::size_t components = 0;
  std::string_view first;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = name.find('/', start);
    std::string_view component = name.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!is_valid_component(component)) return false;
    if (components++ == 0) first = component;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (name == "manifest.json" || name == "calendar-data.json") return true;
  return components == 2 && first == "notification-sounds";
}

Result<MemberMap> read_backup_zip_fd(int fd, const CheckedCalendarData* checked,
                                     std::optional<AppData>* data) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(last_os_error_text());
  if (static_cast<std::uint64_t>(info.st_size) > kArchiveLimit)
    return fail("ZIPが大きすぎます（256MBまで）");
  // A pipe, device or folder is no archive, and is never waited on.
  if (!S_ISREG(info.st_mode)) return fail(std::string(kUnreadableArchive));
  auto archive = open_archive(fd);
  // The detailed reason is dropped for one general message; read_zip_manifest passes it on
  // instead.
  if (!archive) return fail(std::string(kUnreadableArchive));
  auto members = read_members(archive->archive.get(), archive->names);
  if (!members) return members;
  if (Status s = check_manifest(*members); !s) return fail(s.error());
  if (Status s = check_calendar_data(*members, checked, data); !s) {
    // The data may have been stored before the missing sound was noticed, so it is cleared to keep
    // a refused archive from leaving any behind.
    if (data) data->reset();
    return fail(s.error());
  }
  return members;
}

Result<MemberMap> read_backup_zip(const std::filesystem::path& archive,
                                  const CheckedCalendarData* checked,
                                  std::optional<AppData>* data) {
  // Not blocking: opening a pipe for reading would wait for a writer while
  // the caller holds the storage lock.
  int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail("ZIPを開けません: " + last_os_error_text());
  auto members = read_backup_zip_fd(fd, checked, data);
  ::close(fd);
  return members;
}

Result<Manifest> read_zip_manifest(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(last_os_error_text());
  // The descriptor can be closed right after this, because the archive works on its own duplicate.
  auto opened = open_archive(fd);
  ::close(fd);
  if (!opened) return fail(opened.error());
  zip_t* archive = opened->archive.get();
  // Found by its stored name, as the archive check judged it.
  const auto& names = opened->names;
  auto found = std::find_if(names.begin(), names.end(),
                            [](const CentralName& n) { return n.raw == "manifest.json"; });
  if (found == names.end()) return fail(zip_error_text(ZIP_ER_NOENT));
  auto index = static_cast<zip_uint64_t>(found - names.begin());
  // The position comes from the separate directory pass, so it is checked against libzip's own
  // count before use.
  if (index >= static_cast<zip_uint64_t>(zip_get_num_entries(archive, 0)))
    return fail(zip_error_text(ZIP_ER_INCONS));
  Member file(zip_fopen_index(archive, index, 0));
  if (!file) return fail(zip_error_strerror(zip_get_error(archive)));
  int zip_error = 0;
  // The declared size is not consulted: reading stops one byte past the member limit, and 65536 is
  // only the first reservation.
  auto bytes = read_member(file.get(), kMemberLimit + 1, 1 << 16, &zip_error);
  if (!bytes) return fail(zip_error_text(zip_error));
  return read_manifest(*bytes);
}

}  // namespace vellarin
