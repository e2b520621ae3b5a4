// Applying one event pulled from an account's Google calendar to the local
// data: keep, replace, split into a conflict pair, delete into tombstones,
// exclude an occurrence, adopt a local event or add a new one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "event_ids/event_id_repair.h"
#include "google/sync_summary.h"
#include "google/time_text.h"
#include "google/wire.h"
#include "records/app_data.h"
#include "records/settings.h"

namespace vellarin {

inline constexpr std::string_view kMissingLinkMessage = "Google予定のリンク情報を確認できません";

// Why a pulled event that the save would refuse ends its account's run,
// naming the event by its title and start date so the user can find it.
std::string unstorable_pulled_event_message(const CalendarEvent& event);

// What the merges of one account's pull share: the clock, and lookups of
// the event list kept between merges so that a pull of thousands of events
// does not scan the list for each one. Each lookup answers what a scan in
// list order would; a merge that moves events or links drops them and they
// are gathered again when next needed.
struct MergeContext {
  explicit MergeContext(const UtcClock& utc_clock = system_utc_clock()) : clock(utc_clock) {}
  const UtcClock& clock;
  std::optional<UsedIds> ids;  // the ids of all events, when gathered
  struct Index {
    // Google event id → the first event holding a link of the account to it.
    std::unordered_map<std::string, std::size_t> linked;
    // Event id → the events carrying it, in list order.
    std::unordered_map<std::string, std::vector<std::size_t>> by_id;
    // Series event id → its occurrence events, in list order.
    std::unordered_map<std::string, std::vector<std::size_t>> occurrences;
  };
  std::optional<Index> index;
  // The tombstones' side: the Google ids their links of the account name,
  // tombstone event id → the tombstones carrying it, and Google series id →
  // the occurrences deleted here that were never linked to an instance of
  // their own (tombstone, original date). A pull only appends tombstones,
  // and those hold no link or target of the account.
  struct Tombstones {
    std::unordered_set<std::string> linked;
    std::unordered_map<std::string, std::vector<std::size_t>> by_id;
    std::unordered_map<std::string, std::vector<std::pair<std::size_t, std::string>>> occurrences;
  };
  std::optional<Tombstones> tombstones;
};

// Whether the link is the account's link to its chosen calendar.
bool is_link_of(const GoogleEventLink& link, const GoogleAccount& account);

// The id of the first event holding a link of the account to `google_id`.
std::optional<std::string> find_linked_event_id(const std::vector<CalendarEvent>& events,
                                                const GoogleAccount& account,
                                                std::string_view google_id);

// The zone the series of an occurrence keeps its times in, which is the zone
// its occurrences' original dates are counted in; the event's own zone when
// it is no occurrence. A series already deleted is looked for among the
// tombstones.
std::string series_zone(const AppData& data, const CalendarEvent& event);

// Replaces the event's conflict note; `detectedAt` is now.
void attach_sync_conflict(CalendarEvent& event, std::string_view account_id,
                          std::string_view reason, std::string_view message,
                          const UtcClock& clock = system_utc_clock());

// Drops every link and target of the account and a "google" origin of it.
void unlink_event_from_account(CalendarEvent& event, std::string_view account_id);

// Keeps an event changed here whose copy Google deleted: it drops the
// account's links and target and gets the note that says so.
void keep_event_deleted_on_google(CalendarEvent& event, std::string_view account_id,
                                  const UtcClock& clock);

// Keeps an occurrence changed here whose series Google no longer has: it
// drops the account's links and target and gets the note that says so.
void keep_occurrence_of_deleted_series(CalendarEvent& occurrence, std::string_view account_id,
                                       const UtcClock& clock);

// Appends `date` to the rule's excluded dates unless it is listed.
void add_excluded_date(CalendarEvent& event, const std::string& date);

// Fails with the conversion's message, with the message of an event the
// save would refuse, or when a linked event lost its link.
Status merge_google_event(AppData& data, const GoogleAccount& account, const GoogleApiEvent& g,
                          SyncSummary& summary, MergeContext& context);

}  // namespace vellarin
