// Calendar data, data folders and archives for the backup tests.
#pragma once

#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "backup/manifest.h"
#include "backup/zip_writer.h"
#include "common/program.h"
#include "records/app_data.h"
#include "records/record_io.h"
#include "storage/support/storage_sandbox.h"

namespace vellarin::testing {

inline CalendarEvent sample_event(std::string id) {
  CalendarEvent e;
  e.id = std::move(id);
  e.title = "打ち合わせ";
  e.date = e.endDate = "2026-12-17";
  e.allDay = true;
  e.style.color = "#83a9c2";
  return e;
}

// Two events, one tombstone, one Google account with a client and a token.
inline AppData sample_data() {
  AppData data = default_app_data();
  data.events = {sample_event("e1"), sample_event("e2")};
  data.deletedEvents.push_back({sample_event("old"), "2026-12-01T00:00:00+00:00"});
  GoogleAccount account;
  account.id = "acct-1";
  account.email = "user@example.com";
  account.syncToken = "token-123";
  data.settings.google.enabled = true;
  data.settings.google.client = GoogleOAuthClient{"id", "secret", "project"};
  data.settings.google.accounts = {account};
  data.settings.google.defaultSyncTargets = {"acct-1"};
  return data;
}

inline std::string pretty(const AppData& data) {
  std::string text;
  write_app_data_pretty(data, text);
  return text;
}

// Names of everything below `folder`, relative to it.
inline std::set<std::string> listing(const std::filesystem::path& folder) {
  std::set<std::string> names;
  std::error_code ignored;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    names.insert(std::filesystem::relative(it->path(), folder).string());
  }
  return names;
}

// An archive of `members` and their manifest, as the writer would make it but
// without checking what the members hold.
inline void write_archive(const std::filesystem::path& path, const MemberMap& members) {
  Manifest manifest{"vellarin-backup", 1, "2026-12-17T00:00:00+00:00",
                    hash_backup_members(members)};
  const std::string manifest_text = write_manifest_pretty(manifest);
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  auto add = [&](const std::string& name, const std::string& content) {
    zip_file_add(z, name.c_str(), zip_source_buffer(z, content.data(), content.size(), 0),
                 ZIP_FL_ENC_UTF_8);
  };
  for (const auto& [name, content] : members) add(name, content);
  add("manifest.json", manifest_text);
  zip_close(z);
}

// Writes the reader's test archives into `folder`, an absolute path: the
// script's hostile archives, built around calendar data written here by the
// current record writer, and "exported.zip", made by the archive writer from
// a data folder with the same data and one sound. The fuzz target's seeds are
// made by this same function, so neither can fall behind the data format.
inline bool make_hostile_archives(const std::filesystem::path& folder) {
  const std::filesystem::path data = folder / "data-texts";
  AppData good = sample_data();
  write_text(data / "good.json", pretty(good));
  AppData v6 = good;
  v6.version = 6;
  write_text(data / "v6.json", pretty(v6));
  AppData twice = good;
  twice.events.push_back(sample_event("e1"));
  write_text(data / "duplicate-id.json", pretty(twice));
  AppData tombstone = good;
  tombstone.deletedEvents.push_back({sample_event(""), "2026-12-02T00:00:00+00:00"});
  write_text(data / "empty-tombstone-id.json", pretty(tombstone));
  AppData custom = good;
  // Required whatever soundId says.
  custom.settings.notifications.customSound =
      CustomNotificationSound{"鐘", "custom.mp3", "audio/mpeg", "audio"};
  write_text(data / "custom-sound.json", pretty(custom));
  auto made = run_program("/usr/bin/python3",
                          {std::string(VELLARIN_BACKUP_TEST_DIR) + "/hostile_archives.py",
                           folder.string(), data.string()});
  std::filesystem::remove_all(data);
  if (made.code != 0) return false;

  const std::filesystem::path exported_data = folder / "exported-data";
  write_text(exported_data / "calendar-data.json", pretty(good));
  write_text(exported_data / "notification-sounds" / "a.mp3", "ID3 chime");
  Status exported = write_backup_zip(std::filesystem::canonical(exported_data),
                                     (folder / "exported.zip").string());
  std::filesystem::remove_all(exported_data);
  return exported.has_value();
}

// The archives of make_hostile_archives that the reader accepts.
inline std::vector<std::string> accepted_archives() {
  return {"good", "exactly-32mib", "false-utf8-name", "exported"};
}

// Each hostile archive of the script and the reader's message for it.
inline std::vector<std::pair<std::string, std::string>> hostile_cases() {
  const std::string bad_name = "ZIPに不正なパス、重複名、または非対応ファイルが含まれています";
  return {
      {"dotdot", bad_name},
      {"rooted", bad_name},
      {"nested-sound", bad_name},
      {"backslash", bad_name},
      {"reserved", bad_name},
      {"trailing-dot", bad_name},
      {"symlink", bad_name},
      {"repeated", bad_name},
      {"nul-in-name", bad_name},
      {"too-many", "ZIPのファイル数が多すぎます"},
      {"one-member-over", "ZIPの展開容量が制限を超えています"},
      {"declared-2gib", "ZIPの展開容量が制限を超えています"},
      {"declared-small-deflated", "ZIP内のサイズが一致しません"},
      {"declared-small-stored", "ZIP内のサイズが一致しません"},
      {"bomb", "ZIP内のサイズが一致しません"},
      {"flipped-byte", "ZIPが破損しています"},
      {"wrong-crc", "ZIPが破損しています"},
      {"encrypted", "ZIPの内容を読み込めません"},
      {"bzip2", "ZIPの内容を読み込めません"},
      {"cut-short", "VellarinのZIPを読み込めません"},
      {"sparse-over-256mib", "ZIPが大きすぎます（256MBまで）"},
      {"manifest-wrong-digest", "ZIPの整合性確認に失敗しました"},
      {"manifest-upper-case", "ZIPの整合性確認に失敗しました"},
      {"manifest-one-more", "非対応のバックアップ形式です"},
      {"manifest-other-name", "ZIPのファイル一覧が一致しません"},
      {"manifest-version-2", "非対応のバックアップ形式です"},
      {"manifest-key-twice", "バックアップ情報が壊れています"},
      {"manifest-none", "Vellarinのバックアップ情報がありません"},
      {"data-version-6", "予定データの版に対応していません"},
      {"data-id-twice", "現在の予定IDが空、または重複しています"},
      {"data-empty-tombstone-id", "削除履歴の予定IDが空です"},
      {"data-custom-sound-missing", "設定された通知音がZIPにありません"},
  };
}

}  // namespace vellarin::testing
