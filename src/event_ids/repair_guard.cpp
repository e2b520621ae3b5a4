#include "event_ids/repair_guard.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_io.h"
#include "platform/os_error.h"

namespace vellarin {

namespace {

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xf];
  }
  return out;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

enum class CopyOutcome { created, exists, cannot_create, cannot_complete };

// Writes the copy under a temporary name, flushes it and only then gives it
// its final name (never replacing one), so a copy under the final name is
// always complete: an interrupted attempt cannot leave a truncated copy that
// would refuse every later repair of the same content.
CopyOutcome create_copy(const std::filesystem::path& copy, std::string_view bytes) {
  if (metadata_readable(copy)) return CopyOutcome::exists;
  std::filesystem::path temporary = copy;
  temporary += ".tmp";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return CopyOutcome::cannot_create;
  bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
  bool closed = ::close(fd) == 0;
  if (!written || !closed) return CopyOutcome::cannot_complete;
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, copy.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) {
      ::unlink(temporary.c_str());
      return CopyOutcome::exists;
    }
    return CopyOutcome::cannot_complete;
  }
  if (!sync_folder(copy.parent_path())) return CopyOutcome::cannot_complete;
  return CopyOutcome::created;
}

}  // namespace

std::filesystem::path id_repair_copy_path(const std::filesystem::path& data_file,
                                          std::string_view source_bytes) {
  return data_file.parent_path() /
         ("calendar-data.before-id-repair." + sha256_hex(source_bytes) + ".json");
}

Status guard_event_id_repair(const std::filesystem::path& data_file, std::string_view source_bytes) {
  auto current = read_file_bytes(data_file);
  if (!current) return fail("ID修復前の元データを読み込めません");
  if (*current != source_bytes) return fail(std::string(kIdRepairChangedMessage));

  auto copy = id_repair_copy_path(data_file, source_bytes);
  switch (create_copy(copy, source_bytes)) {
    case CopyOutcome::created:
    case CopyOutcome::exists:
      break;
    case CopyOutcome::cannot_create:
      return fail("ID修復前の退避を作成できません。元データは変更していません");
    case CopyOutcome::cannot_complete:
      return fail("ID修復前の退避を完了できません。元データは変更していません");
  }

  auto kept = read_file_bytes(copy);
  if (!kept) return fail("ID修復前の退避を照合できません");
  if (*kept != source_bytes) return fail("ID修復前の退避が一致しません。元データは変更していません");

  auto again = read_file_bytes(data_file);
  if (!again) return fail("ID修復前の元データを再確認できません");
  if (*again != source_bytes) return fail("ID修復前の退避が一致しません。元データは変更していません");
  return {};
}

}  // namespace vellarin
