/*
 * Supplies starting values for records, tidies reminder lists and names window modes; the
 * functions share no state, so call order does not matter.
 */
#include <algorithm>

#include "records/app_data.h"

namespace vellarin {

EventRecurrence default_recurrence() {
  SimpleRecurrence rule;
  rule.frequency = "yearly";
  rule.interval = 1;
  rule.monthlyMode = "day-of-month";
  rule.end = RecurrenceNever{};
  return rule;
}

bool normalize_reminder_minutes(std::vector<std::uint32_t>& minutes) {
  constexpr std::uint32_t kMaxMinutes = 40320;  // 28 days
  constexpr std::size_t kMaxReminders = 5;
  std::vector<std::uint32_t> kept;
  kept.reserve(minutes.size());
  for (std::uint32_t m : minutes) {
    if (m <= kMaxMinutes) kept.push_back(m);
  }
  // std::unique only drops equal neighbours, so sorting comes first: {30, 10, 10, 50000} ends as
  // {10, 30}.
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  if (kept.size() > kMaxReminders) kept.resize(kMaxReminders);
  // Must be compared before the move below overwrites the caller's list.
  bool changed = kept != minutes;
  minutes = std::move(kept);
  return changed;
}

NotificationSettings default_notification_settings() { return NotificationSettings{}; }

std::string_view window_display_mode_text(WindowDisplayMode mode) {
  switch (mode) {
    case WindowDisplayMode::Tray:
      return "tray";
    case WindowDisplayMode::Both:
      return "both";
    case WindowDisplayMode::Taskbar:
      break;
  }
  // Taskbar, and any value outside the enumerators, ends up here, so the text is never empty.
  return "taskbar";
}

AppData default_app_data() {
  AppData data;
  data.version = kCurrentAppDataVersion;
  data.settings.theme = "morning-mist";
  return data;
}

}  // namespace vellarin
