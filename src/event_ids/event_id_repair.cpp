/*
 * Makes repeated event ids distinct and redirects changed occurrences to the right series. A
 * read-only pass looks for a repeat and ends the work if there is none; otherwise ids are
 * gathered, later holders renamed, and only then are occurrences redirected, using the positions
 * recorded under the old ids.
 */
#include "event_ids/event_id_repair.h"

#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vellarin {

std::string unique_event_id(const std::string& id, UsedIds& used) {
  if (used.insert(id).second) return id;
  // The failed insert left the set unchanged, so with a and b in use a second a becomes
  // a-recovered-2; if that is taken too, n moves on.
  for (std::size_t n = used.size();; ++n) {
    std::string candidate = id + "-recovered-" + std::to_string(n);
    if (used.insert(candidate).second) return candidate;
  }
}

bool is_series_master_of(const CalendarEvent& candidate, const CalendarEvent& occurrence) {
  if (!candidate.recurrence) return false;
  for (const auto& link : occurrence.googleLinks) {
    if (!link.recurringEventId) continue;
    for (const auto& own : candidate.googleLinks) {
      // Event ids are compared only within the same account and calendar, so an equal id elsewhere
      // does not match.
      if (own.accountId == link.accountId && own.calendarId == link.calendarId &&
          own.eventId == *link.recurringEventId)
        return true;
    }
  }
  return false;
}

bool repair_event_ids(AppData& document) {
  auto& events = document.events;
  // Only an id held by two events needs repairing; finding that there is
  // none, the usual case, copies no id.
  {
    // Holds views into the events' own ids, valid only because no id changes within this block.
    std::unordered_set<std::string_view> seen;
    seen.reserve(events.size());
    bool repeated = false;
    for (const CalendarEvent& event : events) {
      if (!event.id.empty() && !seen.insert(event.id).second) {
        repeated = true;
        break;
      }
    }
    if (!repeated) return false;
  }
  UsedIds used;
  used.reserve(events.size() + document.deletedEvents.size());
  std::unordered_map<std::string, std::vector<std::size_t>> positions;
  positions.reserve(events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    used.insert(events[i].id);
    positions[events[i].id].push_back(i);
    // Series ids and, below, deleted events' ids count as used, so that a new id cannot start
    // matching an existing reference.
    if (events[i].recurrenceException) used.insert(events[i].recurrenceException->masterId);
  }
  for (const auto& tombstone : document.deletedEvents) used.insert(tombstone.event.id);

  bool changed = false;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const std::string& id = events[i].id;
    // Events with an empty id are left as they are, even when several have one.
    if (id.empty() || positions.at(id).front() == i) continue;
    events[i].id = unique_event_id(id, used);
    changed = true;
  }
  if (!changed) return false;

  // Occurrences that pointed at a repeated series id follow the one series
  // their links name; when none or several qualify the id still names the
  // first holder, which kept it.
  for (auto& occurrence : events) {
    if (!occurrence.recurrenceException) continue;
    auto it = positions.find(occurrence.recurrenceException->masterId);
    if (it == positions.end() || it->second.size() < 2) continue;
    const CalendarEvent* master = nullptr;
    int qualifying = 0;
    // Say events 0 and 2 both had id a: an occurrence whose links match only event 2 gets that
    // event's new id.
    for (std::size_t k : it->second) {
      if (is_series_master_of(events[k], occurrence)) {
        master = &events[k];
        ++qualifying;
      }
    }
    if (qualifying == 1) occurrence.recurrenceException->masterId = master->id;
  }
  return true;
}

}  // namespace vellarin
