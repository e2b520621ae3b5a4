// Every event of a calendar document needs an id of its own. Repeated ids
// (from a save, which does not check them, or from a file changed outside the
// application) are repaired on load: the first holder keeps the id, later
// holders get "<id>-recovered-<n>", and changed occurrences follow their
// series where the Google links say which one it is.
#pragma once

#include <string>
#include <unordered_set>

#include "records/app_data.h"

namespace vellarin {

using UsedIds = std::unordered_set<std::string>;

// Gives later holders of a repeated id a new one. True when an id changed.
bool repair_event_ids(AppData& document);

// `id` when it is not yet used, else the first free "<id>-recovered-<n>"
// (n starting at the number of used ids); the answer is added to `used`.
std::string unique_event_id(const std::string& id, UsedIds& used);

// Whether `candidate` is the series that the occurrence's Google links name.
bool is_series_master_of(const CalendarEvent& candidate, const CalendarEvent& occurrence);

}  // namespace vellarin
