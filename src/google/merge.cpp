#include "google/merge.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "google/event_body.h"
#include "google/to_local.h"
#include "google/zone_time.h"
#include "storage/save_app_data.h"

namespace vellarin {

namespace {

constexpr std::string_view kBothEdited = "both-edited";
constexpr std::string_view kDeletedOnGoogle = "deleted-on-google";
constexpr std::string_view kLocalKeptMessage =
    "VellarinとGoogleの両方で変更されたため、2件に分けて残しました。";
constexpr std::string_view kGoogleCopyMessage =
    "Google側の内容です。不要な方を削除するか、必要な内容へ編集してください。";
constexpr std::string_view kDeletedEventMessage =
    "Google側で削除されましたが、Vellarin側にも未同期の変更があるためローカル予定として残しました"
    "。";
constexpr std::string_view kDeletedOccurrenceMessage =
    "Google側で繰り返し全体が削除されましたが、この回には未同期の変更があるためローカル予定として残"
    "しました。";

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

std::size_t find_linked(const std::vector<CalendarEvent>& events, const GoogleAccount& account,
                        std::string_view google_id) {
  for (std::size_t i = 0; i < events.size(); ++i) {
    for (const auto& link : events[i].googleLinks)
      if (link.eventId == google_id && is_link_of(link, account)) return i;
  }
  return kNone;
}

MergeContext::Index& index_of(const std::vector<CalendarEvent>& events,
                              const GoogleAccount& account, MergeContext& context) {
  if (!context.index) {
    auto& index = context.index.emplace();
    index.linked.reserve(events.size());
    index.by_id.reserve(events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
      for (const auto& link : events[i].googleLinks)
        if (is_link_of(link, account)) index.linked.emplace(link.eventId, i);
      index.by_id[events[i].id].push_back(i);
      if (events[i].recurrenceException)
        index.occurrences[events[i].recurrenceException->masterId].push_back(i);
    }
  }
  return *context.index;
}

std::size_t find_linked(const std::vector<CalendarEvent>& events, const GoogleAccount& account,
                        std::string_view google_id, MergeContext& context) {
  const auto& linked = index_of(events, account, context).linked;
  auto it = linked.find(std::string(google_id));
  return it == linked.end() ? kNone : it->second;
}

// The events carrying `id`, in list order.
const std::vector<std::size_t>& events_with_id(const std::vector<CalendarEvent>& events,
                                               const GoogleAccount& account, std::string_view id,
                                               MergeContext& context) {
  static const std::vector<std::size_t> none;
  const auto& by_id = index_of(events, account, context).by_id;
  auto it = by_id.find(std::string(id));
  return it == by_id.end() ? none : it->second;
}

std::size_t find_by_id(const std::vector<CalendarEvent>& events, std::string_view id) {
  for (std::size_t i = 0; i < events.size(); ++i)
    if (events[i].id == id) return i;
  return kNone;
}

bool is_occurrence_of(const CalendarEvent& event, std::string_view master_id) {
  return event.recurrenceException && event.recurrenceException->masterId == master_id;
}

bool exception_matches(const CalendarEvent& event, const std::optional<std::string>& master_id) {
  if (!event.recurrenceException) return !master_id;
  return master_id && event.recurrenceException->masterId == *master_id;
}

bool has_target(const CalendarEvent& event, std::string_view account_id) {
  return std::find(event.syncTargets.begin(), event.syncTargets.end(), account_id) !=
         event.syncTargets.end();
}

void remove_links_of(CalendarEvent& event, const GoogleAccount& account) {
  std::erase_if(event.googleLinks,
                [&](const GoogleEventLink& link) { return is_link_of(link, account); });
}

MergeContext::Tombstones& tombstones_of(const AppData& data, const GoogleAccount& account,
                                        MergeContext& context) {
  if (!context.tombstones) {
    auto& index = context.tombstones.emplace();
    for (std::size_t i = 0; i < data.deletedEvents.size(); ++i) {
      const CalendarEvent& t = data.deletedEvents[i].event;
      for (const auto& link : t.googleLinks) {
        if (!is_link_of(link, account)) continue;
        if (!link.eventId.empty())
          index.linked.insert(link.eventId);
        else if (link.recurringEventId && link.originalStart)
          index.occurrences[*link.recurringEventId].emplace_back(i, *link.originalStart);
      }
      index.by_id[t.id].push_back(i);
    }
  }
  return *context.tombstones;
}

// How much later than a tombstone's deletion Google may say it last changed
// an event the tombstone still claims by the id Vellarin gave it. That event
// was inserted by a run whose save was lost, so Google took it before the
// user deleted it here; only the two clocks can make it look later. Five
// minutes leaves ample room for a desktop clock that sets itself only now
// and then (it drifts by seconds a day), and is still well short of the time
// a user needs to find the deleted event in Google's bin and put it back.
constexpr std::int64_t kClockSkewSeconds = 5 * 60;

// Whether Google's last change to `g` could have come before the deletion
// made at `deleted_at`. When either time cannot be read the event is taken
// in: showing it again is undone by deleting it once more, while deleting
// it on Google would throw away what the user put there.
bool changed_before_deletion(const GoogleApiEvent& g, std::string_view deleted_at) {
  const std::optional<std::int64_t> updated = instant_seconds(g.updated);
  const std::optional<std::int64_t> deleted = instant_seconds(deleted_at);
  return updated && deleted && *updated <= *deleted + kClockSkewSeconds;
}

// Whether `g` is the Google copy of an event the user deleted here. Such a
// deletion is a local change the same run still sends to Google (the
// tombstone's link of the account makes it delete `g`, or `g`'s series, or
// the instance of the series on the occurrence's original date), so taking
// `g` in again would only bring the event back until a later run hears of
// the deletion. A tombstone that never learnt `g`'s id (the save after the
// insert was lost) is known by the id Vellarin gave `g`; it takes the link
// here so that the deletion reaches Google.
bool deleted_here(AppData& data, const GoogleAccount& account, const GoogleApiEvent& g,
                  const std::optional<std::string>& master_id, MergeContext& context) {
  auto& index = tombstones_of(data, account, context);
  if (index.linked.contains(g.id)) return true;
  if (g.recurringEventId && !master_id && index.linked.contains(*g.recurringEventId)) return true;
  if (g.recurringEventId && g.originalStartTime) {
    // An occurrence deleted here is known by its original date in the
    // series' zone, which Google keeps wherever it moves the instance; the
    // tombstone's link takes the instance's id so that the deletion step
    // deletes that instance, wherever it stands now.
    if (auto dates = index.occurrences.find(*g.recurringEventId); dates != index.occurrences.end())
      for (const auto& [t, date] : dates->second) {
        CalendarEvent& gone = data.deletedEvents[t].event;
        if (google_date_in_zone(*g.originalStartTime, series_zone(data, gone)) != date) continue;
        for (auto& link : gone.googleLinks)
          if (is_link_of(link, account) && link.eventId.empty() &&
              link.recurringEventId == g.recurringEventId && link.originalStart == date)
            link.eventId = g.id;
        index.linked.insert(g.id);
        return true;
      }
  }
  auto v = g.extendedProperties.privateProperties.find("vellarinId");
  if (v == g.extendedProperties.privateProperties.end() || v->second.empty()) return false;
  auto ids = index.by_id.find(v->second);
  if (ids == index.by_id.end()) return false;
  for (std::size_t i : ids->second) {
    CalendarEvent& t = data.deletedEvents[i].event;
    // Once the deletion has reached Google the tombstone no longer targets
    // the account: an event the user brings back on Google stays. Tombstones
    // written before that rule kept their targets; what Google changed after
    // the deletion (a restore from the bin, a copy) is the user's doing there.
    if (!has_target(t, account.id) || !exception_matches(t, master_id) ||
        !changed_before_deletion(g, data.deletedEvents[i].deletedAt))
      continue;
    if (std::any_of(t.googleLinks.begin(), t.googleLinks.end(),
                    [&](const auto& k) { return k.accountId == account.id; }))
      continue;
    t.googleLinks.push_back(build_event_link(account, g, t.updatedAt));
    index.linked.insert(g.id);
    return true;
  }
  return false;
}

// Whether Google holds what the push would send for `e`: a change of ours
// that reached Google although the save recording it did not.
bool holds_local_content(const GoogleApiEvent& g, const CalendarEvent& e) {
  if (!same_event_content(g, e)) return false;
  // An occurrence is patched without rule lines.
  if (e.recurrenceException) return true;
  // The content reads Google's times in the zone we send, so a series Google
  // moved to another zone at the same moment would look unchanged; its
  // occurrences then fall elsewhere whenever either zone changes its clocks.
  // A single event's times are instants: the same moment written in another
  // zone, or with an offset and no zone, is the same event.
  if (e.recurrence && !e.allDay && g.start.timeZone.value_or("") != body_time_zone(e)) return false;
  auto lines = build_recurrence_lines(e);
  return lines && *lines == g.recurrence;
}

// The occurrence changed here that `g`, an instance of the series
// `master_id`, stands for; kNone when there is none. Such an occurrence was
// never sent: its link names only the series and the original date, or it
// has none and goes by the series' link. Google keeps an instance's original
// start wherever it moves it, so the original date (in the series' zone)
// finds it where the date it stands on now may not. The occurrence's link
// then names the instance and records nothing of Google's, so the merge
// weighs both sides as for any linked event: Google's listing means a change
// there, and the occurrence is a change here.
std::size_t claim_occurrence(AppData& data, const GoogleAccount& account, const GoogleApiEvent& g,
                             const std::optional<std::string>& master_id, MergeContext& context) {
  if (!master_id || !g.recurringEventId || !g.originalStartTime) return kNone;
  auto& events = data.events;
  auto& index = index_of(events, account, context);
  auto found = index.occurrences.find(*master_id);
  if (found == index.occurrences.end()) return kNone;
  std::optional<std::string> date;
  for (std::size_t i : found->second) {
    CalendarEvent& e = events[i];
    if (!is_occurrence_of(e, *master_id) || !has_target(e, account.id)) continue;
    auto link = std::find_if(e.googleLinks.begin(), e.googleLinks.end(),
                             [&](const auto& k) { return is_link_of(k, account); });
    if (link != e.googleLinks.end() &&
        (!link->eventId.empty() || link->recurringEventId != g.recurringEventId))
      continue;
    if (!date) date = google_date_in_zone(*g.originalStartTime, series_zone(data, e));
    if (date != e.recurrenceException->originalDate) continue;
    GoogleEventLink claimed = build_event_link(account, g, "");
    claimed.etag.clear();
    claimed.googleUpdatedAt.clear();
    remove_links_of(e, account);
    e.googleLinks.push_back(std::move(claimed));
    index.linked.emplace(g.id, i);
    return i;
  }
  return kNone;
}

// The local event for `g`, refused like the save would refuse it: one event
// Google allows but the data file does not must not stop every later save.
Result<CalendarEvent> convert(const GoogleAccount& account, const GoogleApiEvent& g,
                              const std::optional<std::string>& master_id,
                              const MergeContext& context) {
  auto local = google_event_to_local(account, g, master_id, context.clock);
  if (!local) return local;
  if (!event_is_storable(*local)) return fail(unstorable_pulled_event_message(*local));
  return local;
}

UsedIds& used_ids(std::vector<CalendarEvent>& events, MergeContext& context) {
  if (!context.ids) {
    context.ids.emplace();
    context.ids->reserve(events.size() * 2);
    for (const auto& e : events) context.ids->insert(e.id);
  }
  return *context.ids;
}

std::string now_text(const MergeContext& context) { return utc_timestamp_text(context.clock()); }

Status merge_present(AppData& data, const GoogleAccount& account, const GoogleApiEvent& g,
                     SyncSummary& summary, MergeContext& context) {
  auto& events = data.events;
  std::optional<std::string> master_id;
  if (g.recurringEventId) {
    std::size_t master = find_linked(events, account, *g.recurringEventId, context);
    if (master != kNone) master_id = events[master].id;
  }
  std::size_t linked = find_linked(events, account, g.id, context);
  if (linked == kNone) linked = claim_occurrence(data, account, g, master_id, context);

  if (linked != kNone) {
    CalendarEvent& l = events[linked];
    auto link = std::find_if(l.googleLinks.begin(), l.googleLinks.end(), [&](const auto& k) {
      return k.accountId == account.id && k.calendarId == account.calendarId && k.eventId == g.id;
    });
    if (link == l.googleLinks.end()) return fail(std::string(kMissingLinkMessage));
    const bool google_changed = g.updated != link->googleUpdatedAt || g.etag != link->etag;
    const bool local_changed = l.updatedAt != link->localUpdatedAt;
    if (!google_changed) return {};
    if (local_changed && holds_local_content(g, l)) {
      // Nothing to keep apart and nothing left to push.
      *link = build_event_link(account, g, l.updatedAt);
      return {};
    }
    if (!local_changed) {
      auto c = convert(account, g, master_id, context);
      // The event keeps its place and id; only a second link of the account
      // (to another Google event) would leave the lookups stale.
      if (std::count_if(l.googleLinks.begin(), l.googleLinks.end(),
                        [&](const auto& k) { return is_link_of(k, account); }) != 1)
        context.index.reset();
      if (!c) return fail(std::move(c.error()));
      c->id = l.id;
      c->style = std::move(l.style);
      c->syncTargets = std::move(l.syncTargets);
      c->googleLinks = std::move(l.googleLinks);
      c->createdAt = std::move(l.createdAt);
      c->origin = std::move(l.origin);
      c->syncConflict = std::move(l.syncConflict);
      remove_links_of(*c, account);
      c->googleLinks.push_back(build_event_link(account, g, c->updatedAt));
      l = std::move(*c);
      ++summary.pulled;
      return {};
    }
    // Both sides changed: keep both, each with a note.
    context.index.reset();
    unlink_event_from_account(l, account.id);
    attach_sync_conflict(l, account.id, kBothEdited, kLocalKeptMessage, context.clock);
    const std::string master = l.id;
    for (auto& e : events)
      if (is_occurrence_of(e, master)) unlink_event_from_account(e, account.id);
    auto copy = convert(account, g, master_id, context);
    if (!copy) return fail(std::move(copy.error()));
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(context.clock().time_since_epoch())
            .count();
    copy->id += "-conflict-" + std::to_string(ms);
    attach_sync_conflict(*copy, account.id, kBothEdited, kGoogleCopyMessage, context.clock);
    if (context.ids) context.ids->insert(copy->id);
    events.push_back(std::move(*copy));
    ++summary.conflicts;
    return {};
  }

  // Not linked yet: a local event that is already this Google event, by the
  // id Vellarin gave it or by the id a first pull would give it.
  std::size_t adopt = kNone;
  if (auto v = g.extendedProperties.privateProperties.find("vellarinId");
      v != g.extendedProperties.privateProperties.end() && !v->second.empty()) {
    for (std::size_t i : events_with_id(events, account, v->second, context)) {
      const auto& e = events[i];
      if (!has_target(e, account.id) || !exception_matches(e, master_id)) continue;
      if (std::any_of(e.googleLinks.begin(), e.googleLinks.end(),
                      [&](const auto& k) { return k.accountId == account.id; }))
        continue;
      if (same_event_content(g, e)) {
        adopt = i;
        break;
      }
    }
  }
  if (adopt == kNone) {
    const std::string derived = google_derived_event_id(account.id, g.id);
    for (std::size_t i : events_with_id(events, account, derived, context)) {
      const auto& e = events[i];
      if (!exception_matches(e, master_id) || !std::holds_alternative<LocalOrigin>(e.origin) ||
          !e.googleLinks.empty() || !e.syncTargets.empty() || e.syncConflict ||
          !same_event_content(g, e))
        continue;
      auto lines = build_recurrence_lines(e);
      if (lines && *lines == g.recurrence) {
        adopt = i;
        break;
      }
    }
  }
  if (adopt != kNone) {
    CalendarEvent& e = events[adopt];
    if (!has_target(e, account.id)) e.syncTargets.push_back(account.id);
    remove_links_of(e, account);
    e.googleLinks.push_back(build_event_link(account, g, e.updatedAt));
    // Neither search takes an event with a link of the account.
    if (context.index) context.index->linked.emplace(g.id, adopt);
    return {};
  }

  if (deleted_here(data, account, g, master_id, context)) return {};

  auto n = convert(account, g, master_id, context);
  if (!n) return fail(std::move(n.error()));
  n->id = unique_event_id(n->id, used_ids(events, context));
  if (context.index) {
    context.index->linked.emplace(g.id, events.size());
    context.index->by_id[n->id].push_back(events.size());
  }
  events.push_back(std::move(*n));
  ++summary.pulled;
  return {};
}

void merge_cancelled(AppData& data, const GoogleAccount& account, const GoogleApiEvent& g,
                     SyncSummary& summary, MergeContext& context) {
  auto& events = data.events;
  std::size_t linked = find_linked(events, account, g.id, context);
  std::size_t master = kNone;
  if (linked == kNone && g.recurringEventId) {
    master = find_linked(events, account, *g.recurringEventId, context);
    if (master != kNone) linked = claim_occurrence(data, account, g, events[master].id, context);
  }
  if (linked == kNone) {
    if (master == kNone) return;
    auto date = google_original_date(g);
    if (!date) return;
    // The first event carrying the master's id.
    master = events_with_id(events, account, events[master].id, context).front();
    add_excluded_date(events[master], *date);
    return;
  }
  context.index.reset();

  CalendarEvent& l = events[linked];
  // The calendar is not compared here.
  auto link = std::find_if(l.googleLinks.begin(), l.googleLinks.end(), [&](const auto& k) {
    return k.accountId == account.id && k.eventId == g.id;
  });
  const bool local_changed = link == l.googleLinks.end() || l.updatedAt != link->localUpdatedAt;
  if (!has_target(l, account.id)) {
    // The user took the account off the event, so its copy there was to go
    // anyway (a run deleted it and lost its save, or someone did on Google
    // first): the deletion is no news for the local event.
    unlink_event_from_account(l, account.id);
    const std::string master = l.id;
    for (auto& e : events)
      if (is_occurrence_of(e, master)) unlink_event_from_account(e, account.id);
    return;
  }
  if (local_changed) {
    keep_event_deleted_on_google(l, account.id, context.clock);
    const std::string master = l.id;
    for (auto& e : events)
      if (is_occurrence_of(e, master)) unlink_event_from_account(e, account.id);
    ++summary.conflicts;
    return;
  }

  CalendarEvent r = std::move(l);
  events.erase(events.begin() + static_cast<std::ptrdiff_t>(linked));
  context.ids.reset();
  if (r.recurrenceException) {
    std::size_t master = find_by_id(events, r.recurrenceException->masterId);
    if (master != kNone) add_excluded_date(events[master], r.recurrenceException->originalDate);
  }
  std::vector<CalendarEvent> removed;
  if (r.recurrence) {
    std::vector<CalendarEvent> kept;
    kept.reserve(events.size());
    for (auto& o : events) {
      if (!is_occurrence_of(o, r.id)) {
        kept.push_back(std::move(o));
        continue;
      }
      auto own = std::find_if(o.googleLinks.begin(), o.googleLinks.end(),
                              [&](const auto& k) { return is_link_of(k, account); });
      // A link that names no instance yet was never sent: the occurrence is
      // a change of ours even when the link's time equals its own.
      if (own != o.googleLinks.end() &&
          (own->eventId.empty() || own->localUpdatedAt != o.updatedAt)) {
        keep_occurrence_of_deleted_series(o, account.id, context.clock);
        o.recurrenceException.reset();
        ++summary.conflicts;
        kept.push_back(std::move(o));
      } else {
        removed.push_back(std::move(o));
      }
    }
    events = std::move(kept);
  }
  const std::string deleted_at = now_text(context);
  summary.deleted += 1 + removed.size();
  unlink_event_from_account(r, account.id);
  data.deletedEvents.push_back({std::move(r), deleted_at});
  for (auto& o : removed) {
    unlink_event_from_account(o, account.id);
    data.deletedEvents.push_back({std::move(o), deleted_at});
  }
}

}  // namespace

std::string unstorable_pulled_event_message(const CalendarEvent& event) {
  return "Google予定「" + event.title + "」（" + event.date +
         "）は開始・終了日時が正しくないため保存できません";
}

std::string series_zone(const AppData& data, const CalendarEvent& event) {
  if (event.recurrenceException) {
    const std::string& master = event.recurrenceException->masterId;
    if (std::size_t m = find_by_id(data.events, master); m != kNone)
      return std::string(body_time_zone(data.events[m]));
    for (const auto& t : data.deletedEvents)
      if (t.event.id == master) return std::string(body_time_zone(t.event));
  }
  return std::string(body_time_zone(event));
}

bool is_link_of(const GoogleEventLink& link, const GoogleAccount& account) {
  return link.accountId == account.id && link.calendarId == account.calendarId;
}

std::optional<std::string> find_linked_event_id(const std::vector<CalendarEvent>& events,
                                                const GoogleAccount& account,
                                                std::string_view google_id) {
  std::size_t i = find_linked(events, account, google_id);
  if (i == kNone) return std::nullopt;
  return events[i].id;
}

void attach_sync_conflict(CalendarEvent& event, std::string_view account_id,
                          std::string_view reason, std::string_view message,
                          const UtcClock& clock) {
  event.syncConflict = SyncConflict{std::string(account_id), utc_timestamp_text(clock()),
                                    std::string(reason), std::string(message)};
}

void unlink_event_from_account(CalendarEvent& event, std::string_view account_id) {
  std::erase_if(event.googleLinks,
                [&](const GoogleEventLink& link) { return link.accountId == account_id; });
  std::erase(event.syncTargets, account_id);
  if (auto* origin = std::get_if<GoogleOrigin>(&event.origin);
      origin != nullptr && origin->accountId == account_id)
    event.origin = LocalOrigin{};
}

void keep_event_deleted_on_google(CalendarEvent& event, std::string_view account_id,
                                  const UtcClock& clock) {
  unlink_event_from_account(event, account_id);
  attach_sync_conflict(event, account_id, kDeletedOnGoogle, kDeletedEventMessage, clock);
}

void keep_occurrence_of_deleted_series(CalendarEvent& occurrence, std::string_view account_id,
                                       const UtcClock& clock) {
  unlink_event_from_account(occurrence, account_id);
  attach_sync_conflict(occurrence, account_id, kDeletedOnGoogle, kDeletedOccurrenceMessage, clock);
}

void add_excluded_date(CalendarEvent& event, const std::string& date) {
  if (!event.recurrence) return;
  std::visit(
      [&](auto& rule) {
        if (std::find(rule.excludedDates.begin(), rule.excludedDates.end(), date) ==
            rule.excludedDates.end())
          rule.excludedDates.push_back(date);
      },
      *event.recurrence);
}

Status merge_google_event(AppData& data, const GoogleAccount& account, const GoogleApiEvent& g,
                          SyncSummary& summary, MergeContext& context) {
  if (g.status == "cancelled") {
    merge_cancelled(data, account, g, summary, context);
    return {};
  }
  return merge_present(data, account, g, summary, context);
}

}  // namespace vellarin
