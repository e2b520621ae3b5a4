#include "storage/atomic_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>

#include "platform/file_io.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "storage/data_location.h"
#include "storage/recovery_history.h"

namespace vellarin {

namespace {

namespace fs = std::filesystem;

// Compares JSON values as documents: key order and formatting do not matter,
// but 1 and 1.0 are different numbers.
bool same_value(const nlohmann::json& a, const nlohmann::json& b) {
  const bool a_float = a.is_number_float(), b_float = b.is_number_float();
  if (a.is_number() && b.is_number() && a_float != b_float) return false;
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !same_value(*it, *other)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!same_value(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

Status write_temporary(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail("一時保存ファイルを作成できません: " + last_os_error_text());
  if (Status written = write_all(fd, bytes); !written) {
    ::close(fd);
    return fail("一時保存ファイルへ書き込めません: " + written.error());
  }
  if (::fsync(fd) != 0) {
    std::string error = last_os_error_text();
    ::close(fd);
    return fail(tmp_flush_error(error));
  }
  if (::close(fd) != 0) return fail(tmp_flush_error(last_os_error_text()));
  return {};
}

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The members of a top-level object as the texts of their keys and values,
// found without reading the values: a value's text runs to the delimiter
// that closes it, counting brackets outside strings. Nothing when the text
// is not shaped as an object, or names a key twice.
std::optional<std::map<std::string, std::string_view>> top_level_members(std::string_view text) {
  // What a value's scan stops at; the runs in between are passed over whole.
  static constexpr std::array<bool, 256> kStops = [] {
    std::array<bool, 256> stops{};
    for (unsigned char c : std::string_view("\"{[}],")) stops[c] = true;
    return stops;
  }();
  std::size_t i = 0;
  const auto skip_space = [&] {
    while (i < text.size() && json_space(text[i])) ++i;
  };
  // At its opening quote; past its closing one, or false when it has none.
  const auto skip_string = [&]() -> bool {
    const char* const begin = text.data();
    std::size_t quote = i;  // the next quote once it lies ahead
    for (++i; i < text.size();) {
      if (quote < i) {
        const void* found = std::memchr(begin + i, '"', text.size() - i);
        if (found == nullptr) return false;
        quote = static_cast<const char*>(found) - begin;
      }
      const void* escape = std::memchr(begin + i, '\\', quote - i);
      if (escape == nullptr) {
        i = quote + 1;
        return true;
      }
      i = static_cast<const char*>(escape) - begin + 2;  // past the escaped character
    }
    return false;
  };
  std::map<std::string, std::string_view> members;
  skip_space();
  if (i == text.size() || text[i] != '{') return std::nullopt;
  ++i;
  skip_space();
  if (i < text.size() && text[i] == '}') return std::nullopt;  // nothing to gain
  for (;;) {
    skip_space();
    const std::size_t key_start = i;
    if (i == text.size() || text[i] != '"' || !skip_string()) return std::nullopt;
    // The key as the reader sees it: escapes and all checked by it.
    auto key = nlohmann::json::parse(text.substr(key_start, i - key_start), nullptr, false);
    if (!key.is_string()) return std::nullopt;
    skip_space();
    if (i == text.size() || text[i] != ':') return std::nullopt;
    ++i;
    skip_space();
    const std::size_t value_start = i;
    int depth = 0;
    for (; i < text.size(); ++i) {
      while (i < text.size() && !kStops[static_cast<unsigned char>(text[i])]) ++i;
      if (i == text.size()) break;
      const char c = text[i];
      if (c == '"') {
        if (!skip_string()) return std::nullopt;
        --i;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (depth == 0) break;
        --depth;
      } else if (c == ',' && depth == 0) {
        break;
      }
    }
    std::size_t value_end = i;
    while (value_end > value_start && json_space(text[value_end - 1])) --value_end;
    if (i == text.size() || value_end == value_start) return std::nullopt;
    if (!members.emplace(key.get<std::string>(), text.substr(value_start, value_end - value_start))
             .second)
      return std::nullopt;
    if (text[i] == ',') {
      ++i;
      continue;
    }
    if (text[i] != '}') return std::nullopt;
    ++i;
    skip_space();
    if (i != text.size()) return std::nullopt;
    return members;
  }
}

// Whether the two documents are the same once the per-run Google fields are
// left out, decided without reading the whole of both when it can be: when
// every member but "settings" has the same text in both, those members are
// the same values, and only the two "settings" values need reading. Nothing
// when that does not settle it. `old_well_formed`: the old bytes are known to
// read as JSON.
std::optional<bool> same_apart_from_volatile_fields(std::string_view old_bytes,
                                                    std::string_view new_bytes,
                                                    bool old_well_formed) {
  auto old_members = top_level_members(old_bytes);
  if (!old_members) return std::nullopt;
  auto new_members = top_level_members(new_bytes);
  if (!new_members || old_members->size() != new_members->size()) return std::nullopt;
  for (const auto& [key, old_text] : *old_members) {
    auto other = new_members->find(key);
    if (other == new_members->end()) return std::nullopt;
    if (key == "settings") continue;
    if (old_text != other->second) return std::nullopt;
  }
  // The same text on both sides is the same value only if it reads as one:
  // checked on the new document, without building it. Well-formed old bytes
  // settle it too: each member text shared with them is then a whole value,
  // and the new document's keys and "settings" are read on their own here.
  if (!old_well_formed && !nlohmann::json::accept(new_bytes)) return std::nullopt;
  auto old_settings = old_members->find("settings");
  if (old_settings == old_members->end()) return std::nullopt;
  auto old_value = nlohmann::json::parse(old_settings->second, nullptr, false);
  auto new_value = nlohmann::json::parse(new_members->at("settings"), nullptr, false);
  if (old_value.is_discarded() || new_value.is_discarded()) return std::nullopt;
  strip_volatile_sync_fields_of_settings(old_value);
  strip_volatile_sync_fields_of_settings(new_value);
  return same_value(old_value, new_value);
}

// The history decision: a change of the per-run Google fields alone is not
// worth an entry, anything else (or content that does not parse) is.
Status record_change(const fs::path& target, const std::string& old_bytes,
                     const std::string& new_bytes, bool old_well_formed) {
  if (auto same = same_apart_from_volatile_fields(old_bytes, new_bytes, old_well_formed)) {
    if (*same) return {};
    if (auto recorded = record_recovery_history(target, old_bytes); !recorded) return recorded;
    return record_recovery_history(target, new_bytes);
  }
  auto old_value = strip_volatile_sync_fields(old_bytes);
  auto new_value = strip_volatile_sync_fields(new_bytes);
  if (old_value && new_value && same_value(*old_value, *new_value)) return {};
  if (auto recorded = record_recovery_history(target, old_bytes); !recorded) return recorded;
  return record_recovery_history(target, new_bytes);
}

std::string companion_stem(const fs::path& target) {
  std::string stem = target.stem().native();
  if (!target.has_filename() || stem.empty() || lossy_utf8(stem) != stem) return "data";
  return stem;
}

}  // namespace

std::string pre_update_backup_error(std::string_view description) {
  return "更新前バックアップを作成できません: " + std::string(description);
}
std::string tmp_flush_error(std::string_view description) {
  return "一時保存ファイルを確定できません: " + std::string(description);
}
std::string commit_rename_error(std::string_view description) {
  return "保存ファイルを確定できません: " + std::string(description);
}

fs::path temporary_file_path(const fs::path& target) {
  fs::path temporary = target;
  return temporary.replace_extension(".json.tmp");
}

fs::path backup_file_path(const fs::path& target) {
  return target.parent_path() / (companion_stem(target) + ".backup.json");
}

fs::path corrupt_file_path(const fs::path& target, std::chrono::system_clock::time_point now) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return target.parent_path() / (companion_stem(target) + ".corrupt-" +
                                 std::to_string(seconds < 0 ? 0 : seconds) + ".json");
}

Status write_json_atomic(const fs::path& target, const Serialise& serialise,
                         const WriteOptions& options) {
  const fs::path folder = target.parent_path();
  if (auto made = create_folders(folder); !made)
    return fail("データフォルダーを作成できません: " + made.error());

  auto new_bytes = serialise();
  if (!new_bytes) return fail("保存データをJSONへ変換できません: " + new_bytes.error());

  auto target_exists = path_exists(target);
  if (!target_exists) return fail("更新前のデータを保護できません: " + target_exists.error());
  Result<std::string> old_bytes;
  if (!*target_exists) {
    if (auto recorded = record_recovery_history(target, *new_bytes); !recorded) return recorded;
  } else {
    old_bytes = read_file_bytes(target);
    if (!old_bytes) return fail("更新前のデータを保護できません: " + old_bytes.error());
    if (*old_bytes == *new_bytes) {
      if (options.written) *options.written = std::move(*new_bytes);
      return {};
    }
    const bool vouched = options.read_as_json && *options.read_as_json == *old_bytes;
    if (auto recorded = record_change(target, *old_bytes, *new_bytes, vouched); !recorded)
      return recorded;
  }

  // A temporary file left by an interrupted write may hold the only copy of
  // what the user last saved; keep it before it is overwritten.
  const fs::path temporary = temporary_file_path(target);
  auto leftover = path_exists(temporary);
  if (!leftover) return fail("前回の一時保存データを保護できません: " + leftover.error());
  if (*leftover) {
    auto bytes = read_file_bytes(temporary);
    if (!bytes) return fail("前回の一時保存データを保護できません: " + bytes.error());
    if (auto recorded = record_recovery_history(target, *bytes); !recorded) return recorded;
  }

  if (auto written = write_temporary(temporary, *new_bytes); !written) return written;

  if (options.expected) {
    auto current = read_file_bytes(target);
    if (!current) return fail("修復元のデータを再確認できません");
    if (*current != *options.expected)
      return fail("DATA_CHANGED: ID修復中に予定が変更されました。元データを保護して停止しました");
  }

  if (options.pre_update_copy) {
    auto still_there = path_exists(target);
    if (!still_there) return fail(pre_update_backup_error(still_there.error()));
    if (*still_there) {
      // The companion is what a load falls back on when the main file is
      // unreadable, so it is replaced only by a whole, flushed copy: a copy
      // made in place and cut short by a crash would leave nothing to fall
      // back on.
      // Usually the file still holds what was read above, which then need
      // not be held a second time.
      const bool as_read = *target_exists && file_holds(target, *old_bytes).value_or(false);
      auto current = as_read ? std::move(old_bytes) : read_file_bytes(target);
      if (!current) return fail(pre_update_backup_error(current.error()));
      const fs::path companion = backup_file_path(target);
      fs::path partial = companion;
      partial += ".tmp";
      int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) return fail(pre_update_backup_error(last_os_error_text()));
      Status copied = write_all_and_sync(fd, *current);
      if (::close(fd) != 0 && copied) copied = fail(last_os_error_text());
      if (copied && ::rename(partial.c_str(), companion.c_str()) != 0)
        copied = fail(last_os_error_text());
      if (!copied) {
        ::unlink(partial.c_str());
        return fail(pre_update_backup_error(copied.error()));
      }
    }
  }

  if (::rename(temporary.c_str(), target.c_str()) != 0)
    return fail(commit_rename_error(last_os_error_text()));
  // The rename is only durable once the folder's entries reach the disk.
  if (auto synced = sync_folder(folder); !synced) return fail(commit_rename_error(synced.error()));
  if (options.written) *options.written = std::move(*new_bytes);
  return {};
}

Status write_storage_location_file(const fs::path& target, const StorageLocation& location,
                                   bool pre_update_copy) {
  return write_json_atomic(
      target, [&] { return write_storage_location_pretty(location); },
      WriteOptions{pre_update_copy, std::nullopt});
}

}  // namespace vellarin
