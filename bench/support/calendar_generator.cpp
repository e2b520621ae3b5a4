/*
 * Builds a synthetic calendar from a seed and a shape: events, deleted events and settings for two
 * connected Google accounts. One random engine feeds every random choice, so adding, removing or
 * reordering a draw changes what is generated after it. For each event a number from 0 to 99
 * selects its form, and later draws decide texts, reminders and sync state. Events are made first
 * and tombstones after them through the same path, so changing the tombstone count leaves the
 * events of a given seed as they were.
 */
#include "support/calendar_generator.h"

#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <utility>

namespace vellarin::bench_support {
namespace {

constexpr std::array<const char*, 12> kTitles = {
    "打ち合わせ",  "歯医者",       "定例会議",       "誕生日",   "ランチ", "ジム",
    "Weekly sync", "出張（大阪）", "子どもの参観日", "締め切り", "病院",   "Dinner with 田中さん"};
constexpr std::array<const char*, 6> kColors = {"#78a88f", "#83a9c2", "#b49ac7",
                                                "#d2a36f", "#d7867f", "#92a86c"};
// An entry listed twice is twice as likely in pick: two of five locations are empty, and so are
// two of the four notes.
constexpr std::array<const char*, 5> kLocations = {"", "", "会議室A", "渋谷駅前", "Online"};
constexpr std::array<const char*, 4> kNotes = {"", "", "資料を持参すること。",
                                               "1. 議題の確認\n2. 進捗\n3. \"次回\"の日程"};
// generate_calendar builds each address from the character at index 20, the last digit here, so
// the ids must stay at least 21 characters long.
constexpr std::array<const char*, 2> kAccounts = {"104857600000000000001", "104857600000000000002"};

class Generator {
 public:
  explicit Generator(std::uint32_t seed) : random_(seed) {}

  // Yields 0 to n - 1, so n must be at least 1. How the engine's output maps to the range is left
  // to the standard library, so another library may give another calendar for the same seed.
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  bool chance(int percent) { return below(100) < percent; }
  template <class A>
  const char* pick(const A& items) {
    return items[static_cast<std::size_t>(below(static_cast<int>(items.size())))];
  }

  // Days stop at 28 so that the date exists in every month. The default covers 2020 to 2026;
  // date(2026) covers 2026 to 2032.
  std::string date(int year_from = 2020) {
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", year_from + below(7), 1 + below(12),
                  1 + below(28));
    return text;
  }
  // Quarter hours from 07:00 to 20:45, zero-padded so that comparing the strings, as event does,
  // compares the times.
  std::string time() {
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d", 7 + below(14), below(4) * 15);
    return text;
  }
  std::string timestamp() {
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", 2020 + below(6),
                  1 + below(12), 1 + below(28), below(24), below(60), below(60), below(1000));
    return text;
  }
  std::string google_id() {
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuv";
    std::string id;
    for (int i = 0; i < 26; ++i) id.push_back(kDigits[below(32)]);
    return id;
  }

  CalendarEvent event(std::size_t index) {
    CalendarEvent e;
    e.id = "0f8e" + std::to_string(100000 + index) + "-5c1d-4b7a-9e2f-" +
           std::to_string(700000000 + index);
    e.title = pick(kTitles);
    e.date = date();
    e.endDate = e.date;
    // Out of 100: 0-19 all-day, 45-52 all-day up to the 28th, 53-59 annual, 60-71 simple rule,
    // 72-76 Google rule, 77-79 changed occurrence; 20-44 and 80-99 stay plain timed events. The
    // all-day test, the end date and the rule chain all read this number, so their ranges must be
    // changed together.
    int shape = below(100);
    e.allDay = shape < 20 || (shape >= 45 && shape < 53);
    e.startTime = e.allDay ? "00:00" : time();
    e.endTime = e.allDay ? "00:00" : time();
    // A day's end before its start cannot be saved, so the calendar would refuse
    // every save its user (or its sync) makes.
    if (e.endTime < e.startTime) std::swap(e.startTime, e.endTime);
    // Start days never exceed 28, so the end cannot precede the start: 2023-05-11 ends on
    // 2023-05-28, and a start on the 28th remains one day.
    if (shape >= 45 && shape < 53) e.endDate = e.date.substr(0, 8) + "28";  // multi-day
    if (shape >= 53 && shape < 60) {                                        // annual
      e.annual = true;
      e.recurrence = default_recurrence();
    } else if (shape >= 60 && shape < 72) {  // simple rule
      SimpleRecurrence rule;
      static constexpr std::array<const char*, 4> kFrequencies = {"daily", "weekly", "monthly",
                                                                  "yearly"};
      rule.frequency = pick(kFrequencies);
      rule.interval = static_cast<std::uint32_t>(1 + below(3));
      if (rule.frequency == std::string("weekly")) rule.weekDays = {1, 3, 5};
      rule.monthlyMode = chance(70) ? "day-of-month" : "weekday-of-month";
      int end = below(3);
      if (end == 1) rule.end = RecurrenceUntil{date(2026)};
      if (end == 2) rule.end = RecurrenceCount{static_cast<std::uint32_t>(1 + below(50))};
      for (int i = below(3); i > 0; --i) rule.excludedDates.push_back(date());
      e.recurrence = rule;
    } else if (shape >= 72 && shape < 77) {  // Google rule
      GoogleRecurrence rule;
      rule.lines = {"RRULE:FREQ=WEEKLY;BYDAY=MO,WE;UNTIL=20261231T000000Z"};
      if (chance(30)) rule.lines.push_back("EXDATE;TZID=Asia/Tokyo:20250106T100000");
      if (chance(20)) rule.timeZone = "America/New_York";
      e.recurrence = rule;
    } else if (shape >= 77 && shape < 80) {  // changed occurrence
      e.recurrenceException =
          RecurrenceException{"0f8e" + std::to_string(100000 + index / 2), date()};
    }
    e.location = pick(kLocations);
    e.notes = pick(kNotes);
    if (chance(70)) {
      e.reminders.useGoogleDefault = chance(30);
      e.reminders.popupMinutes = {10};
      if (chance(40)) e.reminders.popupMinutes.push_back(60);
      if (chance(10)) e.reminders.emailMinutes = {1440};
    }
    e.style.color = pick(kColors);
    // A linked event names one account throughout: target, link, origin and conflict. About 12% of
    // all events get an origin (40% of 30%) and 0.6% a conflict, some 60 in 10,000.
    if (chance(30)) {
      const char* account = pick(kAccounts);
      e.syncTargets = {account};
      GoogleEventLink link;
      link.accountId = account;
      link.calendarId = "primary";
      link.eventId = google_id();
      link.etag = "\"33" + std::to_string(10000000 + below(89999999)) + "\"";
      link.googleUpdatedAt = timestamp();
      link.localUpdatedAt = timestamp();
      if (e.recurrenceException) {
        link.recurringEventId = google_id();
        link.originalStart = e.recurrenceException->originalDate;
      }
      e.googleLinks.push_back(std::move(link));
      if (chance(40)) e.origin = GoogleOrigin{account};
      if (chance(2)) {
        e.syncConflict =
            SyncConflict{account, "2025-03-03T09:00:00.123+00:00", "both-edited",
                         "VellarinとGoogleの両方で変更されたため、2件に分けて残しました。"};
      }
    }
    e.createdAt = timestamp();
    e.updatedAt = timestamp();
    return e;
  }

 private:
  std::mt19937 random_;
};

}  // namespace

AppData generate_calendar(const CalendarShape& shape) {
  Generator g(shape.seed);
  AppData data = default_app_data();
  data.events.reserve(shape.events);
  for (std::size_t i = 0; i < shape.events; ++i) data.events.push_back(g.event(i));
  data.deletedEvents.reserve(shape.tombstones);
  for (std::size_t i = 0; i < shape.tombstones; ++i) {
    // Braces evaluate left to right, so the event is drawn before its deletion time. Indexes
    // continue after the last live event, which keeps tombstone ids distinct from live ones.
    DeletedCalendarEvent tombstone{g.event(shape.events + i), g.timestamp()};
    data.deletedEvents.push_back(std::move(tombstone));
  }
  GoogleIntegrationSettings& google = data.settings.google;
  google.enabled = true;
  google.client = GoogleOAuthClient{"123456789012-abc.apps.googleusercontent.com", "GOCSPX-secret",
                                    "vellarin-cal"};
  for (const char* id : kAccounts) {
    GoogleAccount account;
    account.id = id;
    account.email = std::string("user") + id[20] + "@example.com";
    account.calendarId = "primary";
    account.calendarName = "メイン";
    account.syncToken = "CPDAlvWDx70CEPDAlvWDx70CGAU=";
    account.connectedAt = "2025-01-01T00:00:00+00:00";
    account.lastSyncAt = "2025-03-03T09:00:00.123+00:00";
    google.accounts.push_back(std::move(account));
  }
  google.defaultSyncTargets = {kAccounts[0]};
  return data;
}

}  // namespace vellarin::bench_support
