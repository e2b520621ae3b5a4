/*
 * Maps the calendar records to and from JSON. The Schema tables list a record's name and fields,
 * the UnionSchema tables a tag and the names of its variants, and the generic codec works from
 * them; WindowDisplayMode and tombstones, whose shapes fit no table, have codecs written by hand.
 * The public templates at the end pick a codec by type: readers fill a fresh value and report a
 * failure with its place, writers append to the caller's string. Text is decoded by frames while
 * it is parsed, whereas parsed trees and buffered content go through the read functions.
 */
#include "records/record_io.h"

#include "records/codec.h"

namespace vellarin::record_codec {

// Shorthand for the tables below. The order of fields in a tuple matters: it gives the order of
// written keys and the position of values in a record's array form, so moving a field changes
// both.
#define F(R, name, required) VELLARIN_FIELD(R, name, required)
// True marks a key the object form must contain, so turning a defaulted field into a required one
// makes data saved without it unreadable.
constexpr bool kRequired = true;
constexpr bool kDefaulted = false;

template <>
struct Schema<RecurrenceNever> {
  static constexpr std::string_view name = "RecurrenceEnd::Never";
  static constexpr std::tuple<> fields{};
};
template <>
struct Schema<RecurrenceUntil> {
  static constexpr std::string_view name = "RecurrenceEnd::Until";
  static constexpr auto fields = std::make_tuple(F(RecurrenceUntil, date, kRequired));
};
template <>
struct Schema<RecurrenceCount> {
  static constexpr std::string_view name = "RecurrenceEnd::Count";
  static constexpr auto fields = std::make_tuple(F(RecurrenceCount, count, kRequired));
};
// The names follow the order of the variants, because buffered content may give a tag as a
// position: 0 is never, 1 until and 2 count. A name inserted in the middle would shift the meaning
// of the later numbers.
template <>
struct UnionSchema<RecurrenceEnd> {
  static constexpr std::string_view name = "RecurrenceEnd";
  static constexpr std::string_view tag = "type";
  static constexpr std::array<std::string_view, 3> names{"never", "until", "count"};
  static constexpr bool always_numeric = true;
};

template <>
struct Schema<SimpleRecurrence> {
  static constexpr std::string_view name = "EventRecurrence::Simple";
  static constexpr auto fields = std::make_tuple(
      F(SimpleRecurrence, frequency, kRequired), F(SimpleRecurrence, interval, kRequired),
      F(SimpleRecurrence, weekDays, kDefaulted), F(SimpleRecurrence, monthlyMode, kRequired),
      F(SimpleRecurrence, end, kRequired), F(SimpleRecurrence, excludedDates, kDefaulted));
};
template <>
struct Schema<GoogleRecurrence> {
  static constexpr std::string_view name = "EventRecurrence::Google";
  static constexpr auto fields = std::make_tuple(F(GoogleRecurrence, lines, kDefaulted),
                                                 F(GoogleRecurrence, timeZone, kDefaulted),
                                                 F(GoogleRecurrence, excludedDates, kDefaulted));
};
// The tag key is "kind" here but "type" in RecurrenceEnd; both belong to the data format. By
// position, 0 is simple and 1 is google.
template <>
struct UnionSchema<EventRecurrence> {
  static constexpr std::string_view name = "EventRecurrence";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::string_view, 2> names{"simple", "google"};
  static constexpr bool always_numeric = false;
};

template <>
struct Schema<RecurrenceException> {
  static constexpr std::string_view name = "RecurrenceException";
  static constexpr auto fields = std::make_tuple(F(RecurrenceException, masterId, kRequired),
                                                 F(RecurrenceException, originalDate, kRequired));
};

template <>
struct Schema<EventReminders> {
  static constexpr std::string_view name = "EventReminders";
  static constexpr auto fields = std::make_tuple(F(EventReminders, useGoogleDefault, kDefaulted),
                                                 F(EventReminders, popupMinutes, kDefaulted),
                                                 F(EventReminders, emailMinutes, kDefaulted));
};

template <>
struct Schema<EventStyle> {
  static constexpr std::string_view name = "EventStyle";
  static constexpr auto fields = std::make_tuple(F(EventStyle, color, kRequired));
};

template <>
struct Schema<LocalOrigin> {
  static constexpr std::string_view name = "EventOrigin::Local";
  static constexpr std::tuple<> fields{};
};
template <>
struct Schema<GoogleOrigin> {
  static constexpr std::string_view name = "EventOrigin::Google";
  static constexpr auto fields = std::make_tuple(F(GoogleOrigin, accountId, kRequired));
};
template <>
struct UnionSchema<EventOrigin> {
  static constexpr std::string_view name = "EventOrigin";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::string_view, 2> names{"local", "google"};
  static constexpr bool always_numeric = false;
};

// The three identifiers must be present; the etag, both update times and the two recurrence fields
// may be missing.
template <>
struct Schema<GoogleEventLink> {
  static constexpr std::string_view name = "GoogleEventLink";
  static constexpr auto fields = std::make_tuple(
      F(GoogleEventLink, accountId, kRequired), F(GoogleEventLink, calendarId, kRequired),
      F(GoogleEventLink, eventId, kRequired), F(GoogleEventLink, etag, kDefaulted),
      F(GoogleEventLink, googleUpdatedAt, kDefaulted),
      F(GoogleEventLink, localUpdatedAt, kDefaulted),
      F(GoogleEventLink, recurringEventId, kDefaulted),
      F(GoogleEventLink, originalStart, kDefaulted));
};

template <>
struct Schema<SyncConflict> {
  static constexpr std::string_view name = "SyncConflict";
  static constexpr auto fields =
      std::make_tuple(F(SyncConflict, accountId, kRequired), F(SyncConflict, detectedAt, kRequired),
                      F(SyncConflict, reason, kRequired), F(SyncConflict, message, kRequired));
};

// Tombstones reuse this table: their streaming reader asks field_index which keys belong to the
// event, so a field added here is picked up there too. No field may be called deletedAt, since the
// tombstone claims that key before it consults the table.
template <>
struct Schema<CalendarEvent> {
  static constexpr std::string_view name = "CalendarEvent";
  static constexpr auto fields = std::make_tuple(
      F(CalendarEvent, id, kRequired), F(CalendarEvent, title, kRequired),
      F(CalendarEvent, date, kRequired), F(CalendarEvent, endDate, kDefaulted),
      F(CalendarEvent, annual, kDefaulted), F(CalendarEvent, recurrence, kDefaulted),
      F(CalendarEvent, recurrenceException, kDefaulted), F(CalendarEvent, allDay, kRequired),
      F(CalendarEvent, startTime, kRequired), F(CalendarEvent, endTime, kRequired),
      F(CalendarEvent, location, kRequired), F(CalendarEvent, notes, kRequired),
      F(CalendarEvent, reminders, kDefaulted), F(CalendarEvent, style, kRequired),
      F(CalendarEvent, origin, kDefaulted), F(CalendarEvent, syncTargets, kDefaulted),
      F(CalendarEvent, googleLinks, kDefaulted), F(CalendarEvent, syncConflict, kDefaulted),
      F(CalendarEvent, createdAt, kRequired), F(CalendarEvent, updatedAt, kRequired));
};

template <>
struct Schema<CustomNotificationSound> {
  static constexpr std::string_view name = "CustomNotificationSound";
  static constexpr auto fields = std::make_tuple(
      F(CustomNotificationSound, displayName, kRequired),
      F(CustomNotificationSound, storedFileName, kRequired),
      F(CustomNotificationSound, mimeType, kRequired), F(CustomNotificationSound, kind, kRequired));
};

template <>
struct Schema<NotificationSettings> {
  static constexpr std::string_view name = "NotificationSettings";
  static constexpr auto fields = std::make_tuple(
      F(NotificationSettings, soundId, kRequired), F(NotificationSettings, volume, kRequired),
      F(NotificationSettings, soundDurationSeconds, kDefaulted),
      F(NotificationSettings, customSound, kDefaulted));
};

template <>
struct Schema<GoogleOAuthClient> {
  static constexpr std::string_view name = "GoogleOAuthClient";
  static constexpr auto fields = std::make_tuple(F(GoogleOAuthClient, clientId, kRequired),
                                                 F(GoogleOAuthClient, clientSecret, kDefaulted),
                                                 F(GoogleOAuthClient, projectId, kDefaulted));
};

template <>
struct Schema<GoogleAccount> {
  static constexpr std::string_view name = "GoogleAccount";
  static constexpr auto fields = std::make_tuple(
      F(GoogleAccount, id, kRequired), F(GoogleAccount, email, kRequired),
      F(GoogleAccount, displayName, kDefaulted), F(GoogleAccount, calendarId, kDefaulted),
      F(GoogleAccount, calendarName, kDefaulted), F(GoogleAccount, syncEnabled, kDefaulted),
      F(GoogleAccount, syncToken, kDefaulted), F(GoogleAccount, connectedAt, kDefaulted),
      F(GoogleAccount, lastSyncAt, kDefaulted), F(GoogleAccount, lastError, kDefaulted),
      F(GoogleAccount, needsReauth, kDefaulted));
};

template <>
struct Schema<GoogleIntegrationSettings> {
  static constexpr std::string_view name = "GoogleIntegrationSettings";
  static constexpr auto fields =
      std::make_tuple(F(GoogleIntegrationSettings, enabled, kDefaulted),
                      F(GoogleIntegrationSettings, client, kDefaulted),
                      F(GoogleIntegrationSettings, accounts, kDefaulted),
                      F(GoogleIntegrationSettings, defaultSyncTargets, kDefaulted));
};

template <>
struct Schema<AppSettings> {
  static constexpr std::string_view name = "AppSettings";
  static constexpr auto fields = std::make_tuple(
      F(AppSettings, theme, kRequired), F(AppSettings, sidebarCollapsed, kDefaulted),
      F(AppSettings, uiScalePercent, kDefaulted), F(AppSettings, windowDisplayMode, kDefaulted),
      F(AppSettings, notifications, kDefaulted), F(AppSettings, google, kDefaulted));
};

// Data without deletedEvents is accepted, but version, events and settings must be given, even if
// events is an empty list.
template <>
struct Schema<AppData> {
  static constexpr std::string_view name = "AppData";
  static constexpr auto fields =
      std::make_tuple(F(AppData, version, kRequired), F(AppData, events, kRequired),
                      F(AppData, deletedEvents, kDefaulted), F(AppData, settings, kRequired));
};

#undef F

// ---------------------------------------------------------------------------
// WindowDisplayMode: a plain text, or an object whose only key is the text
// with a null value.

template <>
struct Codec<WindowDisplayMode> {
  // Ends the type errors below. It repeats the accepted names by hand, so it has to change
  // together with the array.
  static constexpr std::string_view expecting = "`taskbar`, `tray` or `both`";
  // The index of a name is cast straight to the enum, so this order must match the enumerators'
  // values, counted from zero.
  static constexpr std::array<std::string_view, 3> names{"taskbar", "tray", "both"};

  // The comparison is exact, including case: "tray" is found at index 1 and becomes the enumerator
  // of value 1, while "Tray" ends in the error that lists all three names.
  static Result<WindowDisplayMode> from_text(std::string_view text) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == text) return static_cast<WindowDisplayMode>(i);
    }
    return fail(unknown_variant(text, names.data(), names.size()).error());
  }
  static Status sax_scalar(WindowDisplayMode& out, Scalar& v, SaxReader&, const ReadOptions&) {
    if (v.kind != Kind::String) return invalid_type(describe(v), expecting);
    Result<WindowDisplayMode> mode = from_text(*v.text);
    if (!mode) return fail(mode.error());
    out = *mode;
    return {};
  }
  // An object cannot be judged by its first key, since a second one would make it invalid, so it
  // is buffered whole before it is decoded. An array is refused at once.
  static Status sax_open(WindowDisplayMode& out, bool object, SaxReader& r, const ReadOptions& o) {
    if (!object) return invalid_type("sequence", expecting);
    r.push(std::make_unique<BufferedFrame<WindowDisplayMode>>(&out, object, o));
    return {};
  }
  // Serves parsed trees and buffered content alike through the kind_of, text_of and members_of
  // helpers. {"tray": null} gives the same mode as "tray"; {"tray": 1} fails on the integer, and
  // an empty object or one with two keys is reported as a map.
  template <class V>
  static Status read(WindowDisplayMode& out, const V& v, const ReadOptions&) {
    Result<WindowDisplayMode> mode;
    if (kind_of(v) == Kind::String) {
      mode = from_text(text_of(v));
    } else if (kind_of(v) == Kind::Object && members_of(v).size() == 1) {
      const auto& member = *members_of(v).begin();
      mode = from_text(member.first);
      if (mode && kind_of(deref(member.second)) != Kind::Null) {
        return invalid_type(describe(deref(member.second)), "unit variant");
      }
    } else {
      return invalid_type(describe(v), expecting);
    }
    if (!mode) return fail(mode.error());
    out = *mode;
    return {};
  }
  // Writes the plain text whichever form was read. The text comes from window_display_mode_text
  // and not from the array above, so the two must agree for a written value to read back.
  template <bool P>
  static void write(WindowDisplayMode v, Out<P>& out) {
    append_json_string(out.s, window_display_mode_text(v));
  }
  static json value(WindowDisplayMode v) { return std::string(window_display_mode_text(v)); }
};

// ---------------------------------------------------------------------------
// DeletedCalendarEvent: object form only. "deletedAt" is read at once; the
// event's keys are set aside in document order and the event is read from
// them afterwards, where a tag may also be a variant's position number.

constexpr std::string_view kDeletedAt = "deletedAt";
constexpr std::string_view kTombstone = "DeletedCalendarEvent";

// Last step of both tombstone readers. It is a template because the streaming reader holds owned
// content and the tree reader holds pointers. A missing deletedAt is reported before the event is
// looked at.
template <class Pairs>
Status finish_tombstone(DeletedCalendarEvent& out, bool saw_deleted_at, const Pairs& pairs) {
  if (!saw_deleted_at) return missing_field(kDeletedAt);
  // Tags by position are allowed for the event whichever reader collected it: a recurrence whose
  // kind is 0 reads as simple.
  ReadOptions buffered;
  buffered.numeric_tags = true;
  return read_members(out.event, pairs, buffered);
}

// Decodes a tombstone while its text is parsed. The event shares one object with deletedAt and
// their keys may be mixed in any order, so event members are only collected until the object
// closes. For each member, key sets current_, and the scalar or open call that follows uses it to
// place the value.
class TombstoneFrame : public Frame {
 public:
  explicit TombstoneFrame(DeletedCalendarEvent* out) : out_(out) {}
  Status key(std::string& key, SaxReader&) override {
    if (key == kDeletedAt) {
      if (saw_deleted_at_) {
        // Set before failing so that where() adds no segment: the error concerns the object, not
        // the value of deletedAt.
        current_ = Current::Skip;
        return duplicate_field(kDeletedAt);
      }
      saw_deleted_at_ = true;
      current_ = Current::DeletedAt;
    } else if (field_index<CalendarEvent>(key) >= 0) {
      // The key gets an empty value, which the next event fills through pairs_.back(). A repeated
      // event key becomes a second pair and is left to read_members.
      pairs_.emplace_back(std::move(key), Content{});
      current_ = Current::Event;
    } else {
      current_ = Current::Skip;
    }
    return {};
  }
  Status scalar(Scalar& value, SaxReader& reader) override {
    switch (current_) {
      case Current::DeletedAt:
        return Codec<std::string>::sax_scalar(out_->deletedAt, value, reader, {});
      case Current::Event:
        // This moves the text out of the scalar, which must not be read afterwards.
        pairs_.back().second = content_of(value);
        return {};
      case Current::Skip:
        break;
    }
    return {};
  }
  Status open(bool object, SaxReader& reader) override {
    switch (current_) {
      case Current::DeletedAt:
        return Codec<std::string>::sax_open(out_->deletedAt, object, reader, {});
      case Current::Event:
        // The new frame writes through a pointer into pairs_. It stays valid because this frame
        // receives no further key, and so adds no pair, until the nested value is closed.
        reader.push(std::make_unique<ContentFrame>(&pairs_.back().second, object));
        return {};
      case Current::Skip:
        break;
    }
    reader.skip();
    return {};
  }
  Result<bool> close(SaxReader&) override {
    // Errors from here on concern the whole object or the event, so deletedAt must not be named as
    // their place even if it was the last key.
    current_ = Current::Skip;
    if (Status s = finish_tombstone(*out_, saw_deleted_at_, pairs_); !s) return fail(s.error());
    return true;
  }
  std::string where() const override {
    if (current_ == Current::DeletedAt) return std::string(kDeletedAt);
    return {};
  }

 private:
  enum class Current { DeletedAt, Event, Skip };
  DeletedCalendarEvent* out_;
  std::vector<std::pair<std::string, Content>> pairs_;
  bool saw_deleted_at_ = false;
  Current current_ = Current::Skip;
};

template <>
struct Codec<DeletedCalendarEvent> {
  static Status sax_scalar(DeletedCalendarEvent&, Scalar& v, SaxReader&, const ReadOptions&) {
    return invalid_type(describe(v), kTombstone);
  }
  static Status sax_open(DeletedCalendarEvent& out, bool object, SaxReader& r, const ReadOptions&) {
    if (!object) return invalid_type("sequence", kTombstone);
    r.push(std::make_unique<TombstoneFrame>(&out));
    return {};
  }
  // Does for a parsed or buffered value what TombstoneFrame does for text. The pairs borrow keys
  // and values from the input, so it has to stay alive and unchanged until finish_tombstone
  // returns.
  template <class V>
  static Status read(DeletedCalendarEvent& out, const V& v, const ReadOptions&) {
    if (kind_of(v) != Kind::Object) return invalid_type(describe(v), kTombstone);
    bool saw_deleted_at = false;
    std::vector<std::pair<std::string_view, const V*>> pairs;
    for (const auto& [key, value] : members_of(v)) {
      if (key == kDeletedAt) {
        // This can happen with buffered content, which keeps repeated members; a json object holds
        // a key only once.
        if (saw_deleted_at) return duplicate_field(kDeletedAt);
        saw_deleted_at = true;
        if (Status s = Codec<std::string>::read(out.deletedAt, value, {}); !s) {
          // No frame is there to supply the place, so it is attached by hand.
          return at(std::move(s), kDeletedAt);
        }
      } else {
        pairs.emplace_back(key, &value);
      }
    }
    return finish_tombstone(out, saw_deleted_at, pairs);
  }
  // The event's fields stand directly in the tombstone's object, followed by deletedAt, and not
  // under a key of their own.
  template <bool P>
  static void write(const DeletedCalendarEvent& v, Out<P>& out) {
    open_object(out);
    write_fields(v.event, out, true);
    out.key(kDeletedAt, false);
    append_json_string(out.s, v.deletedAt);
    close_object(out);
  }
  // The added key cannot overwrite event data, as the event's table has no field of that name.
  static json value(const DeletedCalendarEvent& v) {
    json object = Codec<CalendarEvent>::value(v.event);
    object[std::string(kDeletedAt)] = v.deletedAt;
    return object;
  }
};

}  // namespace vellarin::record_codec

namespace vellarin {

using namespace record_codec;

template <class T>
Result<T> read_json(std::string_view text) {
  return read_document<T>(text);
}

// A failure deep in the record gathers its path on the way out, and located turns it into readable
// text, so that call comes last. The partly filled value is dropped on failure.
template <class T>
Result<T> read_value(const nlohmann::json& value) {
  T out{};
  if (Status s = Codec<T>::read(out, value, {}); !s) return fail(located(s.error()));
  return out;
}

template <class T>
Result<T> read_content(const Content& value) {
  T out{};
  ReadOptions buffered;
  buffered.numeric_tags = true;
  if (Status s = Codec<T>::read(out, value, buffered); !s) return fail(located(s.error()));
  return out;
}

// Appends after whatever the string already holds, so a record can be placed inside a document
// that is being built.
template <class T>
void write_pretty(const T& record, std::string& out, int depth) {
  Out<true> o{out, depth};
  Codec<T>::write(record, o);
}

template <class T>
void write_compact(const T& record, std::string& out) {
  Out<false> o{out, 0};
  Codec<T>::write(record, o);
}

template <class T>
nlohmann::json to_value(const T& record) {
  return Codec<T>::value(record);
}

// The header uses a macro of the same name for the extern declarations and drops it; this one
// makes the matching definitions, so the two lists of signatures must change together.
#define VELLARIN_RECORD_IO(T)                                 \
  template Result<T> read_json<T>(std::string_view);          \
  template Result<T> read_value<T>(const nlohmann::json&);    \
  template Result<T> read_content<T>(const Content&);         \
  template void write_pretty<T>(const T&, std::string&, int); \
  template void write_compact<T>(const T&, std::string&);     \
  template nlohmann::json to_value<T>(const T&);
// A record type missing from the list would have its templates defined here but not instantiated
// for other files, whose calls would then fail to link.
VELLARIN_FOR_EACH_RECORD(VELLARIN_RECORD_IO)
#undef VELLARIN_RECORD_IO

}  // namespace vellarin
