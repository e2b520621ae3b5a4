// Local events sent to Google and read back: whatever the event, the copy
// made from Google's reply has the same content and sends the same body.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "google/date_text.h"
#include "google/event_body.h"
#include "google/to_local.h"
#include "records/record_io.h"
#include "support/calendar_generator.h"

namespace vellarin {
namespace {

// All choices come from one generator in the order of the calls, so a seed gives the same events
// only while that order stands. Adding, removing or moving a single draw changes everything after
// it for every seed.
class EventShaper {
 public:
  explicit EventShaper(std::uint32_t seed) : random_(seed) {}

  // Reshapes a generated event into one the round trip must hold for:
  // a non-blank title, normalised reminders, an end not before the start.
  void shape(CalendarEvent& e) {
    // The titles hold what JSON text must escape or carry unharmed: quotes, backslashes, tabs,
    // line breaks, control bytes and a character beyond 16 bits. Leading white space must survive
    // as well.
    static const std::vector<std::string> kTitles = {"会議 \"週次\"",
                                                     "\t予定\n2行目",
                                                     "a\\b\x01\x1f\x7f",
                                                     "  前に空白",
                                                     "🎂 誕生日",
                                                     "\u3000全角空白の後",
                                                     "\"",
                                                     "Lunch"};
    if (chance(60)) e.title = pick(kTitles);
    if (chance(20)) e.notes = "メモ\r\n\"引用\"\x02";
    if (chance(20)) e.location = "東京都\\渋谷区";

    if (e.allDay) {
      e.startTime = e.endTime = "";
    } else if (e.endTime < e.startTime) {
      // The times sort as text in the order of the day, so swapping is enough. It is needed
      // because the end date below is often the start date, where an earlier end time would put
      // the end before the start.
      std::swap(e.startTime, e.endTime);
    }
    // Seven in ten events end on the day they start; the others end 0 to 39 days later, so a few
    // of those are single days too.
    e.endDate = *offset(e.date, chance(70) ? 0 : below(40));

    e.recurrence.reset();
    e.annual = false;
    // Of the four draws, 0 leaves the event without a rule, 1 gives a simple rule, and 2 and 3
    // both give Google's own lines, so about half the events take that last path.
    switch (below(4)) {
      case 0:
        break;
      case 1:
        e.recurrence = simple_rule();
        break;
      default: {
        GoogleRecurrence rule;
        static const std::vector<std::string> kRules = {
            "RRULE:FREQ=WEEKLY;BYDAY=MO,WE;UNTIL=20261231T000000Z", "RRULE:FREQ=YEARLY;BYMONTH=3",
            "RRULE:FREQ=MONTHLY;BYDAY=-1FR", "RRULE:FREQ=DAILY;COUNT=10"};
        rule.lines = {pick(kRules)};
        // The zone in this line may differ from the rule's own zone, which is drawn separately
        // below and can also be empty.
        if (chance(30)) rule.lines.push_back("EXDATE;TZID=America/New_York:20250106T093000");
        static const std::vector<std::string> kZones = {"Asia/Tokyo", "America/New_York", ""};
        rule.timeZone = pick(kZones);
        rule.excludedDates = excluded_dates(e.date);
        e.recurrence = std::move(rule);
      }
    }

    // The minute lists are filled whatever is drawn here, so some events have Google's default
    // switched on and minutes of their own as well; the test allows for that.
    e.reminders.useGoogleDefault = chance(30);
    e.reminders.popupMinutes.clear();
    e.reminders.emailMinutes.clear();
    for (int n = below(6); n > 0; --n) {
      static const std::vector<std::uint32_t> kMinutes = {0, 5, 10, 30, 60, 1440, 40320};
      (chance(70) ? e.reminders.popupMinutes : e.reminders.emailMinutes).push_back(pick(kMinutes));
    }
    // std::unique drops only equal neighbours, so the sort has to come first: 30, 5, 30 becomes 5,
    // 30.
    for (auto* list : {&e.reminders.popupMinutes, &e.reminders.emailMinutes}) {
      std::sort(list->begin(), list->end());
      list->erase(std::unique(list->begin(), list->end()), list->end());
    }
  }

 private:
  // The distribution includes both ends, hence n - 1: below(4) gives 0 to 3. `n` must be at least
  // 1.
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  bool chance(int percent) { return below(100) < percent; }
  template <class T>
  const T& pick(const std::vector<T>& items) {
    // The list must not be empty, since below(0) would ask for a number between 0 and -1.
    return items[static_cast<std::size_t>(below(static_cast<int>(items.size())))];
  }
  static Result<std::string> offset(const std::string& date, int days) {
    return offset_date_text(date, days);
  }

  std::vector<std::string> excluded_dates(const std::string& date) {
    std::vector<std::string> dates;
    // Up to three dates, each 0 to 9 whole weeks after the given one. They are neither sorted nor
    // made unique, so the round trip has to cope with repeats and any order.
    for (int n = below(4); n > 0; --n) dates.push_back(*offset(date, 7 * below(10)));
    return dates;
  }

  SimpleRecurrence simple_rule() {
    static const std::vector<std::string> kFrequencies = {"daily", "weekly", "monthly", "yearly"};
    SimpleRecurrence rule;
    rule.frequency = pick(kFrequencies);
    // The interval runs from 0 to 3, so the meaningless 0 is tried as well.
    rule.interval = static_cast<std::uint32_t>(below(4));
    // Eight possible values for seven days: whichever way the days are numbered, at least one
    // falls outside the week. Days can also repeat.
    for (int n = below(4); n > 0; --n) rule.weekDays.push_back(static_cast<std::uint8_t>(below(8)));
    rule.monthlyMode = chance(50) ? "day-of-month" : "weekday-of-month";
    switch (below(3)) {
      case 0:
        rule.end = RecurrenceNever{};
        break;
      case 1:
        rule.end = RecurrenceUntil{"2027-06-30"};
        break;
      default:
        rule.end = RecurrenceCount{static_cast<std::uint32_t>(below(20))};
    }
    // These dates count from a fixed day and not from the event's own date, so they need not fall
    // on any occurrence, or even after the start.
    rule.excludedDates = excluded_dates("2025-01-06");
    return rule;
  }

  std::mt19937 random_;
};

// What Google adds to a body it stores, in front of the body's own members.
std::string as_google_reply(const std::string& body, std::size_t index) {
  // The prefix ends in a comma and replaces the body's opening brace, which substr(1) cuts off.
  // That works only if the body starts with a brace directly and has at least one member.
  return R"({"kind":"calendar#event","id":"g)" + std::to_string(index) +
         R"(","etag":"\"3381\"","status":"confirmed","updated":"2025-03-03T09:00:00.000Z",)" +
         body.substr(1);
}

TEST(GoogleRoundTrip, EventsComeBackWithTheirContentAndTheirBody) {
  // Each run tries new events; the printed seed is what makes a failure repeatable. A seed from
  // the environment that is no number becomes 0 without an error, as strtoul has it.
  std::uint32_t seed = std::random_device{}();
  if (const char* fixed = std::getenv("VELLARIN_ROUND_TRIP_SEED")) {
    seed = static_cast<std::uint32_t>(std::strtoul(fixed, nullptr, 10));
  }
  std::printf("round-trip seed %u (repeat with VELLARIN_ROUND_TRIP_SEED=%u)\n", seed, seed);

  bench_support::CalendarShape calendar;
  calendar.events = 3000;
  calendar.tombstones = 0;
  calendar.seed = seed;
  std::vector<CalendarEvent> events = bench_support::generate_calendar(calendar).events;
  // The generator and the shaper start from the same seed, so that one number settles the whole
  // calendar.
  EventShaper shaper(seed);
  GoogleAccount account;
  account.id = "104857600000000000001";
  account.calendarId = "primary";

  for (std::size_t i = 0; i < events.size(); ++i) {
    CalendarEvent& e = events[i];
    shaper.shape(e);
    std::string shown;
    // Written after shaping, so a failure shows the event that was really sent and not the one
    // first generated.
    write_calendar_event_compact(e, shown);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", event " + shown);

    Result<GoogleEventBody> body = build_google_event_body(e, true);
    ASSERT_TRUE(body) << body.error();
    const std::string sent = write_google_event_body(*body);
    Result<GoogleApiEvent> g = read_google_api_event(as_google_reply(sent, i));
    ASSERT_TRUE(g) << g.error();
    Result<CalendarEvent> back = google_event_to_local(account, *g, std::nullopt);
    ASSERT_TRUE(back) << back.error();

    // An ASSERT, so the first event that fails ends the loop instead of being followed by up to
    // 3000 more reports.
    ASSERT_TRUE(same_event_content(*g, e));
    EXPECT_EQ(back->date, e.date);
    EXPECT_EQ(back->endDate, e.endDate);
    EXPECT_EQ(back->allDay, e.allDay);
    EXPECT_EQ(back->startTime, e.startTime);
    EXPECT_EQ(back->endTime, e.endTime);
    EXPECT_EQ(back->title, e.title);
    EXPECT_EQ(back->location, e.location);
    EXPECT_EQ(back->notes, e.notes);
    EventReminders reminders = e.reminders;
    // With Google's default switched on the event's own minutes do not travel, so the copy comes
    // back with empty lists and the expected value is emptied to match.
    if (reminders.useGoogleDefault) reminders.popupMinutes.clear(), reminders.emailMinutes.clear();
    EXPECT_EQ(back->reminders, reminders);

    // The rule is compared as lines, because a local event can hold a simple rule or Google's
    // lines; what must agree is the form that is sent.
    Result<std::vector<std::string>> lines = build_recurrence_lines(*back);
    ASSERT_TRUE(lines) << lines.error();
    // The body's list is read for events without a rule too, so building a body has to set it in
    // every case.
    EXPECT_EQ(*lines, *body->recurrence);
    Result<GoogleEventBody> again = build_google_event_body(*back, true);
    ASSERT_TRUE(again) << again.error();
    // The copy has an id of its own, while the first body carried the id of the original event.
    // That is put back so that the rest can be compared.
    again->extendedProperties.privateProperties["vellarinId"] = e.id;
    // Comparing the text covers the order of the members and the escaping too. If a copy sent
    // another body than its original, an event nobody touched could look changed.
    ASSERT_EQ(write_google_event_body(*again), sent);
  }
}

}  // namespace
}  // namespace vellarin
