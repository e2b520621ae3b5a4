/*
 * Exercises the repair of duplicate event ids on small in-memory data sets. One helper builds the
 * data from plain id lists, the repair changes it in place, and the ids are read back in event
 * order. The first holder of an id keeps it and later ones get a numbered id. Occurrences of a
 * repeating event must then point at the right holder, which their Google links decide. The id
 * generator is also tested alone, with the set of used ids it updates.
 */
#include "event_ids/event_id_repair.h"

#include <gtest/gtest.h>

namespace vellarin {
namespace {

AppData document(std::vector<std::string> ids, std::vector<std::string> tombstones = {}) {
  AppData d = default_app_data();
  for (auto& id : ids) {
    CalendarEvent e;
    e.id = id;
    d.events.push_back(e);
  }
  for (auto& id : tombstones) {
    DeletedCalendarEvent t;
    t.event.id = id;
    d.deletedEvents.push_back(t);
  }
  return d;
}

std::vector<std::string> ids(const AppData& d) {
  std::vector<std::string> out;
  for (const auto& e : d.events) out.push_back(e.id);
  return out;
}

TEST(RepairEventIds, LaterHoldersGetNumberedIds) {
  struct Case {
    std::vector<std::string> ids, tombstones, repaired;
    bool changed;
  };
  // In the third row the used ids are A and A-recovered-2, so counting starts at 2. That text is
  // taken, and the second A becomes A-recovered-3.
  const Case cases[] = {
      {{"A", "A", "A"}, {}, {"A", "A-recovered-1", "A-recovered-2"}, true},
      // The count starts at the number of used ids.
      {{"A", "B", "A"}, {"C"}, {"A", "B", "A-recovered-3"}, true},
      {{"A", "A", "A-recovered-2"}, {}, {"A", "A-recovered-3", "A-recovered-2"}, true},
      // Empty ids are left for the save to refuse; a tombstone's id is no rival.
      {{"", ""}, {}, {"", ""}, false},
      {{"T"}, {"T"}, {"T"}, false},
      // A tombstone reserves its id against new ones.
      {{"A", "A"}, {"A-recovered-2"}, {"A", "A-recovered-3"}, true},
      {{"A", "B"}, {}, {"A", "B"}, false},
  };
  for (const auto& c : cases) {
    AppData d = document(c.ids, c.tombstones);
    EXPECT_EQ(repair_event_ids(d), c.changed);
    EXPECT_EQ(ids(d), c.repaired);
  }
}

TEST(RepairEventIds, OccurrencesFollowTheSeriesTheirLinksName) {
  auto link = [](std::string event_id, std::optional<std::string> recurring = std::nullopt) {
    GoogleEventLink l;
    l.accountId = "acc";
    l.calendarId = "cal";
    l.eventId = std::move(event_id);
    l.recurringEventId = std::move(recurring);
    return l;
  };
  // Both series share the id S, so only the Google link of the occurrence can tell which one it
  // belongs to.
  auto build = [&](std::optional<std::string> names) {
    AppData d = document({"S", "S", "occ"});
    d.events[0].recurrence = default_recurrence();
    d.events[0].googleLinks = {link("g1")};
    d.events[1].recurrence = default_recurrence();
    d.events[1].googleLinks = {link("g2")};
    d.events[2].recurrenceException = RecurrenceException{"S", "2024-05-10"};
    if (names) d.events[2].googleLinks = {link("o1", names)};
    return d;
  };

  AppData d = build("g2");
  ASSERT_TRUE(repair_event_ids(d));
  // The used ids are S and occ, hence the number 2.
  EXPECT_EQ(d.events[1].id, "S-recovered-2");
  EXPECT_EQ(d.events[2].recurrenceException->masterId, "S-recovered-2");

  // A link naming g1 means the first series, which keeps its id. Without a link there is nothing
  // to choose by, and the reference stays as it was.
  for (auto names : {std::optional<std::string>("g1"), std::optional<std::string>()}) {
    d = build(names);
    ASSERT_TRUE(repair_event_ids(d));
    EXPECT_EQ(d.events[2].recurrenceException->masterId, "S");
  }

  // A candidate without a rule is no series, even with a matching link.
  d = build("g2");
  d.events[1].recurrence.reset();
  repair_event_ids(d);
  EXPECT_EQ(d.events[2].recurrenceException->masterId, "S");
}

TEST(UniqueEventId, HandsOutEachTextOnce) {
  // One used id plus the first x makes two, so the next x gets number 2, and that id raises the
  // count to 3.
  UsedIds used = {"B"};
  EXPECT_EQ(unique_event_id("x", used), "x");
  EXPECT_TRUE(used.contains("x"));
  EXPECT_EQ(unique_event_id("x", used), "x-recovered-2");
  EXPECT_EQ(unique_event_id("x", used), "x-recovered-3");
  EXPECT_EQ(used.size(), 4u);
}

}  // namespace
}  // namespace vellarin
