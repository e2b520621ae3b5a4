// Calendar data, data folders and archives for the backup tests.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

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

}  // namespace vellarin::testing
