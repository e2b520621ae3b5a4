// Every record's reading rules, as a table of inputs and the compact output or
// the failure they give. Each case runs through the text reader and, where the
// text has no repeated key, through the reader of parsed values too: both
// must give the same answer.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "records/support/record_text.h"

namespace vellarin {
namespace {

using testing::from_parsed_value;
using testing::from_text;

// Gives the readers of every record type one signature, so that a table row can choose its record
// by name. Both take JSON text and return either the compact output or "error: " with the
// description.
struct Readers {
  std::function<std::string(std::string_view)> text;
  std::function<std::string(std::string_view)> value;
};

template <class T>
Readers readers_of() {
  return {&from_text<T>, &from_parsed_value<T>};
}

// The map is built on the first call and then shared. Its string_view keys point at literals,
// which live as long as the program, so a key made from a temporary string must not be added.
// Look-ups use at(), which throws for an unknown name, so a misspelt record in a table fails the
// test and is not skipped.
const std::map<std::string_view, Readers>& all_readers() {
  static const std::map<std::string_view, Readers> readers = {
      {"AppData", readers_of<AppData>()},
      {"CalendarEvent", readers_of<CalendarEvent>()},
      {"EventRecurrence", readers_of<EventRecurrence>()},
      {"RecurrenceEnd", readers_of<RecurrenceEnd>()},
      {"RecurrenceException", readers_of<RecurrenceException>()},
      {"EventReminders", readers_of<EventReminders>()},
      {"EventStyle", readers_of<EventStyle>()},
      {"EventOrigin", readers_of<EventOrigin>()},
      {"GoogleEventLink", readers_of<GoogleEventLink>()},
      {"SyncConflict", readers_of<SyncConflict>()},
      {"AppSettings", readers_of<AppSettings>()},
      {"NotificationSettings", readers_of<NotificationSettings>()},
      {"CustomNotificationSound", readers_of<CustomNotificationSound>()},
      {"WindowDisplayMode", readers_of<WindowDisplayMode>()},
      {"GoogleIntegrationSettings", readers_of<GoogleIntegrationSettings>()},
      {"GoogleOAuthClient", readers_of<GoogleOAuthClient>()},
      {"GoogleAccount", readers_of<GoogleAccount>()},
  };
  return readers;
}

struct Case {
  // Must be one of the names in all_readers().
  std::string record;
  std::string input;
  // The compact output, or "error: " followed by a part of the description.
  std::string expected;
};

// The eleven required keys of an event, to which a case adds its own.
const std::string kEventKeys =
    R"("id":"e1","title":"会議","date":"2025-04-01","allDay":false,"startTime":"09:00",)"
    R"("endTime":"10:00","location":"","notes":"","style":{"color":"#78a88f"},)"
    R"("createdAt":"2025-03-01T00:00:00.000Z","updatedAt":"2025-03-02T00:00:00.000Z")";
// The extra members have to begin with a comma, or be left out altogether with "".
std::string event(const std::string& extra) { return "{" + kEventKeys + extra + "}"; }

// What the required keys alone read as, written back with every default.
const std::string kEventDefaults =
    R"({"id":"e1","title":"会議","date":"2025-04-01","endDate":"","annual":false,"recurrence":null,)"
    R"("recurrenceException":null,"allDay":false,"startTime":"09:00","endTime":"10:00","location":"",)"
    R"("notes":"","reminders":{"useGoogleDefault":true,"popupMinutes":[],"emailMinutes":[]},)"
    R"("style":{"color":"#78a88f"},"origin":{"kind":"local"},"syncTargets":[],"googleLinks":[],)"
    R"("syncConflict":null,"createdAt":"2025-03-01T00:00:00.000Z","updatedAt":"2025-03-02T00:00:00.000Z"})";

// The event as an array: its twenty fields by position, in the order they are written. The closing
// bracket is left off so that a row can close it, or add a twenty-first element that must be
// refused. Cutting at the last comma drops "updatedAt" and leaves 19. The length in a failure is
// the position of the first field that could not be left out, not always the number of elements:
// after five elements, "recurrence" and "recurrenceException" at positions 5 and 6 may be absent,
// so "allDay" at 7 is reported.
const std::string kEventArray =
    R"(["e1","会議","2025-04-01","",false,null,null,false,"09:00","10:00","","",)"
    R"({},{"color":"#78a88f"},{"kind":"local"},[],[],null,"2025-03-01T00:00:00.000Z","2025-03-02T00:00:00.000Z")";

// Also the result when a "date" is given that this variant does not use. In array form the tag
// comes first and is not counted in the length, so a "never" with one element too many reports
// length 1. The tag of a RecurrenceEnd may be a number as well: 2 means "count", 3 is out of range
// and gives an invalid value, and -1 gives an invalid type. The tags of EventRecurrence and
// EventOrigin do not allow this when read by themselves.
const std::string kNever = R"({"type":"never"})";
// Keys are written in a fixed order with the tag first, wherever it stood in the input, and keys
// of the other variant are dropped. The reader checks types and widths but not meaning: an
// interval of 0, week days 7 and 255, the frequency "hourly" and the monthly mode "odd" are all
// kept. An interval has to fit a u32 and a week day a u8, so 4294967296 and 256 are refused, and
// 2.0 and 1e2 are refused as floating point.
const std::string kSimpleWritten =
    R"({"kind":"simple","frequency":"weekly","interval":2,"weekDays":[],"monthlyMode":"day-of-month","end":{"type":"never"},"excludedDates":[]})";
// The time zone is filled in only when its key is missing. One given as "" is kept, and null is
// refused.
const std::string kGoogleDefault =
    R"({"kind":"google","lines":[],"timeZone":"Asia/Tokyo","excludedDates":[]})";
// A weekly rule without an interval, so each row has to supply one in the fields it adds,
// beginning with a comma. As an array, a rule with only the tag, a frequency and an interval
// reports length 3: counted after the tag, the week days at position 2 may be missing, but the
// monthly mode at position 3 may not.
std::string simple(const std::string& fields) {
  return R"({"kind":"simple","frequency":"weekly","monthlyMode":"day-of-month","end":{"type":"never"})" +
         fields + "}";
}

// Only the account, calendar and event ids are required. The three texts after them default to "",
// and null is refused for them, while the last two fields default to null and accept it. An array
// may therefore stop anywhere from three to eight elements: two leave out the event id, and nine
// are one too many.
const std::string kLinkDefaults =
    R"({"accountId":"a","calendarId":"c","eventId":"g","etag":"","googleUpdatedAt":"","localUpdatedAt":"","recurringEventId":null,"originalStart":null})";
// Only the theme is required. A missing "notifications" takes the whole default, but once the
// object is present it must have its own "soundId" and "volume": {"soundId":"s"} fails on the
// volume and does not borrow 35. The sound duration and the custom sound may still be missing from
// it. Null does not stand for a missing object here. The percentage and the volume are held to the
// u8 range only, so 0 and 255 are kept.
const std::string kSettingsDefaults =
    R"({"theme":"night","sidebarCollapsed":false,"uiScalePercent":100,"windowDisplayMode":"taskbar",)"
    R"("notifications":{"soundId":"gentle-chimes","volume":35,"soundDurationSeconds":12,"customSound":null},)"
    R"("google":{"enabled":false,"client":null,"accounts":[],"defaultSyncTargets":[]}})";
// The id and the email are required, and "syncEnabled" is the one flag that defaults to true. The
// text is used by itself and also inside the expected output of GoogleIntegrationSettings, so a
// change to an account's defaults has to be made here only.
const std::string kAccountDefaults =
    R"({"id":"u1","email":"a@example.com","displayName":"","calendarId":"","calendarName":"","syncEnabled":true,)"
    R"("syncToken":"","connectedAt":"","lastSyncAt":"","lastError":"","needsReauth":false})";

// Rows do not depend on each other, so new ones may go anywhere. A key that is missing and a key
// that is null are different things: the first takes the default if the field has one, the second
// is accepted only by fields that can hold null, such as "recurrence", "client" or "customSound".
// Missing fields are reported in the order of the record, so {} names "id" for an event. Key names
// are case-sensitive, which makes "Title" an unknown key that is ignored, and the event then lacks
// its "title".
std::vector<Case> cases() {
  // WindowDisplayMode is either a string or an object with exactly one key whose value is null, so
  // {"tray":null} reads as "tray". No keys or two keys are refused as a map, and {"tray":1} is
  // refused for its value. Unknown variants are quoted in the failure with control characters
  // escaped, so a line feed appears as a backslash and an n, and are cut after 60 bytes: a tag of
  // 70 letters shows 60 and three dots.
  return {
      // The event: required keys, defaults, null only where allowed.
      {"CalendarEvent", event(""), kEventDefaults},
      {"CalendarEvent", "{}", "error: missing field `id`"},
      {"CalendarEvent", R"({"id":"e","date":"d","allDay":true})", "error: missing field `title`"},
      {"CalendarEvent", event(R"(,"endDate":null)"),
       "error: invalid type: null, expected a string"},
      {"CalendarEvent", event(R"(,"reminders":null)"),
       "error: invalid type: null, expected EventReminders"},
      {"CalendarEvent", event(R"(,"origin":null)"),
       "error: invalid type: null, expected EventOrigin"},
      {"CalendarEvent", event(R"(,"syncTargets":null)"),
       "error: invalid type: null, expected a sequence"},
      {"CalendarEvent", event(R"(,"googleLinks":null)"),
       "error: invalid type: null, expected a sequence"},
      {"CalendarEvent",
       event(R"(,"recurrence":null,"recurrenceException":null,"syncConflict":null)"),
       kEventDefaults},
      {"CalendarEvent", event(R"(,"annual":1)"),
       "error: invalid type: integer `1`, expected a boolean"},
      {"CalendarEvent",
       R"({"allDay":"true",)" + kEventKeys.substr(kEventKeys.find("\"startTime")) + "}",
       "error: invalid type: string \"true\", expected a boolean"},
      {"CalendarEvent", event(R"(,"Title":"x","future":{"a":[1,{"b":null}]})"), kEventDefaults},
      {"CalendarEvent", R"({"Title":"x","id":"e"})", "error: missing field `title`"},
      {"CalendarEvent",
       R"({"id":"e","title":"","date":"2025-02-30","allDay":false,"startTime":"9:00","endTime":"","location":"","notes":"","style":{"color":""},"createdAt":"","updatedAt":""})",
       R"({"id":"e","title":"","date":"2025-02-30","endDate":"","annual":false,"recurrence":null,"recurrenceException":null,"allDay":false,"startTime":"9:00","endTime":"","location":"","notes":"","reminders":{"useGoogleDefault":true,"popupMinutes":[],"emailMinutes":[]},"style":{"color":""},"origin":{"kind":"local"},"syncTargets":[],"googleLinks":[],"syncConflict":null,"createdAt":"","updatedAt":""})"},
      {"CalendarEvent", kEventArray + "]", kEventDefaults},
      {"CalendarEvent", kEventArray.substr(0, kEventArray.rfind(',')) + "]",
       "error: invalid length 19"},
      {"CalendarEvent", kEventArray + R"(,"x"])", "error: "},
      {"CalendarEvent", R"(["e1","t","d","",false])", "error: invalid length 7"},
      {"CalendarEvent", R"("e1")", "error: invalid type: string \"e1\", expected CalendarEvent"},

      // Recurrence: tag anywhere, defaults, widths.
      {"EventRecurrence", simple(R"(,"interval":2)"), kSimpleWritten},
      {"EventRecurrence",
       R"({"frequency":"weekly","interval":2,"monthlyMode":"day-of-month","end":{"type":"never"},"lines":["x"],"timeZone":"UTC","kind":"simple"})",
       kSimpleWritten},
      {"EventRecurrence", R"({"kind":"google"})", kGoogleDefault},
      {"EventRecurrence", R"(["google"])", kGoogleDefault},
      {"EventRecurrence", R"({"kind":"google","timeZone":""})",
       R"({"kind":"google","lines":[],"timeZone":"","excludedDates":[]})"},
      {"EventRecurrence", R"({"kind":"google","timeZone":null})",
       "error: invalid type: null, expected a string"},
      {"EventRecurrence", "{}", "error: missing field `kind`"},
      {"EventRecurrence", R"({"kind":"Simple"})",
       "error: unknown variant `Simple`, expected one of `simple`, `google`"},
      {"EventRecurrence", R"({"kind":0})", "error: invalid type: integer `0`"},
      {"EventRecurrence", simple(R"(,"interval":0)"),
       R"({"kind":"simple","frequency":"weekly","interval":0,"weekDays":[],"monthlyMode":"day-of-month","end":{"type":"never"},"excludedDates":[]})"},
      {"EventRecurrence", simple(R"(,"interval":4294967295)"),
       R"({"kind":"simple","frequency":"weekly","interval":4294967295,"weekDays":[],"monthlyMode":"day-of-month","end":{"type":"never"},"excludedDates":[]})"},
      {"EventRecurrence", simple(R"(,"interval":-1)"),
       "error: invalid value: integer `-1`, expected u32"},
      {"EventRecurrence", simple(R"(,"interval":4294967296)"),
       "error: invalid value: integer `4294967296`"},
      {"EventRecurrence", simple(R"(,"interval":2.0)"), "error: invalid type: floating point"},
      {"EventRecurrence", simple(R"(,"interval":1e2)"), "error: invalid type: floating point"},
      {"EventRecurrence", simple(R"(,"interval":"2")"),
       "error: invalid type: string \"2\", expected u32"},
      {"EventRecurrence", simple(R"(,"interval":1,"weekDays":[7,255])"),
       R"({"kind":"simple","frequency":"weekly","interval":1,"weekDays":[7,255],"monthlyMode":"day-of-month","end":{"type":"never"},"excludedDates":[]})"},
      {"EventRecurrence", simple(R"(,"interval":1,"weekDays":[256])"),
       "error: invalid value: integer `256`, expected u8"},
      {"EventRecurrence", simple(R"(,"interval":1,"weekDays":null)"),
       "error: invalid type: null, expected a sequence"},
      {"EventRecurrence",
       R"({"kind":"simple","frequency":"hourly","interval":1,"monthlyMode":"odd","end":{"type":"until","date":"2026-01-01"}})",
       R"({"kind":"simple","frequency":"hourly","interval":1,"weekDays":[],"monthlyMode":"odd","end":{"type":"until","date":"2026-01-01"},"excludedDates":[]})"},
      {"EventRecurrence", R"(["simple","daily",1,[],"day-of-month",["never"]])",
       R"({"kind":"simple","frequency":"daily","interval":1,"weekDays":[],"monthlyMode":"day-of-month","end":{"type":"never"},"excludedDates":[]})"},
      {"EventRecurrence", R"(["simple","daily",1])", "error: invalid length 3"},
      {"EventRecurrence", "[]", "error: missing field `kind`"},
      {"RecurrenceEnd", R"({"type":"never","date":"2025-01-01"})", kNever},
      {"RecurrenceEnd", R"(["never"])", kNever},
      {"RecurrenceEnd", R"(["never","2025-01-01"])", "error: invalid length 1"},
      {"RecurrenceEnd", R"({"count":3,"type":2})", R"({"type":"count","count":3})"},
      {"RecurrenceEnd", R"({"type":3,"count":3})", "error: invalid value: integer `3`"},
      {"RecurrenceEnd", R"({"type":-1})", "error: invalid type: integer `-1`"},
      {"RecurrenceEnd", "null", "error: invalid type: null, expected RecurrenceEnd"},
      {"RecurrenceEnd", R"({"type":"until"})", "error: missing field `date`"},
      {"RecurrenceException", R"({"masterId":"m"})", "error: missing field `originalDate`"},
      {"RecurrenceException", R"({"originalDate":"d","masterId":"m","x":1})",
       R"({"masterId":"m","originalDate":"d"})"},
      {"RecurrenceException", R"(["m","d"])", R"({"masterId":"m","originalDate":"d"})"},

      // Reminders, style, origin.
      {"EventReminders", "{}", R"({"useGoogleDefault":true,"popupMinutes":[],"emailMinutes":[]})"},
      {"EventReminders", "[]", R"({"useGoogleDefault":true,"popupMinutes":[],"emailMinutes":[]})"},
      {"EventReminders", "[false]",
       R"({"useGoogleDefault":false,"popupMinutes":[],"emailMinutes":[]})"},
      {"EventReminders", R"({"popupMinutes":[40321,0]})",
       R"({"useGoogleDefault":true,"popupMinutes":[40321,0],"emailMinutes":[]})"},
      {"EventReminders", R"({"popupMinutes":[10.0]})",
       "error: invalid type: floating point `10.0`, expected u32"},
      {"EventReminders", R"({"emailMinutes":[-5]})",
       "error: invalid value: integer `-5`, expected u32"},
      {"EventReminders", R"({"useGoogleDefault":null})",
       "error: invalid type: null, expected a boolean"},
      {"EventReminders", R"([true,[],[],1])", "error: invalid length 4"},
      {"EventStyle", R"({"color":""})", R"({"color":""})"},
      {"EventStyle", R"({"color":null})", "error: invalid type: null, expected a string"},
      {"EventStyle", "[]", "error: invalid length 0"},
      {"EventStyle", R"(["#fff","x"])", "error: invalid length 2"},
      {"EventOrigin", R"({"kind":"Local"})",
       "error: unknown variant `Local`, expected one of `local`, `google`"},
      // A tag text is quoted escaped and cut, and the place still follows it.
      {"AppSettings", R"({"theme":"t","windowDisplayMode":"x\u001fy\n"})",
       "error: unknown variant `x\\u001fy\\n`, expected one of `taskbar`, `tray`, `both` at "
       "windowDisplayMode"},
      {"EventOrigin", R"({"kind":")" + std::string(70, 'x') + R"("})",
       "error: unknown variant `" + std::string(60, 'x') + "...`, expected one of `local`"},
      {"EventOrigin", R"({"accountId":"u1","kind":"google"})",
       R"({"kind":"google","accountId":"u1"})"},
      {"EventOrigin", R"({"kind":"google"})", "error: missing field `accountId`"},
      {"EventOrigin", R"({"kind":"google","accountId":""})", R"({"kind":"google","accountId":""})"},
      {"EventOrigin", R"({"kind":"local","accountId":"u1"})", R"({"kind":"local"})"},
      {"EventOrigin", R"(["google","u1"])", R"({"kind":"google","accountId":"u1"})"},
      {"EventOrigin", R"(["local","u1"])", "error: invalid length 1"},
      {"EventOrigin", "[]", "error: missing field `kind`"},
      {"EventOrigin", R"({"kind":1,"accountId":"u1"})", "error: invalid type: integer `1`"},
      {"EventOrigin", R"("local")", "error: invalid type: string \"local\", expected EventOrigin"},

      // Google links and conflicts.
      {"GoogleEventLink", R"({"eventId":"g","accountId":"a","calendarId":"c"})", kLinkDefaults},
      {"GoogleEventLink", R"({"accountId":"a"})", "error: missing field `calendarId`"},
      {"GoogleEventLink", R"({"accountId":"a","calendarId":"c","eventId":"g","etag":null})",
       "error: invalid type: null, expected a string"},
      {"GoogleEventLink",
       R"({"accountId":"a","calendarId":"c","eventId":"g","recurringEventId":null})",
       kLinkDefaults},
      {"GoogleEventLink", R"({"accountId":"a","calendarId":"c","eventId":"g","originalStart":5})",
       "error: invalid type: integer `5`, expected a string"},
      {"GoogleEventLink", R"(["a","c","g"])", kLinkDefaults},
      {"GoogleEventLink", R"(["a","c","g","","",""])", kLinkDefaults},
      {"GoogleEventLink", R"(["a","c","g","","","",null,"2025-01-01"])",
       R"({"accountId":"a","calendarId":"c","eventId":"g","etag":"","googleUpdatedAt":"","localUpdatedAt":"","recurringEventId":null,"originalStart":"2025-01-01"})"},
      {"GoogleEventLink", R"(["a","c","g",null])", "error: invalid type: null, expected a string"},
      {"GoogleEventLink", R"(["a","c"])", "error: invalid length 2"},
      {"GoogleEventLink", R"(["a","c","g","","","",null,null,"x"])", "error: invalid length 9"},
      {"GoogleEventLink", R"({"accountId":"","calendarId":"","eventId":""})",
       R"({"accountId":"","calendarId":"","eventId":"","etag":"","googleUpdatedAt":"","localUpdatedAt":"","recurringEventId":null,"originalStart":null})"},
      {"SyncConflict", R"({"accountId":"a","detectedAt":"t","reason":"r"})",
       "error: missing field `message`"},
      {"SyncConflict", R"({"accountId":"a","reason":"r"})", "error: missing field `detectedAt`"},
      {"SyncConflict", R"(["a","t","both-edited","同期の衝突\t"])",
       R"({"accountId":"a","detectedAt":"t","reason":"both-edited","message":"同期の衝突\t"})"},
      {"SyncConflict", R"(["a","t","r"])", "error: invalid length 3"},
      {"SyncConflict", R"(["a","t","r","m","x"])", "error: invalid length 5"},

      // Settings.
      {"AppSettings", R"({"theme":"night"})", kSettingsDefaults},
      {"AppSettings",
       R"({"theme":"night","notifications":{"soundId":"gentle-chimes","volume":35},"later":[1]})",
       kSettingsDefaults},
      {"AppSettings", R"({"theme":"night","notifications":{"soundId":"s"}})",
       "error: missing field `volume`"},
      {"AppSettings", R"({"theme":"night","notifications":{}})", "error: missing field `soundId`"},
      {"AppSettings", R"({"theme":"night","notifications":null})",
       "error: invalid type: null, expected NotificationSettings"},
      {"AppSettings", R"({"theme":"night","google":null})",
       "error: invalid type: null, expected GoogleIntegrationSettings"},
      {"AppSettings", R"({"theme":null})", "error: invalid type: null, expected a string"},
      {"AppSettings", R"({"theme":"t","sidebarCollapsed":null})",
       "error: invalid type: null, expected a boolean"},
      {"AppSettings", R"({"theme":"t","uiScalePercent":256})",
       "error: invalid value: integer `256`, expected u8"},
      {"AppSettings", R"({"theme":"t","uiScalePercent":-5})",
       "error: invalid value: integer `-5`, expected u8"},
      {"AppSettings", R"({"theme":"t","uiScalePercent":100.0})",
       "error: invalid type: floating point `100.0`"},
      {"AppSettings", R"(["night",true])",
       R"({"theme":"night","sidebarCollapsed":true,"uiScalePercent":100,"windowDisplayMode":"taskbar","notifications":{"soundId":"gentle-chimes","volume":35,"soundDurationSeconds":12,"customSound":null},"google":{"enabled":false,"client":null,"accounts":[],"defaultSyncTargets":[]}})"},
      {"AppSettings", "[]", "error: invalid length 0, expected AppSettings with 6 elements"},
      {"AppSettings", R"(["t",false,100,"tray",["s",1],[],1])", "error: invalid length 7"},
      {"AppSettings",
       R"(["t",false,0,{"both":null},["s",255,3,["n","custom.mid","audio/midi","midi"]],[true]])",
       R"({"theme":"t","sidebarCollapsed":false,"uiScalePercent":0,"windowDisplayMode":"both","notifications":{"soundId":"s","volume":255,"soundDurationSeconds":3,"customSound":{"displayName":"n","storedFileName":"custom.mid","mimeType":"audio/midi","kind":"midi"}},"google":{"enabled":true,"client":null,"accounts":[],"defaultSyncTargets":[]}})"},
      {"NotificationSettings", R"({"soundId":"s","volume":1,"customSound":null})",
       R"({"soundId":"s","volume":1,"soundDurationSeconds":12,"customSound":null})"},
      {"CustomNotificationSound", R"({"displayName":"a","storedFileName":"b","mimeType":"c"})",
       "error: missing field `kind`"},
      {"CustomNotificationSound",
       R"({"displayName":"a","storedFileName":"b","mimeType":"c","kind":"other"})",
       R"({"displayName":"a","storedFileName":"b","mimeType":"c","kind":"other"})"},
      {"WindowDisplayMode", R"("tray")", R"("tray")"},
      {"WindowDisplayMode", R"({"tray":null})", R"("tray")"},
      {"WindowDisplayMode", R"("Tray")",
       "error: unknown variant `Tray`, expected one of `taskbar`, `tray`, `both`"},
      {"WindowDisplayMode", R"({"sidebar":null})", "error: unknown variant `sidebar`"},
      {"WindowDisplayMode", R"({"tray":1})", "error: invalid type: integer `1`"},
      {"WindowDisplayMode", "{}", "error: invalid type: map"},
      {"WindowDisplayMode", R"({"tray":null,"both":null})", "error: invalid type: map"},
      {"WindowDisplayMode", "null", "error: invalid type: null"},
      {"WindowDisplayMode", R"(["tray"])", "error: invalid type: sequence"},

      // Google records.
      {"GoogleIntegrationSettings", R"({"enabled":true})",
       R"({"enabled":true,"client":null,"accounts":[],"defaultSyncTargets":[]})"},
      {"GoogleIntegrationSettings", R"({"client":null})",
       R"({"enabled":false,"client":null,"accounts":[],"defaultSyncTargets":[]})"},
      {"GoogleIntegrationSettings", "[]",
       R"({"enabled":false,"client":null,"accounts":[],"defaultSyncTargets":[]})"},
      {"GoogleIntegrationSettings", "[true]",
       R"({"enabled":true,"client":null,"accounts":[],"defaultSyncTargets":[]})"},
      {"GoogleIntegrationSettings", R"([true,null,[],[],1])", "error: invalid length 5"},
      {"GoogleIntegrationSettings", R"({"accounts":[{"id":"u1","email":"a@example.com"}]})",
       R"({"enabled":false,"client":null,"accounts":[)" + kAccountDefaults +
           R"(],"defaultSyncTargets":[]})"},
      {"GoogleIntegrationSettings", R"({"defaultSyncTargets":[1]})",
       "error: invalid type: integer `1`, expected a string"},
      {"GoogleAccount", R"({"email":"a@example.com","id":"u1","extra":{}})", kAccountDefaults},
      {"GoogleAccount", R"(["u1","a@example.com"])", kAccountDefaults},
      {"GoogleAccount", R"(["u1"])",
       "error: invalid length 1, expected GoogleAccount with 11 elements"},
      {"GoogleAccount", R"({"id":"u1","email":"e","lastSyncAt":null})",
       "error: invalid type: null, expected a string"},
      {"GoogleAccount", R"({})", "error: missing field `id`"},
      {"GoogleOAuthClient", R"(["id"])", R"({"clientId":"id","clientSecret":"","projectId":""})"},
      {"GoogleOAuthClient", R"({"clientId":""})",
       R"({"clientId":"","clientSecret":"","projectId":""})"},
      {"GoogleOAuthClient", R"({"clientSecret":"s"})", "error: missing field `clientId`"},
      {"GoogleOAuthClient", R"(["a","b","c","d"])", "error: invalid length 4"},
  };
}

// Runs each row through both readers. Agreement between them is checked as well as agreement with
// the table, because data may reach the records by either way.
TEST(RecordRules, TextAndParsedValueReadersAgreeWithTheTable) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.record + " " + c.input);
    const Readers& readers = all_readers().at(c.record);
    std::string text = readers.text(c.input);
    std::string value = readers.value(c.input);
    // The table may give only the beginning of a failure, which keeps rows short where the rest,
    // such as the list of variants or the expected length, is not their point.
    if (c.expected.starts_with("error: ")) {
      EXPECT_TRUE(text.starts_with(c.expected)) << text;
      // A parsed number no longer knows how it was written (1e2 is 100.0).
      if (text.find("floating point") == std::string::npos) {
        // Compared in full and not just by the table's prefix, so the two readers have to agree on
        // the place and on the words the row leaves out as well.
        EXPECT_EQ(value, text);
      } else {
        // An interval of 1e2 may be quoted as written by one reader and as 100.0 by the other.
        // Rows that quote such a number therefore use one that looks the same in both, such as
        // 10.0.
        EXPECT_TRUE(value.starts_with(c.expected)) << value;
      }
    } else {
      // Successful output has to match completely, which also fixes the key order and the
      // defaults.
      EXPECT_EQ(text, c.expected);
      EXPECT_EQ(value, c.expected);
    }
  }
}

// Only text can repeat a key; the parsed-value reader never sees it.
TEST(RecordRules, RepeatedKeyInTextIsRefusedNamingIt) {
  // The key is the name the failure has to give, which is the repeated one and not the record's.
  struct Repeat {
    std::string record, input, key;
  };
  // A repeat is refused whatever its values are: the same id twice, or a null client followed by a
  // real one. The rows cover a plain record, the tag of a variant, a field inside a variant and
  // the document itself, since each of these has to notice repeats by its own reading.
  const std::vector<Repeat> repeats = {
      {"CalendarEvent", event(R"(,"id":"e1")"), "id"},
      {"EventRecurrence", R"({"kind":"google","kind":"google"})", "kind"},
      {"EventRecurrence", simple(R"(,"interval":1,"interval":1)"), "interval"},
      {"GoogleIntegrationSettings", R"({"client":null,"client":{"clientId":"x"}})", "client"},
      {"GoogleAccount", R"({"id":"u","email":"e","needsReauth":true,"needsReauth":true})",
       "needsReauth"},
      {"AppData", R"({"version":5,"events":[],"events":[],"settings":{"theme":"t"}})", "events"},
  };
  for (const Repeat& r : repeats) {
    SCOPED_TRACE(r.input);
    // Compared in full: the repeated key stands at the top level of the input, so no place follows
    // its name.
    EXPECT_EQ(all_readers().at(r.record).text(r.input), "error: duplicate field `" + r.key + "`");
  }
  // An unknown key may repeat: it is no field.
  EXPECT_EQ(from_text<EventStyle>(R"({"color":"x","a":1,"a":2})"), R"({"color":"x"})");
}

TEST(RecordRules, UnknownKeysMustStillBeWellFormedJson) {
  // Each text is added to an otherwise complete event, so the only thing wrong is inside the value
  // of an unknown key: an array closed by a brace, a literal cut short, a missing colon, and a
  // number with a leading zero. Skipping a value must still check its syntax, or a damaged file
  // could be read as a good one.
  for (std::string bad :
       {R"(,"future":[1,})", R"(,"future":tru)", R"(,"future":{"a" 1})", R"(,"future":01)"}) {
    SCOPED_TRACE(bad);
    std::string result = from_text<CalendarEvent>(event(bad));
    // Either wording is accepted, because the row is about the text being refused as JSON and not
    // about which step notices it. A failure about a type or a missing field would not pass.
    EXPECT_TRUE(result.starts_with("error: syntax error") ||
                result.starts_with("error: parse error"))
        << result;
  }
}

}  // namespace
}  // namespace vellarin
