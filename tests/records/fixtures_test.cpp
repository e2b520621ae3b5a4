// Calendar data files as older versions and the current one wrote them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "records/record_io.h"

namespace vellarin {
namespace {

// Opened in binary so that no line ending is translated, which the byte-for-byte comparison
// depends on. If the file can't be opened nothing is copied, and the failure shows up in the test
// that uses the text.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(VELLARIN_FIXTURES_DIR) + "/records/" + name, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// ASSERT_TRUE needs a function returning void, so a failed read is recorded with EXPECT_TRUE and
// the test carries on with a default document.
AppData read_fixture(const std::string& name) {
  Result<AppData> data = app_data_from_json(fixture(name));
  EXPECT_TRUE(data) << name << ": " << data.error();
  return data.value_or(AppData{});
}

std::string pretty(const AppData& data) {
  std::string out;
  write_app_data_pretty(data, out);
  return out;
}

TEST(Fixtures, EveryVersionReadsAndWritesBackStably) {
  for (int version = 1; version <= 5; ++version) {
    std::string name = "v" + std::to_string(version) + "-document.json";
    SCOPED_TRACE(name);
    AppData data = read_fixture(name);
    // Reading keeps the version found in the file and does not raise it to the current one.
    EXPECT_EQ(data.version, static_cast<std::uint32_t>(version));

    // Older files lack keys that the writer adds, so the output is not compared with the file. It
    // is read again instead, and the second round must give the same data and the same text.
    std::string first = pretty(data);
    Result<AppData> again = app_data_from_json(first);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, data);
    EXPECT_EQ(pretty(*again), first);
    EXPECT_EQ(app_data_to_value(*again), app_data_to_value(data));

    // The layout agrees with an independent writer given the same key order.
    EXPECT_EQ(nlohmann::ordered_json::parse(first).dump(2), first);
    std::string compact;
    write_app_data_compact(data, compact);
    EXPECT_EQ(nlohmann::ordered_json::parse(first).dump(), compact);
    // This comparison ignores key order, while the ones through ordered_json keep it.
    EXPECT_EQ(nlohmann::json::parse(compact), app_data_to_value(data));
  }
}

TEST(Fixtures, CurrentFileIsWrittenBackByteForByte) {
  std::string file = fixture("v5-document.json");
  EXPECT_EQ(pretty(read_fixture("v5-document.json")), file);
  EXPECT_EQ(file.find('\r'), std::string::npos);
  EXPECT_FALSE(file.ends_with("\n"));
  // U+0001 is written as an escape but the byte 0x7F stays raw. The \x7f in this literal ends at
  // the backslash of the quote after it, so no further digits are taken in.
  EXPECT_NE(file.find("2行目\\u0001\x7f\""), std::string::npos);
}

TEST(Fixtures, OlderVersionsTakeTheDefaultsOfMissingKeys) {
  AppData v1 = read_fixture("v1-document.json");
  ASSERT_EQ(v1.events.size(), 2u);
  const CalendarEvent& birthday = v1.events[0];
  EXPECT_TRUE(birthday.annual);
  EXPECT_FALSE(birthday.recurrence);  // the loader gives it the yearly rule, not the reader
  EXPECT_TRUE(birthday.reminders.useGoogleDefault);
  EXPECT_TRUE(std::holds_alternative<LocalOrigin>(birthday.origin));
  EXPECT_TRUE(v1.deletedEvents.empty());
  EXPECT_EQ(v1.settings.notifications, default_notification_settings());
  EXPECT_EQ(v1.settings.google, GoogleIntegrationSettings{});

  AppData v2 = read_fixture("v2-document.json");
  // The repeated 60 and the descending order survive reading. normalize_reminder_minutes would
  // turn this list into 60, 1440, but the reader does not call for that.
  EXPECT_EQ(v2.events[0].reminders.popupMinutes, (std::vector<std::uint32_t>{1440, 60, 60}));
  EXPECT_EQ(v2.settings.uiScalePercent, 110);
  EXPECT_EQ(v2.settings.notifications.soundDurationSeconds, 12);
  ASSERT_EQ(v2.settings.google.accounts.size(), 4u);  // the loader trims, not the reader
  EXPECT_TRUE(v2.settings.google.accounts[0].syncEnabled);
  EXPECT_FALSE(v2.settings.google.accounts[3].syncEnabled);

  AppData v3 = read_fixture("v3-document.json");
  ASSERT_EQ(v3.deletedEvents.size(), 1u);
  EXPECT_EQ(v3.deletedEvents[0].deletedAt, "2024-01-03T00:00:00+00:00");
  EXPECT_TRUE(std::holds_alternative<LocalOrigin>(v3.deletedEvents[0].event.origin));
  EXPECT_EQ(v3.settings.windowDisplayMode, WindowDisplayMode::Tray);
  // std::get throws if the rule is of the other kind, which fails the test.
  const auto& rule = std::get<SimpleRecurrence>(*v3.events[0].recurrence);
  EXPECT_EQ(rule.weekDays, (std::vector<std::uint8_t>{1, 3, 5}));
  EXPECT_EQ(std::get<RecurrenceCount>(rule.end).count, 30u);
  // The quotation marks belong to the etag's own text and have to survive unescaping.
  EXPECT_EQ(v3.events[0].googleLinks[0].etag, "\"3391\"");

  AppData v4 = read_fixture("v4-document.json");
  ASSERT_EQ(v4.events.size(), 2u);
  EXPECT_EQ(std::get<GoogleRecurrence>(*v4.events[0].recurrence).timeZone, "Asia/Tokyo");
  EXPECT_EQ(std::get<GoogleOrigin>(v4.events[0].origin).accountId, "u1");
  EXPECT_EQ(v4.events[0].googleLinks[0].localUpdatedAt, "2024-03-01T00:00:00.000Z");
  EXPECT_EQ(v4.events[1].recurrenceException->masterId, "google-0123456789abcdef");
  EXPECT_EQ(v4.events[1].googleLinks[0].recurringEventId, "series1");
  EXPECT_EQ(v4.events[1].syncConflict->reason, "both-edited");
  EXPECT_EQ(v4.settings.notifications.customSound->kind, "midi");
  EXPECT_TRUE(v4.settings.google.accounts[0].syncEnabled);
}

}  // namespace
}  // namespace vellarin
