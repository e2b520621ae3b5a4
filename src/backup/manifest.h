// "manifest.json" of a backup archive, the member map, and SHA-256 digests as
// 64 lower-case hexadecimal digits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vellarin {

// Member name -> content, in byte order of the names.
using MemberMap = std::map<std::string, std::string>;

struct Manifest {
  struct Entry {
    std::uint64_t size = 0;
    std::string sha256;
    bool operator==(const Entry&) const = default;
  };
  std::string format;
  std::uint32_t version = 0;
  std::string createdAt;
  std::map<std::string, Entry> files;
  bool operator==(const Manifest&) const = default;
};

inline constexpr std::string_view kBackupFormat = "vellarin-backup";
inline constexpr std::uint64_t kArchiveLimit = 268'435'456;  // 256 MiB
inline constexpr std::uint64_t kMemberLimit = 33'554'432;    // 32 MiB

// The whole text must be one value; object or array form. Checks no values.
Result<Manifest> read_manifest(std::string_view text);
// Two-space indentation, no final newline.
std::string write_manifest_pretty(const Manifest& manifest);

std::map<std::string, Manifest::Entry> hash_backup_members(const MemberMap& members);

std::string sha256_hex(std::string_view bytes);

// A whole file of at most 256 MiB, read in chunks.
Result<std::string> file_sha256_hex(const std::filesystem::path& path);
// Whether the whole file could be read and has exactly this digest.
bool file_has_sha256(const std::filesystem::path& path, std::string_view expected);

}  // namespace vellarin
