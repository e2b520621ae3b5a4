/*
 * Brings one account's Google calendar and the local data into line by one of two paths, chosen in
 * sync_account by whether the account is still pending after a restore. The normal path merges
 * what Google lists, deletes on Google what is no longer wanted there, then pushes local changes,
 * editing `data` as it goes. The restored path sends nothing: it rebuilds a snapshot from a full
 * listing and swaps it in at the end. Both rest on each event's googleLinks, which tie it to a
 * Google event per account, and both return the next sync token only on success.
 */
#include "google/sync_account.h"

#include <algorithm>
#include <unordered_set>

#include "event_ids/event_id_repair.h"
#include "google/event_body.h"
#include "google/merge.h"
#include "google/to_local.h"
#include "storage/save_app_data.h"

namespace vellarin {

namespace {

constexpr std::string_view kNoSeriesLink = "Googleの繰り返し予定との対応を確認できません";
constexpr std::string_view kNoOriginalDate = "繰り返し予定の元の日付を確認できません";

bool targets(const CalendarEvent& event, std::string_view account_id) {
  return std::find(event.syncTargets.begin(), event.syncTargets.end(), account_id) !=
         event.syncTargets.end();
}

// The pointer leads into event.googleLinks and must not be used once that vector changes.
const GoogleEventLink* first_link_of(const CalendarEvent& event, const GoogleAccount& account) {
  for (const auto& link : event.googleLinks)
    if (is_link_of(link, account)) return &link;
  return nullptr;
}

const CalendarEvent* event_by_id(const AppData& data, std::string_view id) {
  for (const auto& e : data.events)
    if (e.id == id) return &e;
  return nullptr;
}

Status merge_all(AppData& data, const GoogleAccount& account,
                 const std::vector<GoogleApiEvent>& items, SyncSummary& summary,
                 const UtcClock& clock) {
  // One context serves both passes, so whatever the merge keeps in it spans series and
  // occurrences.
  MergeContext context(clock);
  // Series first, so that their occurrences find the series they belong to.
  for (bool occurrences : {false, true}) {
    for (const auto& g : items) {
      if (g.recurringEventId.has_value() != occurrences) continue;
      if (auto merged = merge_google_event(data, account, g, summary, context); !merged)
        return merged;
    }
  }
  return {};
}

// Removes the Google copy of events that no longer name this account as a target. The local event
// stays; only its link goes.
Status delete_untargeted(AppData& data, const GoogleAccount& account, SyncSummary& summary,
                         CalendarCalls& calls) {
  for (auto& event : data.events) {
    if (targets(event, account.id)) continue;
    // The ids are copied out first because the loop below erases from googleLinks while working
    // through them.
    std::vector<std::string> ids;
    for (const auto& link : event.googleLinks)
      if (is_link_of(link, account) && !link.eventId.empty()) ids.push_back(link.eventId);
    for (const auto& id : ids) {
      if (auto done = delete_google_event(calls, account.calendarId, id); !done) return done;
      // The link goes only after Google has accepted the deletion. If a later deletion fails, the
      // next run still finds the links not yet handled and skips those already done.
      std::erase_if(event.googleLinks, [&](const GoogleEventLink& link) {
        return link.accountId == account.id && link.eventId == id;
      });
      ++summary.deleted;
    }
  }
  return {};
}

// Carries local deletions to Google. A link with an event id is deleted directly, and one naming
// only a series and an original start is first resolved to its instance. A link with neither has
// nothing to delete on Google and is just dropped.
Status delete_tombstones(AppData& data, const GoogleAccount& account, SyncSummary& summary,
                         CalendarCalls& calls) {
  for (std::size_t t = 0; t < data.deletedEvents.size(); ++t) {
    std::vector<GoogleEventLink> links;
    for (const auto& link : data.deletedEvents[t].event.googleLinks)
      if (is_link_of(link, account)) links.push_back(link);
    for (const auto& link : links) {
      std::optional<std::string> google_id;
      if (!link.eventId.empty()) {
        google_id = link.eventId;
      } else if (link.recurringEventId && link.originalStart) {
        auto instance = find_google_instance(calls, account.calendarId, *link.recurringEventId,
                                             *link.originalStart,
                                             series_zone(data, data.deletedEvents[t].event));
        // A failed lookup returns before the link is erased, so the deletion is tried again on the
        // next run. A lookup that succeeds but finds nothing goes on and drops the link.
        if (!instance) return fail(std::move(instance.error()));
        // A series Google no longer has took the occurrence with it: the
        // deletion has reached Google.
        if (instance->instance) google_id = instance->instance->id;
      }
      if (google_id) {
        if (auto done = delete_google_event(calls, account.calendarId, *google_id); !done)
          return done;
        ++summary.deleted;
      }
      std::erase_if(data.deletedEvents[t].event.googleLinks, [&](const GoogleEventLink& k) {
        return k.accountId == account.id && k.calendarId == account.calendarId &&
               k.eventId == link.eventId;
      });
    }
    // The deletion has reached the account: a Google event carrying this
    // event's id that shows up later (restored from Google's bin, say) is
    // the user's wish on Google, not one left to delete.
    CalendarEvent& gone = data.deletedEvents[t].event;
    // The target is removed only if this run had links to handle and none for the account remain,
    // whichever calendar they name. A link to another calendar of the same account keeps the
    // target.
    if (!links.empty() &&
        std::none_of(gone.googleLinks.begin(), gone.googleLinks.end(),
                     [&](const GoogleEventLink& k) { return k.accountId == account.id; }))
      std::erase(gone.syncTargets, account.id);
  }
  return {};
}

// An instance of a Google series to send an occurrence to: the series and
// the occurrence's original date.
struct InstanceToFind {
  // Google's event id of the series, not the local master's id.
  std::string series;
  std::string date;
};

// Sends local events that target the account. An event already linked by id is patched if it
// changed, an ordinary unlinked one is inserted, and an occurrence without its own Google id is
// resolved through its series and patched there. The first failed call ends the run for the
// account; links renewed before it stay.
Status push(AppData& data, const GoogleAccount& account, SyncSummary& summary, CalendarCalls& calls,
            const UtcClock& clock) {
  for (std::size_t i = 0; i < data.events.size(); ++i) {
    const CalendarEvent& event = data.events[i];
    if (!targets(event, account.id)) continue;
    const bool occurrence = event.recurrenceException.has_value();
    const GoogleEventLink* link = first_link_of(event, account);
    // Placeholder, since Result has to hold something. Each path that reaches the check after the
    // lookup has replaced it.
    Result<GoogleApiEvent> reply = fail("");
    std::optional<InstanceToFind> instance;  // an occurrence goes to its series' instance
    if (link != nullptr && !link->eventId.empty()) {
      // Equal stamps mean nothing was edited here since the link was made. An event linked at
      // 10:00 and edited at 10:05 is sent, and the new link is then built with 10:05.
      if (link->localUpdatedAt == event.updatedAt) continue;
      reply = patch_google_event(calls, account.calendarId, link->eventId, event, !occurrence);
    } else if (link != nullptr) {
      // A link without an event id is usable only if it names its series; without that there is no
      // instance to look for and the account fails.
      if (!link->recurringEventId) return fail(std::string(kNoSeriesLink));
      std::string date;
      if (link->originalStart)
        date = *link->originalStart;
      else if (event.recurrenceException)
        date = event.recurrenceException->originalDate;
      else
        return fail(std::string(kNoOriginalDate));
      instance = InstanceToFind{*link->recurringEventId, std::move(date)};
    } else if (occurrence) {
      // No link of its own yet, so the occurrence is reached through its master's link. A master
      // inserted earlier in this same loop already has one.
      const CalendarEvent* master = event_by_id(data, event.recurrenceException->masterId);
      const GoogleEventLink* series = nullptr;
      if (master != nullptr) {
        for (const auto& k : master->googleLinks)
          if (is_link_of(k, account) && !k.eventId.empty()) {
            series = &k;
            break;
          }
      }
      // The master is missing or not yet on Google, so the occurrence waits. If the master stands
      // later in the list, it is inserted in this run and the occurrence follows in the next.
      if (series == nullptr) continue;
      instance = InstanceToFind{series->eventId, event.recurrenceException->originalDate};
    } else {
      reply = insert_google_event(calls, account.calendarId, event);
    }
    if (instance) {
      auto found = find_google_instance(calls, account.calendarId, instance->series, instance->date,
                                        series_zone(data, event));
      if (!found) return fail(std::move(found.error()));
      if (!found->instance) {
        // Google no longer has the occurrence: its series is gone, or the
        // series' rule no longer gives that date. There is nothing to send
        // the change to, and failing would stop the account on every run, so
        // the change stays here with a note that says why.
        CalendarEvent& kept = data.events[i];
        if (found->series_gone)
          keep_occurrence_of_deleted_series(kept, account.id, clock);
        else
          keep_event_deleted_on_google(kept, account.id, clock);
        // Counted as a conflict and not as pushed; the continue also leaves the link replacement
        // below undone.
        ++summary.conflicts;
        continue;
      }
      reply = patch_google_event(calls, account.calendarId, found->instance->id, event, false);
    }
    if (!reply) return fail(std::move(reply.error()));
    CalendarEvent& pushed = data.events[i];
    GoogleEventLink fresh = build_event_link(account, *reply, pushed.updatedAt);
    // Every link of this account gives way to the fresh one, so repeated runs do not pile up
    // links. `link` points into this vector and is invalid from here on.
    std::erase_if(pushed.googleLinks,
                  [&](const GoogleEventLink& k) { return is_link_of(k, account); });
    pushed.googleLinks.push_back(std::move(fresh));
    ++summary.pushed;
  }
  return {};
}

// The merge comes first so that the deletions and the push work on data that already reflects
// Google's changes. Each step stops the account at its first failure.
Result<std::string> sync_normal(const GoogleAccount& account, AppData& data, SyncSummary& summary,
                                CalendarCalls& calls, const UtcClock& clock) {
  auto listed = list_google_events(calls, account.calendarId, account.syncToken);
  if (!listed) return fail(std::move(listed.error()));
  if (auto s = merge_all(data, account, listed->items, summary, clock); !s)
    return fail(std::move(s.error()));
  if (auto s = delete_untargeted(data, account, summary, calls); !s)
    return fail(std::move(s.error()));
  if (auto s = delete_tombstones(data, account, summary, calls); !s)
    return fail(std::move(s.error()));
  if (auto s = push(data, account, summary, calls, clock); !s) return fail(std::move(s.error()));
  // Handed out only after every step succeeded. After a failure the account keeps its old token,
  // so the next run asks for the same changes again.
  return std::move(listed->next_sync_token);
}

// Google wins here. Each listed event replaces its local match or is added, and local events
// without a match stay but are detached from the account.
Result<std::string> sync_restored(const GoogleAccount& account, AppData& data, SyncSummary& summary,
                                  std::vector<std::string>& finished, CalendarCalls& calls,
                                  const UtcClock& clock) {
  // Passes no sync token, since the stored one belongs to the normal path's incremental listing
  // and this path must see the whole calendar.
  auto listed = list_google_events(calls, account.calendarId, "");
  if (!listed) return fail(std::move(listed.error()));

  // All edits go to this copy, so a failed conversion or an unstorable event returns with `data`
  // untouched. The pulled count is held back in the same way.
  AppData snapshot = data;
  auto& events = snapshot.events;
  // Local ids already paired with a Google event. They keep a second Google event from taking the
  // same local one by id, and later tell matched events from leftovers.
  std::unordered_set<std::string> claimed;
  std::uint64_t pulled = 0;
  std::optional<UsedIds> used;  // the snapshot's ids, gathered at the first addition
  auto unclaimed_unlinked = [&](const CalendarEvent& e, std::string_view id) {
    return e.id == id && !claimed.contains(e.id) && first_link_of(e, account) == nullptr;
  };
  // Series first, so that an occurrence can find its master's local id through the links set in
  // the first pass.
  for (bool occurrences : {false, true}) {
    for (const auto& g : listed->items) {
      if (g.status == "cancelled" || g.recurringEventId.has_value() != occurrences) continue;
      std::optional<std::string> v;
      if (auto it = g.extendedProperties.privateProperties.find("vellarinId");
          it != g.extendedProperties.privateProperties.end())
        v = it->second;
      // Matching goes from the surest evidence to the weakest: an existing link, then the local id
      // stored on the Google event, then the id derived from account and Google id. The last two
      // accept only events that are unclaimed and not linked to this account.
      auto match = std::find_if(events.begin(), events.end(), [&](const CalendarEvent& e) {
        return std::any_of(e.googleLinks.begin(), e.googleLinks.end(), [&](const auto& k) {
          return k.eventId == g.id && is_link_of(k, account);
        });
      });
      if (match == events.end() && v)
        match = std::find_if(events.begin(), events.end(),
                             [&](const CalendarEvent& e) { return unclaimed_unlinked(e, *v); });
      if (match == events.end()) {
        const std::string derived = google_derived_event_id(account.id, g.id);
        match = std::find_if(events.begin(), events.end(), [&](const CalendarEvent& e) {
          return unclaimed_unlinked(e, derived);
        });
      }
      std::optional<std::string> master_id;
      if (g.recurringEventId)
        master_id = find_linked_event_id(events, account, *g.recurringEventId);
      auto converted = google_event_to_local(account, g, master_id, clock);
      if (!converted) return fail(std::move(converted.error()));
      if (!event_is_storable(*converted)) return fail(unstorable_pulled_event_message(*converted));
      if (match != events.end()) {
        const CalendarEvent& m = *match;
        // Kept from the local event are its id, colour and creation time, plus the links and
        // targets of other accounts. All else comes from Google, so a restored title gives way to
        // Google's.
        converted->id = m.id;
        converted->style.color = m.style.color;
        converted->createdAt = m.createdAt;
        for (const auto& k : m.googleLinks)
          if (k.accountId != account.id) converted->googleLinks.push_back(k);
        for (const auto& t : m.syncTargets)
          if (t != account.id) converted->syncTargets.push_back(t);
        claimed.insert(converted->id);
        *match = std::move(*converted);
      } else {
        // Google still has the event although the restored data lists it as deleted. Google wins,
        // so the deletion record goes and the event is added back.
        std::erase_if(snapshot.deletedEvents, [&](const DeletedCalendarEvent& t) {
          return std::any_of(
              t.event.googleLinks.begin(), t.event.googleLinks.end(),
              [&](const auto& k) { return k.eventId == g.id && is_link_of(k, account); });
        });
        if (!used) {
          used.emplace();
          for (const auto& e : events) used->insert(e.id);
        }
        converted->id = unique_event_id(converted->id, *used);
        // Taken after unique_event_id, which may have changed the id. Claiming the earlier one
        // would let the cleanup below treat this new event as a leftover.
        claimed.insert(converted->id);
        events.push_back(std::move(*converted));
      }
      ++pulled;
    }
  }
  // Runs after both passes because it needs the complete claimed set. A cancelled occurrence
  // becomes an excluded date on its series: cancelling the 8 May instance of a weekly event
  // excludes 8 May. Series that were not matched in this listing are left alone, as is a
  // cancellation whose date cannot be told.
  for (const auto& g : listed->items) {
    if (g.status != "cancelled" || !g.recurringEventId) continue;
    auto date = google_original_date(g);
    if (!date) continue;
    auto master_id = find_linked_event_id(events, account, *g.recurringEventId);
    if (!master_id || !claimed.contains(*master_id)) continue;
    auto master = std::find_if(events.begin(), events.end(),
                               [&](const CalendarEvent& e) { return e.id == *master_id; });
    if (master != events.end()) add_excluded_date(*master, *date);
  }
  for (auto& e : events) {
    if (claimed.contains(e.id)) continue;
    unlink_event_from_account(e, account.id);
    // The master now holds Google's version, and Google did not list this occurrence. Clearing the
    // exception turns it into an event of its own, which keeps the restored content without
    // altering the series.
    if (e.recurrenceException && claimed.contains(e.recurrenceException->masterId))
      e.recurrenceException.reset();
  }
  // Deletion records are detached too, because delete_tombstones works from links and would
  // otherwise delete on Google in a later normal run.
  for (auto& t : snapshot.deletedEvents) unlink_event_from_account(t.event, account.id);
  summary.pulled += pulled;
  summary.warnings.push_back(account.email + std::string(kRestoredPathWarning));
  // Nothing above this point touched the caller's data. The id is added to `finished` only now,
  // and sync_all_accounts uses that list to end the pending state.
  data = std::move(snapshot);
  finished.push_back(account.id);
  return std::move(listed->next_sync_token);
}

}  // namespace

Result<std::string> sync_account(const RestoreState& restore, const GoogleAccount& account,
                                 AppData& data, SyncSummary& summary,
                                 std::vector<std::string>& finished, CalendarCalls& calls,
                                 const UtcClock& clock) {
  const auto& pending = restore.pending_accounts;
  if (std::find(pending.begin(), pending.end(), account.id) != pending.end())
    return sync_restored(account, data, summary, finished, calls, clock);
  return sync_normal(account, data, summary, calls, clock);
}

}  // namespace vellarin
