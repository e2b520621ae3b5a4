// One synchronisation run over every connected account: the restore gate,
// one load, each account's token refresh and synchronisation, its status
// fields, one save, and the restore state written back.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "google/context.h"
#include "google/sync_summary.h"
#include "google/time_text.h"
#include "records/app_data.h"
#include "storage/storage_lock.h"

namespace vellarin {

struct SyncAllResult {
  std::string directory;
  AppData data;
  SyncSummary summary;
};

// Compact: "directory", "data", "summary" with the counters and warnings.
std::string sync_all_result_json(const SyncAllResult& result);

// Whether an account's failure asks the user to connect it again.
// `unauthorized`: a Google reply of the failure was 401.
bool needs_reauth(std::string_view message, bool unauthorized = false);

inline constexpr std::string_view kGoogleSyncLockUnavailable =
    "Google同期の排他制御を開始できません";
inline constexpr std::string_view kSyncStorageUnavailable = "予定データの同期を開始できません";
inline constexpr std::string_view kNoOAuthClientWarning =
    "OAuthクライアント設定がないため同期を開始できませんでした";
inline constexpr std::string_view kRestoreStateUnreadable =
    "復元後のGoogle確認状態を読み込めません。同期を停止しました";
inline constexpr std::string_view kRestoreStateVersion =
    "復元後のGoogle確認状態の版に対応していません";
inline constexpr std::string_view kSyncAbnormalPrefix = "Google同期処理を完了できません: ";

// Only synchronisation runs take it, always before the storage mutex.
PoisonableMutex& google_sync_mutex();

// The run on a data folder whose locks the caller holds.
Result<SyncAllResult> sync_all_accounts(const GoogleContext& context,
                                        const std::filesystem::path& folder,
                                        const UtcClock& clock = system_utc_clock());

// The command's job: both mutexes, the guarded frame, the run.
Result<SyncAllResult> google_sync_all(const GoogleContext& context,
                                      const UtcClock& clock = system_utc_clock());

}  // namespace vellarin
