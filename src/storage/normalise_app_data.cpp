/*
 * Changes a calendar document in place, either lifting it to the current version or pulling its
 * values inside fixed limits. The normalising steps report whether they altered anything, so a
 * caller can tell if a write-back is needed. Migration belongs first: it may cut accounts, and the
 * target filter at the end of normalisation then drops targets naming them. Live events and
 * tombstones get the same treatment.
 */
#include "storage/normalise_app_data.h"

#include <algorithm>
#include <unordered_set>

namespace vellarin {

namespace {

void give_annual_events_a_rule(CalendarEvent& event) {
  if (event.annual && !event.recurrence) event.recurrence = default_recurrence();
}

bool normalise_event(CalendarEvent& event) {
  bool changed = false;
  // Dates compare as text, which for the stored form is their order in time.
  if (event.endDate.empty() || event.endDate < event.date) {
    // An empty end beside an empty start is already what this would write.
    changed |= event.endDate != event.date;
    event.endDate = event.date;
  }
  auto& reminders = event.reminders;
  changed |= normalize_reminder_minutes(reminders.emailMinutes);
  changed |= normalize_reminder_minutes(reminders.popupMinutes);
  // Five reminders are shared by both kinds and e-mail has first claim: with 3 e-mail and 4 popup
  // reminders, room is 2 and the last two popups go. The size test keeps the unsigned subtraction
  // from wrapping.
  std::size_t room = reminders.emailMinutes.size() >= 5 ? 0 : 5 - reminders.emailMinutes.size();
  if (reminders.popupMinutes.size() > room) {
    reminders.popupMinutes.resize(room);
    changed = true;
  }
  return changed;
}

// Comparing before assigning keeps the answer exact; reporting true for an equal value would make
// an unchanged document look changed.
template <class T>
bool assign_if_different(T& field, T value) {
  if (field == value) return false;
  field = std::move(value);
  return true;
}

}  // namespace

bool is_known_sound_id(std::string_view id) {
  return std::find(kKnownSoundIds.begin(), kKnownSoundIds.end(), id) != kKnownSoundIds.end();
}

void migrate_app_data(AppData& document) {
  for (auto& event : document.events) give_annual_events_a_rule(event);
  for (auto& tombstone : document.deletedEvents) give_annual_events_a_rule(tombstone.event);
  auto& accounts = document.settings.google.accounts;
  if (accounts.size() > 3) accounts.resize(3);
  document.version = kCurrentAppDataVersion;
}

bool retain_enabled_sync_targets(AppData& document) {
  const auto& google = document.settings.google;
  // The views borrow text from the document, so its target list is replaced only after the loop,
  // from copies that keep their order.
  std::unordered_set<std::string_view> enabled, kept;
  for (const auto& account : google.accounts)
    if (account.syncEnabled) enabled.insert(account.id);
  std::vector<std::string> targets;
  for (const auto& target : google.defaultSyncTargets)
    if (enabled.contains(target) && kept.insert(target).second) targets.push_back(target);
  return assign_if_different(document.settings.google.defaultSyncTargets, std::move(targets));
}

bool normalise_app_data(AppData& document) {
  bool changed = false;
  for (auto& event : document.events) changed |= normalise_event(event);
  for (auto& tombstone : document.deletedEvents) changed |= normalise_event(tombstone.event);

  auto& settings = document.settings;
  auto& sound = settings.notifications;
  changed |=
      assign_if_different<std::uint8_t>(sound.volume, std::min<std::uint8_t>(sound.volume, 100));
  // A duration of 2 becomes 3 and one of 90 becomes 60.
  changed |= assign_if_different<std::uint8_t>(
      sound.soundDurationSeconds, std::clamp<std::uint8_t>(sound.soundDurationSeconds, 3, 60));
  // "custom" is a known id but needs a stored sound behind it; without one it falls back like an
  // unknown id.
  if (!is_known_sound_id(sound.soundId) || (sound.soundId == "custom" && !sound.customSound)) {
    sound.soundId = kFallbackSoundId;
    changed = true;
  }

  // Clamp, then round to the nearest step of 5 (remainders 1 and 2 go down).
  unsigned scale = std::clamp<unsigned>(settings.uiScalePercent, 80, 130);
  // 82 gives 84 / 5 = 16, so 80; 83 gives 85 / 5 = 17, so 85. Both clamp limits are multiples of
  // 5, so rounding cannot leave the range.
  scale = (scale + 2) / 5 * 5;
  changed |=
      assign_if_different<std::uint8_t>(settings.uiScalePercent, static_cast<std::uint8_t>(scale));

  changed |= retain_enabled_sync_targets(document);
  return changed;
}

}  // namespace vellarin
