/*
 * Checks the data file against the loaded bytes, stores or finds a copy, reads that copy back,
 * then reads the data file again. A failed read or a mismatch ends with a message for the user,
 * and the data file itself is not written here.
 */
#include "event_ids/repair_guard.h"

#include <openssl/evp.h>

#include "event_ids/complete_copy.h"
#include "platform/file_io.h"

namespace vellarin {

namespace {

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first, so 0x0A gives 0a; the 32 digest bytes become 64 characters.
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xf];
  }
  return out;
}

}  // namespace

std::filesystem::path id_repair_copy_path(const std::filesystem::path& data_file,
                                          std::string_view source_bytes) {
  return data_file.parent_path() /
         ("calendar-data.before-id-repair." + sha256_hex(source_bytes) + ".json");
}

Status guard_event_id_repair(const std::filesystem::path& data_file,
                             std::string_view source_bytes) {
  auto current = read_file_bytes(data_file);
  if (!current) return fail("ID修復前の元データを読み込めません");
  if (*current != source_bytes) return fail(std::string(kIdRepairChangedMessage));

  auto copy = id_repair_copy_path(data_file, source_bytes);
  std::string ignored;
  switch (create_complete_copy(copy, source_bytes, ignored)) {
    case CopyOutcome::created:
    // A copy that already exists is accepted at this point because the comparison below checks its
    // content too.
    case CopyOutcome::exists:
      break;
    case CopyOutcome::cannot_create:
      return fail("ID修復前の退避を作成できません。元データは変更していません");
    case CopyOutcome::cannot_complete:
      return fail("ID修復前の退避を完了できません。元データは変更していません");
  }

  auto kept = read_file_bytes(copy);
  if (!kept) return fail("ID修復前の退避を照合できません");
  if (*kept != source_bytes)
    return fail("ID修復前の退避が一致しません。元データは変更していません");

  // Catches a change made to the data file while the copy was being written and checked.
  auto again = read_file_bytes(data_file);
  if (!again) return fail("ID修復前の元データを再確認できません");
  if (*again != source_bytes)
    return fail("ID修復前の退避が一致しません。元データは変更していません");
  return {};
}

}  // namespace vellarin
