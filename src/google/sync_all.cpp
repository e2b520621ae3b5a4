/*
 * Runs a sync over the enabled accounts and saves the outcome. google_sync_all takes the locks and
 * finds the folder; sync_all_accounts reads the restore state and the data, refreshes a token and
 * syncs for each account in turn, then saves once. A failing account is noted in its own record
 * and in the warnings without stopping the others, whereas a failure to read or save ends the
 * whole run.
 */
#include "google/sync_all.h"

#include <algorithm>

#include "base/json_text.h"
#include "google/oauth.h"
#include "google/sync_account.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "records/record_io.h"
#include "records/restore_state.h"
#include "storage/guarded.h"
#include "storage/load_app_data.h"
#include "storage/recovery_history.h"
#include "storage/restore_state_file.h"
#include "storage/save_app_data.h"

namespace vellarin {

namespace {

// The restore state of the folder; a file that cannot even be looked at
// counts as absent.
Result<RestoreState> read_restore_gate(const std::filesystem::path& file) {
  if (!metadata_readable(file)) return RestoreState{};
  auto text = read_file_bytes(file);
  if (!text) return fail(std::move(text.error()));
  auto state = read_restore_state(*text);
  // Stops the run before any account is contacted. Treating an unreadable state as empty would
  // send pending accounts down the normal path, which writes to Google.
  if (!state) return fail(std::string(kRestoreStateUnreadable));
  if (state->version != 1) return fail(std::string(kRestoreStateVersion));
  return state;
}

// Writes its own leading comma, so it must follow an existing member: "pulled" with 3 appends
// ,"pulled":3.
void append_count(std::string& out, std::string_view key, std::uint64_t value) {
  out += ",\"";
  out += key;
  out += "\":";
  out += std::to_string(value);
}

}  // namespace

std::string sync_all_result_json(const SyncAllResult& result) {
  std::string out = "{\"directory\":";
  append_json_string(out, result.directory);
  out += ",\"data\":";
  write_app_data_compact(result.data, out);
  const SyncSummary& s = result.summary;
  out += ",\"summary\":{\"accountsSynced\":" + std::to_string(s.accountsSynced);
  append_count(out, "pulled", s.pulled);
  append_count(out, "pushed", s.pushed);
  append_count(out, "deleted", s.deleted);
  append_count(out, "conflicts", s.conflicts);
  out += ",\"warnings\":[";
  for (std::size_t i = 0; i < s.warnings.size(); ++i) {
    if (i > 0) out += ',';
    append_json_string(out, s.warnings[i]);
  }
  out += "]}}";
  return out;
}

// Decides from the error text whether signing in again is needed, so rewording the messages in
// oauth.cpp can change the result. A text ending in "invalid_grant: Token revoked" matches; a
// plain network error does not.
bool needs_reauth(std::string_view message, bool unauthorized) {
  if (unauthorized) return true;
  std::string lowered(message);
  // Only ASCII letters are lowered. The bytes of Japanese text in UTF-8 lie outside A to Z and
  // pass unchanged, so the Japanese phrase still matches.
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  for (std::string_view needle : {"認証情報がありません", "invalid_grant", "invalid_client",
                                  "unauthorized_client", "401 unauthorized"})
    if (lowered.find(needle) != std::string::npos) return true;
  return false;
}

PoisonableMutex& google_sync_mutex() {
  // A function-local static is created once, on first use, even when threads race, so all callers
  // share one mutex.
  static PoisonableMutex mutex;
  return mutex;
}

Result<SyncAllResult> sync_all_accounts(const GoogleContext& context,
                                        const std::filesystem::path& folder,
                                        const UtcClock& clock) {
  const auto data_file = folder / kCalendarDataFileName;
  auto restore = read_restore_gate(folder / kRestoreStateFileName);
  if (!restore) return fail(std::move(restore.error()));

  SyncAllResult result;
  result.directory = path_text(folder);
  auto loaded = load_app_data_file(data_file);
  if (!loaded) return fail(std::move(loaded.error()));
  result.data = std::move(*loaded);
  // A copy of the data as loaded, set aside before any change and handed to the save beside the
  // result.
  const AppData expected = result.data;

  const auto& google = result.data.settings.google;
  if (!google.enabled) return result;
  if (!google.client) {
    result.summary.warnings.emplace_back(kNoOAuthClientWarning);
    return result;
  }
  // Copies, not references: the restored path replaces result.data as a whole, which would leave
  // references to the old accounts dangling in the loop.
  const GoogleOAuthClient client = *google.client;
  const std::vector<GoogleAccount> accounts = google.accounts;
  // Accounts with sync switched off count towards the limit of three as well.
  if (accounts.size() >= 4) return fail("Googleアカウントは3件まで接続できます");

  std::vector<std::string> finished;
  for (const auto& account : accounts) {
    if (!account.syncEnabled) continue;
    // New for each account, so one account's access token or `unauthorized` flag cannot carry over
    // to the next.
    CalendarCalls calls{context.endpoints, {}, false};
    Result<std::string> outcome = fail("");
    auto token = refresh_access_token(context, client, account.id);
    if (!token) {
      outcome = fail(std::move(token.error()));
    } else {
      calls.access_token = std::move(*token);
      outcome =
          sync_account(*restore, account, result.data, result.summary, finished, calls, clock);
    }
    const std::string now = utc_timestamp_text(clock());
    auto& stored = result.data.settings.google.accounts;
    // Searched again by id, because the sync may have replaced the data and the loop variable is
    // only a copy.
    auto it = std::find_if(stored.begin(), stored.end(),
                           [&](const GoogleAccount& a) { return a.id == account.id; });
    if (it == stored.end()) continue;
    if (outcome) {
      it->syncToken = std::move(*outcome);
      it->lastSyncAt = now;
      it->lastError.clear();
      it->needsReauth = false;
      ++result.summary.accountsSynced;
    } else {
      // The sync token and last sync time stay as they were, so the next run starts from the last
      // success.
      it->lastError = outcome.error();
      it->needsReauth = needs_reauth(outcome.error(), calls.unauthorized);
      result.summary.warnings.push_back(account.email + ": " + outcome.error());
    }
  }

  // Saves even when some accounts failed, which keeps their error notes and the work done before
  // the failure.
  auto saved = validate_and_save_app_data(data_file, result.data, expected);
  if (!saved) return fail(std::move(saved.error()));
  result.data = std::move(*saved);

  // The accounts leave the pending list only after the data is on disk. In the reverse order, a
  // failed save would leave old restored data that the next run pushes to Google; this way the
  // full pull is simply repeated.
  if (!finished.empty()) {
    auto& pending = restore->pending_accounts;
    for (const auto& id : finished) std::erase(pending, id);
    if (auto written = write_restore_state_file(folder, *restore, true); !written)
      return fail(std::move(written.error()));
  }
  return result;
}

// The sync mutex is taken before the storage mutex, and both are held through the network calls.
// Code that needs both must take them in this order to avoid a deadlock.
Result<SyncAllResult> google_sync_all(const GoogleContext& context, const UtcClock& clock) {
  return with_mutex(google_sync_mutex(), kGoogleSyncLockUnavailable, [&] {
    return with_storage_mutex(kSyncStorageUnavailable, [&] {
      return guarded_google_sync([&](const std::filesystem::path& folder) {
        return sync_all_accounts(context, folder, clock);
      });
    });
  });
}

}  // namespace vellarin
