/*
 * Checks how whole calendar documents, tombstones, reminders and the default recurrence are read
 * and written. Most reading cases are tables of JSON text with the exact output or failure
 * expected, and many run twice: once through the reader of text and once through the reader of an
 * already parsed nlohmann::json value. Successful reads are compared as compact text with every
 * default filled in, so a short input also proves what its missing keys become. Failures are
 * compared by message, which carries the place in the document where one is known.
 */
#include "records/app_data.h"

#include <gtest/gtest.h>

#include "records/record_io.h"
#include "records/support/record_text.h"

namespace vellarin {
namespace {

using testing::from_text;

const std::string kDefaultPretty = R"({
  "version": 5,
  "events": [],
  "deletedEvents": [],
  "settings": {
    "theme": "morning-mist",
    "sidebarCollapsed": false,
    "uiScalePercent": 100,
    "windowDisplayMode": "taskbar",
    "notifications": {
      "soundId": "gentle-chimes",
      "volume": 35,
      "soundDurationSeconds": 12,
      "customSound": null
    },
    "google": {
      "enabled": false,
      "client": null,
      "accounts": [],
      "defaultSyncTargets": []
    }
  }
})";

// The same document as kDefaultPretty in the same key order. It is also the expected result in
// DocumentRules, because an input that gives only the default theme and no events must fill in all
// the rest.
const std::string kDefaultCompact =
    R"({"version":5,"events":[],"deletedEvents":[],"settings":{"theme":"morning-mist","sidebarCollapsed":false,)"
    R"("uiScalePercent":100,"windowDisplayMode":"taskbar","notifications":{"soundId":"gentle-chimes","volume":35,)"
    R"("soundDurationSeconds":12,"customSound":null},"google":{"enabled":false,"client":null,"accounts":[],)"
    R"("defaultSyncTargets":[]}}})";

TEST(AppData, DefaultDocumentInBothTextForms) {
  std::string pretty;
  write_app_data_pretty(default_app_data(), pretty);
  EXPECT_EQ(pretty, kDefaultPretty);
  EXPECT_EQ(std::count(pretty.begin(), pretty.end(), '\n'), 22);  // 23 lines, no final newline

  std::string compact;
  write_app_data_compact(default_app_data(), compact);
  EXPECT_EQ(compact, kDefaultCompact);

  // Writers append to what the buffer holds.
  std::string appended = "x";
  write_app_data_compact(default_app_data(), appended);
  EXPECT_EQ(appended, "x" + kDefaultCompact);
}

// The comma before "settings" is written here, so members must hold at least one member and no
// trailing comma. The theme is the default one, which lets accepted inputs compare equal to
// kDefaultCompact.
std::string doc(const std::string& members) {
  return "{" + members + R"(,"settings":{"theme":"morning-mist"}})";
}

TEST(AppData, DocumentRules) {
  struct Case {
    std::string input, expected;
  };
  // The accepted rows show that key order is free, that "deletedEvents" may be missing, that the
  // unknown key "later" is dropped, and that an array gives the four fields by position. In the
  // refused rows the version must be written as an integer: 5.0 is a floating point number even
  // though it is whole, and 4294967296 is one more than a u32 holds. The array must have exactly
  // four elements, so three and five both fail.
  const std::vector<Case> table = {
      {doc(R"("version":5,"events":[])"), kDefaultCompact},
      {doc(R"("events":[],"version":5,"deletedEvents":[],"later":{"x":[true]})"), kDefaultCompact},
      {" \t\r\n" + doc(R"("version":5,"events":[])") + "\n\r\t ", kDefaultCompact},
      {R"([5,[],[],{"theme":"morning-mist"}])", kDefaultCompact},
      {R"({"version":5,"events":[]})", "error: missing field `settings`"},
      {doc(R"("events":[])"), "error: missing field `version`"},
      {doc(R"("version":5)"), "error: missing field `events`"},
      {doc(R"("version":5.0,"events":[])"),
       "error: invalid type: floating point `5.0`, expected u32 at version"},
      {doc(R"("version":"5","events":[])"),
       "error: invalid type: string \"5\", expected u32 at version"},
      {doc(R"("version":-1,"events":[])"),
       "error: invalid value: integer `-1`, expected u32 at version"},
      {doc(R"("version":4294967296,"events":[])"),
       "error: invalid value: integer `4294967296`, expected u32 at version"},
      {doc(R"("version":5,"events":{})"),
       "error: invalid type: map, expected a sequence at events"},
      {R"([5,[],[]])", "error: invalid length 3, expected AppData with 4 elements"},
      {R"([5,[],[],{"theme":"t"},1])", "error: invalid length 5, expected AppData with 4 elements"},
      {R"("calendar")", "error: invalid type: string \"calendar\", expected AppData"},
      {"null", "error: invalid type: null, expected AppData"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.input);
    std::string text = from_text<AppData>(c.input);
    std::string value = testing::from_parsed_value<AppData>(c.input);
    EXPECT_EQ(text, c.expected);
    EXPECT_EQ(value, c.expected);
  }
  // Both ends of the u32 range are kept as they are. The reader checks only the width of the
  // version, not whether the number is a known one.
  for (std::uint32_t version : {0u, 4294967295u}) {
    Result<AppData> read =
        app_data_from_json(doc(R"("version":)" + std::to_string(version) + R"(,"events":[])"));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->version, version);
  }
}

TEST(AppData, OnlyWhitespaceMaySurroundTheDocument) {
  const std::string good = doc(R"("version":5,"events":[])");
  // JSON allows only space, tab, line feed and carriage return around a value, so a byte order
  // mark, form feed, vertical tab or NUL is refused. The last entries are spelled as std::string
  // because a braced list in a range-for needs all its elements to be of one type.
  for (std::string bad :
       {"\xEF\xBB\xBF" + good, good + "x", good + " {}", good + std::string(1, '\0'),
        std::string(1, '\0') + good, "\f" + good, good + "\v", std::string(""), std::string(" ")}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(from_text<AppData>(bad).starts_with("error: ")) << from_text<AppData>(bad);
  }
}

// A NUL byte is named where it stands: inside a string, inside the value's
// structure, or after a whole value.
TEST(AppData, NulBytesAreNamedWhereTheyStand) {
  const std::string good = doc(R"("version":5,"events":[])");
  // The NUL is added as a std::string of length one, since a string built from a plain literal
  // would end at that byte. The text before it is 47 bytes long, which puts the NUL at column 48.
  const std::string in_string =
      R"({"version":5,"events":[],"settings":{"theme":"a)" + std::string(1, '\0') + R"(b"}})";
  const struct {
    std::string text, message;
  } cases[] = {
      {in_string, "syntax error at line 1, column 48: NUL byte inside a string"},
      {"{\n" + std::string(1, '\0') + good.substr(1),
       "syntax error at line 2, column 1: NUL byte inside the JSON value"},
      {std::string(1, '\0') + good,
       "syntax error at line 1, column 1: NUL byte inside the JSON value"},
      {good + std::string(1, '\0'), "syntax error at line 1, column " +
                                        std::to_string(good.size() + 1) +
                                        ": NUL byte after the JSON value"},
  };
  for (const auto& c : cases) {
    auto read = app_data_from_json(c.text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.message);
  }
}

// A document that is no JSON is described by where and why it stops, never
// by the bytes it was reading there.
TEST(AppData, ParseFailuresDoNotQuoteTheDocument) {
  // Columns count bytes, not characters. In the first case 33 bytes lead up to the title's text
  // and its five characters take 15 more, so the text ends at 48 and the failure is at 49. In the
  // second, column 37 is the first letter of the bad word, and the word itself is not repeated.
  // The number too large for a double is reported without a place.
  const struct {
    std::string text, message;
  } cases[] = {
      {R"({"version":5,"events":[{"title":"秘密のメモ)",
       "parse error at line 1, column 49: syntax error while parsing value - invalid string: "
       "missing closing quote"},
      {R"({"version":5,"events":[],"settings":secret})",
       "parse error at line 1, column 37: syntax error while parsing value - invalid literal"},
      {R"({"version":5e99999,"events":[]})", "number overflow parsing"},
      // The library's names of tokens stay: they carry nothing of the document.
      {R"({"version":5,"events":[,]})",
       "parse error at line 1, column 24: syntax error while parsing value - unexpected ','; "
       "expected '[', '{', or a literal"},
  };
  for (const auto& c : cases) {
    auto read = app_data_from_json(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.message);
  }
}

// The description says where in the document the failure is.
TEST(AppData, FailuresNameTheirPlace) {
  const std::string ok_event =
      R"({"id":"a","title":"t","date":"d","allDay":false,"startTime":"","endTime":"","location":"","notes":"","style":{"color":"c"},"createdAt":"","updatedAt":""})";
  auto with = [&](const std::string& events, const std::string& tombstones = "[]") {
    return R"({"version":5,"events":)" + events + R"(,"deletedEvents":)" + tombstones +
           R"(,"settings":{"theme":"t"}})";
  };
  // Takes off the event's closing brace, adds the extra members and closes it again, so extra has
  // to begin with a comma.
  auto bad_event = [&](const std::string& extra) {
    return ok_event.substr(0, ok_event.size() - 1) + extra + "}";
  };
  struct Case {
    std::string input, expected;
  };
  // A place joins keys with dots and gives array positions from 0 in brackets: the third minute of
  // the second event is events[1].reminders.popupMinutes[2]. Fields of a record given as an array
  // are still named by key, as the last row shows. A quoted string is cut to at most 60 bytes and
  // never inside a character: 25 and 33 letters make 58, the next character needs three bytes and
  // would reach 61, so the quote stops at 58.
  const std::vector<Case> table = {
      {with("[" + ok_event + "," + bad_event(R"(,"reminders":{"popupMinutes":[1,2,-3]})") + "]"),
       "invalid value: integer `-3`, expected u32 at events[1].reminders.popupMinutes[2]"},
      {with(
           "[" +
           bad_event(
               R"(,"recurrence":{"kind":"simple","frequency":"f","interval":1,"monthlyMode":"m","end":{"type":"count","count":"3"}})") +
           "]"),
       "invalid type: string \"3\", expected u32 at events[0].recurrence.end.count"},
      {with("[" + ok_event + "]", "[" + bad_event(R"(,"deletedAt":"z","origin":{"kind":2})") + "]"),
       "invalid value: integer `2`, expected variant index 0 <= i < 2 at deletedEvents[0].origin"},
      {with("[" + ok_event + ",{}]"), "missing field `id` at events[1]"},
      {with("[" +
            bad_event(R"(,"annual":")" + std::string(25, 'x') + std::string(33, 'z') + "予定" +
                      R"(")") +
            "]"),
       "invalid type: string \"" + std::string(25, 'x') + std::string(33, 'z') +
           "...\", expected a boolean at events[0].annual"},
      {with(
           R"([["a","t","d","",false,null,null,false,"","","","",{},{"color":1},{"kind":"local"},[],[],null,"",""]])"),
       "invalid type: integer `1`, expected a string at events[0].style.color"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.input);
    Result<AppData> text = app_data_from_json(c.input);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), c.expected);
    // The same description is required from a parsed value, so the place has to come from the walk
    // through the records and not from positions in the text.
    Result<AppData> value = app_data_from_value(nlohmann::json::parse(c.input));
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error(), c.expected);
  }
}

// A byte width refused in one field makes the whole document unreadable,
// so the loader can turn to the companion copies.
TEST(AppData, ByteFieldsAreReadUpTo255) {
  auto with_scale = [](int scale) {
    return R"({"version":5,"events":[],"settings":{"theme":"t","uiScalePercent":)" +
           std::to_string(scale) + "}}";
  };
  // 200 is above 127, so it also proves that the byte is unsigned. 256 has to be refused, not
  // wrapped round to 0.
  Result<AppData> wide = app_data_from_json(with_scale(200));
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->settings.uiScalePercent, 200);
  EXPECT_FALSE(app_data_from_json(with_scale(256)));
}

TEST(AppData, ValueFormsCompareContentOnly) {
  const std::string a =
      R"({"version":5,"events":[{"id":"a","title":"t","date":"d","allDay":false,"startTime":"","endTime":"","location":"","notes":"","style":{"color":"c"},"createdAt":"","updatedAt":""}],"settings":{"theme":"t"}})";
  // Differs from the first text in layout and key order, has an unknown key, and spells out
  // "deletedEvents" and "reminders" with nothing in them, which reads the same as leaving them
  // out.
  const std::string reordered =
      "{\n  \"settings\": {\"theme\": \"t\", \"later\": 1},\n  \"events\": "
      "[{\"updatedAt\":\"\",\"createdAt\":\"\","
      "\"style\":{\"color\":\"c\"},\"notes\":\"\",\"location\":\"\",\"endTime\":\"\",\"startTime\":"
      "\"\",\"allDay\":false,"
      "\"date\":\"d\",\"title\":\"t\",\"id\":\"a\",\"reminders\":{}}],\n  \"deletedEvents\": [],\n "
      " \"version\": 5\n}";
  Result<AppData> left = app_data_from_json(a);
  Result<AppData> right = app_data_from_json(reordered);
  ASSERT_TRUE(left && right);
  EXPECT_EQ(app_data_to_value(*left), app_data_to_value(*right));

  // A number compares by value whatever kind the parser gave it.
  nlohmann::json parsed = nlohmann::json::parse(a);
  // The parser stores 5 as an unsigned number, and this replaces it with a signed one. The reader
  // has to accept both kinds.
  parsed["version"] = static_cast<std::int64_t>(5);
  Result<AppData> from_value = app_data_from_value_map(parsed);
  ASSERT_TRUE(from_value);
  EXPECT_EQ(app_data_to_value(*from_value), app_data_to_value(*left));

  AppData two = *left;
  two.events.push_back(two.events[0]);
  // Without a different id the two events would be equal and swapping them would change nothing.
  // The order of an array is part of the content, unlike the order of keys.
  two.events[1].id = "b";
  AppData swapped = two;
  std::swap(swapped.events[0], swapped.events[1]);
  EXPECT_NE(app_data_to_value(two), app_data_to_value(swapped));
}

TEST(AppData, ValueReadersChooseByKind) {
  nlohmann::json array = nlohmann::json::parse(R"([5,[],[],{"theme":"t"}])");
  EXPECT_TRUE(app_data_from_value_seq(array));
  // The map and sequence readers each refuse the other's kind, while app_data_from_value accepts
  // both and refuses the rest.
  EXPECT_EQ(app_data_from_value_map(array).error(), "invalid type: sequence, expected AppData");
  EXPECT_EQ(app_data_from_value_seq(nlohmann::json::object()).error(),
            "invalid type: map, expected AppData");
  EXPECT_EQ(app_data_from_value(nlohmann::json(5)).error(),
            "invalid type: integer `5`, expected AppData");
}

// Tombstones: "deletedAt" first, then the event from the keys set aside,
// where a tag may also be the position number of its variant.
const std::string kEventKeys =
    R"("id":"x","title":"t","date":"d","allDay":true,"startTime":"","endTime":"","location":"","notes":"","style":{"color":"c"},"createdAt":"c","updatedAt":"u")";

TEST(DeletedCalendarEvent, ReadingRules) {
  struct Case {
    std::string input, expected;
  };
  const std::string tail =
      R"(,"reminders":{"useGoogleDefault":true,"popupMinutes":[],"emailMinutes":[]},)";
  // A wrong title together with a missing "deletedAt" reports only the latter, because the event
  // is not read until "deletedAt" is found. Unlike a live event, a tombstone may not be an array.
  // Numbers stand for variants by position from 0: kind 0 is "simple" and type 0 is "never" in the
  // recurrence, and kind 1 is "google" in the origin. An origin of 2 is out of range and gives an
  // invalid value, whereas -1 is no position at all and gives an invalid type.
  const std::vector<Case> table = {
      {"[]", "error: invalid type: sequence, expected DeletedCalendarEvent"},
      {R"("x")", "error: invalid type: string \"x\", expected DeletedCalendarEvent"},
      {R"({"title":5})", "error: missing field `deletedAt`"},
      {"{" + kEventKeys + R"(,"deletedAt":null})", "error: invalid type: null, expected a string"},
      {R"({"deletedAt":"z"})", "error: missing field `id`"},
      {"{" + kEventKeys +
           R"(,"deletedAt":"z","extra":[1,2],"recurrence":{"kind":0,"frequency":"yearly","interval":1,"monthlyMode":"m","end":{"type":0}},"origin":{"kind":1,"accountId":"u"}})",
       R"({"id":"x","title":"t","date":"d","endDate":"","annual":false,"recurrence":{"kind":"simple","frequency":"yearly","interval":1,"weekDays":[],"monthlyMode":"m","end":{"type":"never"},"excludedDates":[]},"recurrenceException":null,"allDay":true,"startTime":"","endTime":"","location":"","notes":"")" +
           tail +
           R"("style":{"color":"c"},"origin":{"kind":"google","accountId":"u"},"syncTargets":[],"googleLinks":[],"syncConflict":null,"createdAt":"c","updatedAt":"u","deletedAt":"z"})"},
      {"{" + kEventKeys + R"(,"deletedAt":"z","origin":{"kind":2}})",
       "error: invalid value: integer `2`"},
      {"{" + kEventKeys + R"(,"deletedAt":"z","origin":{"kind":-1}})",
       "error: invalid type: integer `-1`"},
      {"{" + kEventKeys + R"(,"deletedAt":"z","origin":["google","u"]})",
       R"({"id":"x","title":"t","date":"d","endDate":"","annual":false,"recurrence":null,"recurrenceException":null,"allDay":true,"startTime":"","endTime":"","location":"","notes":"")" +
           tail +
           R"("style":{"color":"c"},"origin":{"kind":"google","accountId":"u"},"syncTargets":[],"googleLinks":[],"syncConflict":null,"createdAt":"c","updatedAt":"u","deletedAt":"z"})"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.input);
    std::string text = from_text<DeletedCalendarEvent>(c.input);
    std::string value = testing::from_parsed_value<DeletedCalendarEvent>(c.input);
    // Only the beginning is compared, so the failure rows may leave out the rest of the message,
    // such as the place. The successful rows give the whole object.
    EXPECT_TRUE(text.starts_with(c.expected)) << text;
    EXPECT_TRUE(value.starts_with(c.expected)) << value;
  }
  // The same numeric tag in a live event is refused.
  EXPECT_TRUE(
      from_text<CalendarEvent>("{" + kEventKeys + R"(,"origin":{"kind":1,"accountId":"u"}})")
          .starts_with("error: invalid type: integer `1`"));
}

// Covers a repeat of "deletedAt" itself, of a key set aside for the event, and of a key nested
// inside a set-aside value. Only the nested one has a place to name. Parsed values are not tried,
// because a parsed object holds each key once.
TEST(DeletedCalendarEvent, RepeatedKeysInTheSetAsideEventAreRefused) {
  EXPECT_EQ(
      from_text<DeletedCalendarEvent>("{" + kEventKeys + R"(,"deletedAt":"z","deletedAt":"z"})"),
      "error: duplicate field `deletedAt`");
  EXPECT_EQ(
      from_text<DeletedCalendarEvent>("{" + kEventKeys + R"(,"title":"again","deletedAt":"z"})"),
      "error: duplicate field `title`");
  EXPECT_EQ(from_text<DeletedCalendarEvent>(
                "{" + kEventKeys +
                R"(,"deletedAt":"z","reminders":{"popupMinutes":[],"popupMinutes":[]}})"),
            "error: duplicate field `popupMinutes` at reminders");
}

TEST(DeletedCalendarEvent, WrittenAsTheEventKeysThenDeletedAt) {
  DeletedCalendarEvent tombstone;
  tombstone.event.id = "x";
  tombstone.deletedAt = "2025-01-01T00:00:00+00:00";
  nlohmann::json value = deleted_event_to_value(tombstone);
  // Twenty keys of the event and "deletedAt".
  EXPECT_EQ(value.size(), 21u);
  std::string compact;
  write_deleted_event_compact(tombstone, compact);
  // The key order can be checked only in the text, since nlohmann::json sorts the keys of its
  // objects.
  EXPECT_TRUE(compact.ends_with(R"("updatedAt":"","deletedAt":"2025-01-01T00:00:00+00:00"})"))
      << compact;
  EXPECT_EQ(nlohmann::json::parse(compact), value);
}

TEST(Reminders, NormalizeMinutes) {
  struct Case {
    std::vector<std::uint32_t> in, out;
    bool changed;
  };
  // Minutes above 40320 are dropped, repeats are removed, the rest is sorted and at most five are
  // kept. For 30, 10, 30, 50000, 0 this drops 50000 and one 30 and leaves 0, 10, 30. The result is
  // true only if the list was altered, so sorting 60, 10 counts as a change and a list already in
  // order gives false.
  const std::vector<Case> table = {
      {{30, 10, 30, 50000, 0}, {0, 10, 30}, true},
      {{60, 10}, {10, 60}, true},
      {{1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 4, 5}, true},
      {{40321}, {}, true},
      {{10, 30}, {10, 30}, false},
      {{}, {}, false},
      {{40320}, {40320}, false},
  };
  for (const Case& c : table) {
    std::vector<std::uint32_t> minutes = c.in;
    EXPECT_EQ(normalize_reminder_minutes(minutes), c.changed);
    EXPECT_EQ(minutes, c.out);
  }
}

TEST(Recurrence, DefaultIsTheYearlyRule) {
  std::string out;
  write_compact(default_recurrence(), out);
  EXPECT_EQ(
      out,
      R"({"kind":"simple","frequency":"yearly","interval":1,"weekDays":[],"monthlyMode":"day-of-month","end":{"type":"never"},"excludedDates":[]})");
}

}  // namespace
}  // namespace vellarin
