/*
 * Replaces the stored calendar only while the caller's picture of it still holds. A save takes the
 * storage mutex, enters the guarded frame, checks the folder, reloads the file, compares it with
 * the expected document, validates the new data and then writes it. The comparison comes before
 * validation, so a conflicting save goes into the recovery history even when its data would not
 * pass the checks.
 */
#include "storage/save_app_data.h"

#include <algorithm>
#include <unordered_set>

#include "platform/paths.h"
#include "storage/atomic_writer.h"
#include "storage/guarded.h"
#include "storage/normalise_app_data.h"
#include "storage/recovery_history.h"
#include "storage/storage_lock.h"

namespace vellarin {

namespace {

// The code points Unicode counts as white space. The zero-width space U+200B lies just past the
// 0x2000 range and is not one of them.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// 40320 minutes are 4 * 7 * 24 * 60, four weeks, and exactly that value is still allowed. The five
// are counted over both lists together, so 3 popup and 3 e-mail reminders are refused.
bool reminders_within_limits(const EventReminders& r) {
  auto over = [](std::uint32_t m) { return m > 40320; };
  return r.popupMinutes.size() + r.emailMinutes.size() <= 5 &&
         std::none_of(r.popupMinutes.begin(), r.popupMinutes.end(), over) &&
         std::none_of(r.emailMinutes.begin(), r.emailMinutes.end(), over);
}

// Refuses what retain_enabled_sync_targets would remove: a target without an enabled account, or a
// repeated one. An empty list is valid.
bool sync_targets_valid(const GoogleIntegrationSettings& google) {
  std::unordered_set<std::string_view> seen;
  for (const auto& target : google.defaultSyncTargets) {
    bool enabled = std::any_of(google.accounts.begin(), google.accounts.end(),
                               [&](const auto& a) { return a.id == target && a.syncEnabled; });
    if (!enabled || !seen.insert(target).second) return false;
  }
  return true;
}

}  // namespace

// Decodes UTF-8 by hand and stops at the first character that is not white space. Empty text is
// blank; malformed text is not, so broken bytes count as content.
bool is_blank(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    int length = b < 0x80           ? 1
                 : (b >> 5) == 0x6  ? 2
                 : (b >> 4) == 0xE  ? 3
                 : (b >> 3) == 0x1E ? 4
                                    : 0;
    // Length 0 marks a byte that cannot start a character. The second test keeps the loop below
    // from reading past the end of a cut-off sequence.
    if (length == 0 || i + length > text.size()) return false;
    // The shift leaves just the payload bits of the first byte: for length 3, 0x7F >> 3 is 0x0F.
    // The bytes E3 80 80 thus give 3, then 0xC0, then 0x3000, the ideographic space.
    char32_t c = length == 1 ? b : b & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      c = (c << 6) | (next & 0x3F);
    }
    if (!is_white_space(c)) return false;
    i += length;
  }
  return true;
}

bool event_is_storable(const CalendarEvent& e) {
  if (is_blank(e.id) || is_blank(e.title) || e.endDate < e.date) return false;
  if (e.allDay) return true;
  if (e.startTime.empty() || e.endTime.empty()) return false;
  // A zero-length event (end equal to start) is a moment, as Google allows.
  return e.endDate != e.date || e.endTime >= e.startTime;
}

// Checks without repairing, and answers with the first rule broken. The setting limits are those
// normalise_app_data establishes, so a change to one must be made in both. Deleted events are not
// looked at here.
Status validate_app_data(const AppData& data) {
  if (data.version != kCurrentAppDataVersion)
    return fail(unsupported_version_message(data.version));
  if (!std::all_of(data.events.begin(), data.events.end(), event_is_storable))
    return fail(std::string(kUnstorableEventMessage));
  const auto& settings = data.settings;
  if (settings.google.accounts.size() > 3) return fail("Googleアカウントは3件まで接続できます");
  if (!sync_targets_valid(settings.google))
    return fail("新しい予定のGoogle既定保存先が正しくありません");
  if (!std::all_of(data.events.begin(), data.events.end(),
                   [](const CalendarEvent& e) { return reminders_within_limits(e.reminders); }))
    return fail("通知は各方式5件まで、予定開始の4週間前までで設定してください");
  const auto& sound = settings.notifications;
  if (sound.volume > 100 || sound.soundDurationSeconds < 3 || sound.soundDurationSeconds > 60)
    return fail("通知音の設定が正しくありません");
  if (!is_known_sound_id(sound.soundId) || (sound.soundId == "custom" && !sound.customSound))
    return fail("通知音の設定が正しくありません");
  if (settings.uiScalePercent < 80 || settings.uiScalePercent > 130 ||
      settings.uiScalePercent % 5 != 0)
    return fail("表示倍率は80～130%の5%刻みで設定してください");
  return {};
}

Result<AppData> validate_and_save_app_data(const std::filesystem::path& data_file,
                                           const AppData& data, const AppData& expected) {
  // The file is read anew, with no known copy passed in, so the comparison sees what is stored now
  // and in its migrated, normalised form.
  auto stored = load_app_data_file(data_file);
  if (!stored) return fail(std::move(stored.error()));
  // Records compare field by field with the same result as their value trees
  // (every field is part of the tree, numbers by value), without building two
  // trees of the whole calendar on every save.
  if (*stored != expected) {
    // The refused document exists only with the caller, so it is kept as a history entry before
    // the conflict is reported. If that fails, its error is returned instead, since the data was
    // not kept.
    std::string refused;
    write_app_data_pretty(data, refused);
    if (auto kept = record_recovery_history(data_file, refused); !kept) return fail(kept.error());
    return fail(std::string(kSaveDataChangedMessage));
  }
  if (auto valid = validate_app_data(data); !valid) return fail(valid.error());
  if (auto written =
          write_app_data_file(data_file, data, {.pre_update_copy = true, .expected = std::nullopt});
      !written)
    return fail(written.error());
  // The answer is the document as given; the file is not read back.
  return data;
}

Result<DataWithDirectory> guarded_save_app_data(const AppData& data, const AppData& expected,
                                                std::string_view expected_directory) {
  return run_guarded([&](const std::filesystem::path& canonical) -> Result<DataWithDirectory> {
    // The configured folder may have changed since the caller loaded its data, and saving then
    // would put one folder's calendar into another.
    if (!same_path(canonical, std::filesystem::path(std::string(expected_directory))))
      return fail(std::string(kSaveFolderChangedMessage));
    auto stored = validate_and_save_app_data(canonical / kCalendarDataFileName, data, expected);
    if (!stored) return fail(std::move(stored.error()));
    return DataWithDirectory{std::move(*stored), path_text(canonical)};
  });
}

Result<DataWithDirectory> save_app_data_body(const AppData& data, const AppData& expected,
                                             std::string_view expected_directory) {
  // The mutex is taken before the guarded frame is entered, the same order as when loading;
  // reversing it in one of them could leave two threads waiting for each other.
  return with_storage_mutex(kSaveAppDataUnavailable, [&] {
    return guarded_save_app_data(data, expected, expected_directory);
  });
}

}  // namespace vellarin
