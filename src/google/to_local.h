// How an event read from a Google calendar becomes a local event, when the
// two hold the same content, and the link that ties them together.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "google/time_text.h"
#include "google/wire.h"
#include "records/event.h"
#include "records/settings.h"

namespace vellarin {

// "google-" and the FNV-1a 64 hash of the account id, a 0xFF byte and the
// Google event id: the id of a local event first seen on Google.
std::string google_derived_event_id(std::string_view account_id, std::string_view event_id);

// HH:MM cut out of `dateTime` as written (bytes 11 to 15), or "" when there
// is no such whole-character slice.
std::string time_of_date_time(const GoogleEventDateTime& part);

// The zone the local event made from `g` keeps its times in: the series'
// `start.timeZone` for a series that names one, else Asia/Tokyo.
std::string_view local_time_zone(const GoogleApiEvent& g);

// The date of a start, end or original start in `zone`: `date` when sent;
// else the instant of `dateTime` expressed in `zone`; else, for a date-time
// without an offset or a zone ICU does not know, its first ten bytes as
// written. Nothing when none of these gives a date.
std::optional<std::string> google_date_in_zone(const GoogleEventDateTime& part,
                                               std::string_view zone);

// The date in its series of the occurrence `g` replaces, in the series' zone
// (the zone named by `originalStartTime`, else by `start`, else Asia/Tokyo);
// nothing without `originalStartTime`.
std::optional<std::string> google_original_date(const GoogleApiEvent& g);

// The link from a local event whose `updatedAt` is `local_updated_at`.
GoogleEventLink build_event_link(const GoogleAccount& account, const GoogleApiEvent& g,
                                 std::string_view local_updated_at);

// The local event for `g`; an occurrence of the series `master_id` stands
// for when given. Fails when the start or end has no date, or an all-day end
// date is no date. `clock` gives `updatedAt` when Google sent no `updated`.
Result<CalendarEvent> google_event_to_local(const GoogleAccount& account, const GoogleApiEvent& g,
                                            const std::optional<std::string>& master_id,
                                            const UtcClock& clock = system_utc_clock());

// Same dates, times, all-day flag, texts and reminders (Google's overrides
// unfiltered, in any order); the rule lines are not compared.
bool same_event_content(const GoogleApiEvent& g, const CalendarEvent& e);

}  // namespace vellarin
