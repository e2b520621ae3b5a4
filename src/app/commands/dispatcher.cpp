/*
 * Takes a command name and its JSON arguments through to a reply envelope. The dispatcher looks up
 * the command, then on the caller's thread or the pool scans the argument text into members, runs
 * the body and sends the answer or error. The scan checks syntax and records where each value
 * lies; the argument readers convert values to types. A run refers to its entry in the command
 * table, so that entry must stay unchanged until the run ends.
 */
#include "app/commands/dispatcher.h"

#include <exception>
#include <unordered_set>

#include "records/byte_array.h"

namespace vellarin {

namespace {

using nlohmann::json;

std::string expected_but(std::string_view what, const json& v) {
  return std::string("expected ") + std::string(what) + ", got " + v.type_name();
}

}  // namespace

// Invalid UTF-8 is replaced instead of making dump throw, so an error message holding arbitrary
// bytes can still be sent.
std::string json_string(std::string_view text) {
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

// The answer is inserted as it stands, so it must already be JSON: null gives {"ok":null}, and
// plain text would break the envelope.
std::string ok_envelope(std::string_view answer_json) {
  std::string out = "{\"ok\":";
  out += answer_json;
  out += '}';
  return out;
}

std::string error_envelope(std::string_view message) {
  return "{\"error\":" + json_string(message) + "}";
}

std::string unknown_command_message(std::string_view command) {
  return "unknown command: " + std::string(command);
}

std::string missing_argument_message(std::string_view command, std::string_view key) {
  return std::string(command) + ": missing argument `" + std::string(key) + "`";
}

std::string invalid_argument_message(std::string_view command, std::string_view key,
                                     std::string_view explanation) {
  return std::string(command) + ": invalid argument `" + std::string(key) +
         "`: " + std::string(explanation);
}

std::string arguments_not_object_message(std::string_view command) {
  return std::string(command) + ": arguments must be a JSON object";
}

// Serves both for an exception out of a run and for a job the pool did not accept.
std::string abnormal_end_description(std::string_view what) {
  return "job ended abnormally: " + std::string(what);
}

// Nothing is converted: the number 5 is refused with "expected a string, got number".
Arg<std::string> text_arg(std::string key) {
  return {std::move(key), [](const json& v) -> Result<std::string> {
            if (!v.is_string()) return fail(expected_but("a string", v));
            return v.get<std::string>();
          }};
}

Arg<bool> bool_arg(std::string key) {
  return {std::move(key), [](const json& v) -> Result<bool> {
            if (!v.is_boolean()) return fail(expected_but("a boolean", v));
            return v.get<bool>();
          }};
}

// Takes whole numbers from zero up. 3 passes, -1 fails the sign test, and 2.0 is refused because
// it is held as a floating-point number.
Arg<std::uint64_t> u64_arg(std::string key) {
  return {std::move(key), [](const json& v) -> Result<std::uint64_t> {
            if (v.is_number_unsigned()) return v.get<std::uint64_t>();
            // A value tree built in code may hold a non-negative number as signed; parsed text
            // gives it as unsigned.
            if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
              return static_cast<std::uint64_t>(v.get<std::int64_t>());
            return fail(expected_but("an unsigned integer", v));
          }};
}

// Carries three readers: from a parsed value, from the value's text, and one that decodes over the
// argument text during the scan. The first two share the wrapper that turns a plain vector into a
// ByteArray.
Arg<ByteArray> bytes_arg(std::string key) {
  const auto held = [](Result<std::vector<std::uint8_t>> bytes) -> Result<ByteArray> {
    if (!bytes) return fail(std::move(bytes.error()));
    return ByteArray(std::move(*bytes));
  };
  return {std::move(key), [held](const json& v) { return held(byte_array_from_value(v)); },
          [held](std::string_view text) { return held(byte_array_from_text(text)); },
          read_byte_array_over_text};
}

// One element that is not a string refuses the whole list; an empty array gives an empty list.
Arg<std::vector<std::string>> text_list_arg(std::string key) {
  return {std::move(key), [](const json& v) -> Result<std::vector<std::string>> {
            if (!v.is_array()) return fail(expected_but("an array of strings", v));
            std::vector<std::string> out;
            for (const auto& e : v) {
              if (!e.is_string()) return fail(expected_but("a string", e));
              out.push_back(e.get<std::string>());
            }
            return out;
          }};
}

namespace {

// Just the four characters JSON allows between tokens, whatever the locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Deeper nesting than the record readers accept is refused here too.
constexpr std::size_t max_depth = 128;

// Walks one JSON value's text and checks it whole: literals, numbers, string
// escapes (surrogates paired), UTF-8 and nesting. It builds nothing, so the
// arguments of every command are held to JSON without a value tree, and a
// member a command reads later straight from its text is walked only once
// before that.
class Scanner {
 public:
  // Holds a view, so the text must outlive the scanner. After a failure the position stays where
  // checking stopped, which scan_text uses to tell cut-off input from a bad value.
  explicit Scanner(std::string_view text) : text_(text) {}

  void skip_space() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  }
  bool at_end() const { return pos_ >= text_.size(); }
  bool take(char c) {
    if (at_end() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  std::size_t pos() const { return pos_; }
  // Past a value a reader has checked.
  void advance(std::size_t n) { pos_ += n; }
  bool has_escape() const { return had_escape_; }

  // Starts at the opening quote and ends just past the closing one. Text that runs out before the
  // closing quote fails with the position at the end.
  bool string() {
    // Reset for each string, so has_escape speaks of the latest one alone. A caller must ask about
    // a key before scanning its value.
    had_escape_ = false;
    if (!take('"')) return false;
    while (pos_ < text_.size()) {
      auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      // JSON requires control characters to be escaped.
      if (c < 0x20) return false;
      if (c == '\\') {
        had_escape_ = true;
        if (!escape()) return false;
      } else if (c < 0x80) {
        ++pos_;
      } else if (!utf8_sequence()) {
        return false;
      }
    }
    return false;
  }

  // Expects any leading space to be skipped already. The depth counts enclosing arrays and
  // objects: 128 nested inside one argument pass and the next is refused, which bounds the
  // recursion. The outer arguments object is not counted, as scan_text walks it itself.
  bool value(std::size_t depth = 0) {
    if (at_end()) return false;
    switch (text_[pos_]) {
      case '"':
        return string();
      case '{':
        return object(depth + 1);
      case '[':
        return array(depth + 1);
      case 't':
        return literal("true") && token_ends();
      case 'f':
        return literal("false") && token_ends();
      case 'n':
        return literal("null") && token_ends();
      default:
        return number() && token_ends();
    }
  }

 private:
  bool literal(std::string_view word) {
    // Near the end substr gives a shorter piece, so "tru" compares unequal without reading too
    // far.
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // A literal or number runs up to a delimiter: "nulls" is one bad token.
  bool token_ends() const {
    if (at_end()) return true;
    char c = text_[pos_];
    return is_space(c) || c == ',' || c == '}' || c == ']';
  }

  bool digits() {
    std::size_t start = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    return pos_ > start;
  }

  // Checks the form only, not the size. In -0.5e+3 the sign, the lone zero, the fraction 5 and the
  // exponent +3 are taken in turn; 01, 1. and 1e are refused.
  bool number() {
    take('-');
    if (take('0')) {
      if (!at_end() && is_digit(text_[pos_])) return false;  // no leading zeros
    } else if (!digits()) {
      return false;
    }
    if (take('.') && !digits()) return false;
    if (take('e') || take('E')) {
      // At most one sign is taken, so 1e+-3 fails at the digits.
      if (!take('+')) take('-');
      if (!digits()) return false;
    }
    return true;
  }

  // Four hex digits after "\u"; -1 when they are not.
  int code_unit() {
    if (pos_ + 4 > text_.size()) return -1;
    int unit = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hex_value(text_[pos_ + i]);
      if (h < 0) return -1;
      unit = unit * 16 + h;
    }
    pos_ += 4;
    return unit;
  }

  // Called with the position still on the backslash.
  bool escape() {
    ++pos_;  // the backslash
    if (at_end()) return false;
    char e = text_[pos_++];
    if (e != 'u') return std::string_view("\"\\/bfnrt").find(e) != std::string_view::npos;
    int unit = code_unit();
    if (unit < 0) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // a low half alone
    // A high half must be followed at once by an escaped low half: D83D then DE00 passes. A
    // malformed second unit gives -1, which the range test refuses too.
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (!take('\\') || !take('u')) return false;
      int low = code_unit();
      return low >= 0xDC00 && low <= 0xDFFF;
    }
    return true;
  }

  // One multi-byte UTF-8 character: no overlong form, no surrogate, nothing
  // above U+10FFFF.
  bool utf8_sequence() {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text_[pos_ + i]); };
    unsigned char lead = byte(0);
    std::size_t length;
    // The second byte's range carries the special cases: E0 and F0 raise its floor to shut out
    // overlong forms, ED lowers its ceiling to shut out surrogates, and F4 does so to stop at
    // U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // Must come before the later bytes are read, or a character cut off at the end would be read
    // past the view.
    if (pos_ + length > text_.size()) return false;
    if (byte(1) < low || byte(1) > high) return false;
    for (std::size_t i = 2; i < length; ++i)
      if (byte(i) < 0x80 || byte(i) > 0xBF) return false;
    pos_ += length;
    return true;
  }

  // Repeated keys inside nested objects pass here; scan_text checks only the argument names.
  bool object(std::size_t depth) {
    if (depth > max_depth) return false;
    ++pos_;
    skip_space();
    if (take('}')) return true;
    for (;;) {
      skip_space();
      if (!string()) return false;
      skip_space();
      if (!take(':')) return false;
      skip_space();
      if (!value(depth)) return false;
      skip_space();
      // After a comma another key must follow, so a trailing comma fails.
      if (take(',')) continue;
      return take('}');
    }
  }

  bool array(std::size_t depth) {
    if (depth > max_depth) return false;
    ++pos_;
    skip_space();
    if (take(']')) return true;
    for (;;) {
      skip_space();
      // In [1,] the closing bracket arrives where a value is due and is refused as a number.
      if (!value(depth)) return false;
      skip_space();
      if (take(',')) continue;
      return take(']');
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  bool had_escape_ = false;
};

}  // namespace

// With no readers and no writable pointer, this form leaves the text untouched.
Result<Arguments> Arguments::scan(std::string_view text, std::string_view command) {
  return scan_text(text, nullptr, {}, command);
}

Result<Arguments> Arguments::scan_reading(std::span<char> text, std::string_view command,
                                          std::span<const ScanReader> readers) {
  return scan_text(std::string_view(text.data(), text.size()), text.data(), readers, command);
}

// Walks the outer object and keeps each member as a decoded name and a view of its value. The
// views point into the text, which must therefore outlive the result. When readers are given,
// writable must point at the start of that same text.
Result<Arguments> Arguments::scan_text(std::string_view text, char* writable,
                                       std::span<const ScanReader> readers,
                                       std::string_view command) {
  const auto not_object = [&] { return fail(arguments_not_object_message(command)); };
  Arguments args;
  std::unordered_set<std::string> seen;
  Scanner s(text);
  s.skip_space();
  if (!s.take('{')) return not_object();
  s.skip_space();
  if (!s.take('}')) {
    for (;;) {
      s.skip_space();
      std::size_t key_start = s.pos();
      if (!s.string()) return not_object();
      // Drops both quotes: for "ab" starting at 5 the scan ends at 9, so two characters are taken
      // from 6.
      std::string_view key_text = text.substr(key_start + 1, s.pos() - key_start - 2);
      std::string key;
      if (!s.has_escape()) {
        key = key_text;
      } else {
        // The scan has checked the escapes already: this cannot fail.
        key = json::parse(text.substr(key_start, s.pos() - key_start)).get<std::string>();
      }
      s.skip_space();
      if (!s.take(':')) return not_object();
      s.skip_space();
      std::size_t value_start = s.pos();
      std::size_t took = 0;
      // The reader gets everything from the value's start to the end of the text and returns how
      // many characters it used. Zero means it declined, and the ordinary check follows. Otherwise
      // the value is kept in read_, and its stretch of text may now hold decoded data instead of
      // JSON.
      for (const ScanReader& reader : readers) {
        if (reader.key != key) continue;
        std::any value;
        took =
            reader.read(std::span<char>(writable + value_start, text.size() - value_start), value);
        if (took != 0) {
          s.advance(took);
          args.read_.emplace_back(key, std::move(value));
        }
        break;
      }
      if (took == 0 && !s.value()) {
        // A member whose value is no JSON is named, whether or not the
        // command reads it; one cut off before its end makes no object.
        if (s.pos() >= text.size()) return not_object();
        return fail(invalid_argument_message(command, key, "not valid JSON"));
      }
      // Names are compared after decoding, so an escaped spelling of the same name counts as a
      // repeat. The set takes a copy because the key is still needed below.
      if (!seen.insert(key).second) {
        return fail(invalid_argument_message(command, key, "given twice"));
      }
      args.members_.emplace_back(std::move(key), text.substr(value_start, s.pos() - value_start));
      s.skip_space();
      if (s.take(',')) continue;
      if (s.take('}')) break;
      return not_object();
    }
  }
  s.skip_space();
  // Only space may follow the closing brace.
  if (!s.at_end()) return not_object();
  return args;
}

// A missing member gives nullopt, while one given as null gives the text "null". Names are unique
// after a scan, so the first match is the only one.
std::optional<std::string_view> Arguments::find(std::string_view key) const {
  for (const auto& [name, value] : members_)
    if (name == key) return value;
  return std::nullopt;
}

// The pointer leads into this object and is valid only while it lives. Null means that no reader
// took the member during the scan.
const std::any* Arguments::value_read(std::string_view key) const {
  for (const auto& [name, value] : read_)
    if (name == key) return &value;
  return nullptr;
}

void Dispatcher::add(std::string name, Command command) {
  commands_.insert_or_assign(std::move(name), std::move(command));
}

bool Dispatcher::knows(std::string_view name) const { return commands_.contains(name); }

// Copies the text, since the run may write over it and may outlast the caller's view.
bool Dispatcher::invoke(std::string_view name, std::string_view args_json, Responder respond) {
  return invoke_owned(name, std::string(args_json), std::move(respond));
}

// The result says whether the name is known, not whether the command succeeded. On false, respond
// has not been called and the caller must answer.
bool Dispatcher::invoke_owned(std::string_view name, std::string args_json, Responder respond) {
  auto it = commands_.find(name);
  if (it == commands_.end()) return false;
  const Command& command = it->second;

  // Parsing the arguments and the body both happen where the body runs, so a
  // large document never holds up the caller's thread. The body's leftovers
  // are released after `respond`, so freeing them never delays the answer.
  // The arguments text is the run's own: a reader may write over it as the
  // scan reads it.
  auto run = [&command, name = std::string(name),
              args = std::move(args_json)](const Responder& respond) mutable {
    // A placeholder declared outside the try block, so that a successful answer is sent after it
    // and an exception from that send is not reported as a failure of the body.
    Answer answer = fail("");
    try {
      // Empty text stands for no arguments; the scan itself would refuse it as not an object.
      auto obj = args.empty()
                     ? Arguments::scan("{}", name)
                     : Arguments::scan_reading(std::span<char>(args), name, command.scan_readers);
      if (!obj) return respond(error_envelope(obj.error()));
      answer = command.body(*obj, name);
    } catch (const std::exception& e) {
      return respond(error_envelope(command.abnormal_prefix + abnormal_end_description(e.what())));
    } catch (...) {
      return respond(
          error_envelope(command.abnormal_prefix + abnormal_end_description("unknown failure")));
    }
    if (!answer) return respond(error_envelope(answer.error()));
    respond(std::move(answer->envelope()));
    answer->release();
  };

  if (command.runs == Runs::on_caller) {
    // Here respond is called before this function returns.
    run(respond);
  } else {
    // The job takes its own copy of respond, leaving one here for a refused submission.
    Status queued = pool_.submit([run = std::move(run), respond]() mutable { run(respond); });
    if (!queued) {
      respond(error_envelope(command.abnormal_prefix + abnormal_end_description(queued.error())));
    }
  }
  return true;
}

void Dispatcher::dispatch(std::string_view name, std::string_view args_json, Responder respond) {
  // Passes a copy of respond, so the original is still usable when the name is unknown.
  if (!invoke(name, args_json, respond)) respond(error_envelope(unknown_command_message(name)));
}

}  // namespace vellarin
