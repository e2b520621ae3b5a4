// Synchronising the local data with one account's Google calendar: pull and
// merge, delete on Google, push; or, for an account held back after a
// restore, one full pull in which Google wins and nothing is sent.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "google/events_api.h"
#include "google/sync_summary.h"
#include "google/time_text.h"
#include "records/app_data.h"
#include "records/restore_state.h"
#include "records/settings.h"

namespace vellarin {

inline constexpr std::string_view kRestoredPathWarning =
    ": "
    "ZIP復元後の初回はGoogle側の最新データを受信・照合しました。Google側へ追加・更新・削除はしてい"
    "ません。照合できない復元予定はローカルに残しています。";

// The account's next sync token (empty when Google sent none), or the first
// failure. On the normal path changes made before a failure stay in `data`;
// the restored path changes `data` only when it succeeds, and then appends
// the account's id to `finished`.
Result<std::string> sync_account(const RestoreState& restore, const GoogleAccount& account,
                                 AppData& data, SyncSummary& summary,
                                 std::vector<std::string>& finished, CalendarCalls& calls,
                                 const UtcClock& clock = system_utc_clock());

}  // namespace vellarin
