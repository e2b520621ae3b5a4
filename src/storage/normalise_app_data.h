// Bringing a loaded calendar document up to the current version and within
// the limits that a save enforces. Each step answers whether it changed the
// document; a second run changes nothing.
#pragma once

#include <array>
#include <string_view>

#include "records/app_data.h"

namespace vellarin {

// The sound ids a document may name; "custom" only with a stored sound.
inline constexpr std::array<std::string_view, 7> kKnownSoundIds = {
    "gentle-chimes", "deep-drop", "small-bell", "gentle-piano",
    "quiet-kalimba", "custom",    "silent"};
inline constexpr std::string_view kFallbackSoundId = "gentle-chimes";
bool is_known_sound_id(std::string_view id);

// Versions 1 to 4: annual events without a rule get the default yearly rule,
// more than three Google accounts are cut to the first three, version 5.
void migrate_app_data(AppData& document);

// End dates, reminders, notification settings, display scale and default
// sync targets. True when anything changed.
bool normalise_app_data(AppData& document);

// Keeps a default sync target only once and only while it names an account
// with synchronisation on. True when the list changed.
bool retain_enabled_sync_targets(AppData& document);

}  // namespace vellarin
