/*
 * Runs named commands and builds their envelopes, refusal texts and basic argument readers. invoke
 * finds the command and packs scanning, argument reading and the body into one closure, run at
 * once or on the pool, whose single envelope goes to the responder. The scan only cuts the
 * arguments into member texts; each value is parsed when its argument is read. Those texts are
 * views into the closure's own string, so they must not be kept after the body returns.
 */
#include "app/dispatcher.h"

#include <exception>

#include "records/byte_array.h"

namespace vellarin {

namespace {

using nlohmann::json;

// A number where text is wanted gives "expected a string, got number".
std::string expected_but(std::string_view what, const json& v) {
  return std::string("expected ") + std::string(what) + ", got " + v.type_name();
}

}  // namespace

std::string json_string(std::string_view text) {
  // invoke's catch blocks come here through error_envelope, where an exception from the strict
  // default handler would escape and leave the call unanswered.
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string ok_envelope(std::string_view answer_json) {
  // The answer is pasted in unchecked, so it must already be JSON: null gives {"ok":null}.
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

std::string abnormal_end_description(std::string_view what) {
  return "job ended abnormally: " + std::string(what);
}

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

Arg<std::uint64_t> u64_arg(std::string key) {
  return {std::move(key), [](const json& v) -> Result<std::uint64_t> {
            if (v.is_number_unsigned()) return v.get<std::uint64_t>();
            // The parser stores literals with a minus sign as signed, so -0 arrives here and
            // passes as 0 while -1 is refused. 5.0 is a float and fails both tests.
            if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
              return static_cast<std::uint64_t>(v.get<std::int64_t>());
            return fail(expected_but("an unsigned integer", v));
          }};
}

Arg<std::vector<std::uint8_t>> bytes_arg(std::string key) {
  return {std::move(key), byte_array_from_value, byte_array_from_text};
}

Arg<std::vector<std::string>> text_list_arg(std::string key) {
  return {std::move(key), [](const json& v) -> Result<std::vector<std::string>> {
            if (!v.is_array()) return fail(expected_but("an array of strings", v));
            std::vector<std::string> out;
            // One wrong element refuses the whole list; an empty array gives an empty list.
            for (const auto& e : v) {
              if (!e.is_string()) return fail(expected_but("a string", e));
              out.push_back(e.get<std::string>());
            }
            return out;
          }};
}

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Scans over one JSON value's text, keeping its structure balanced; the
// value's own reader checks the rest.
class Scanner {
 public:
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

  bool string() {
    if (!take('"')) return false;
    while (pos_ < text_.size()) {
      char c = text_[pos_++];
      if (c == '"') return true;
      // Skips the escaped character, so \" does not end the string. A final backslash can leave
      // pos_ one past the size, which is why at_end compares with >=.
      if (c == '\\') ++pos_;
    }
    return false;
  }

  // On success pos_ is just past the value. A bare word is not checked, so tru passes here and is
  // refused when its reader parses it.
  bool value() {
    if (at_end()) return false;
    char c = text_[pos_];
    if (c == '"') return string();
    if (c != '{' && c != '[') {
      std::size_t start = pos_;
      while (pos_ < text_.size() && !is_space(text_[pos_]) && text_[pos_] != ',' &&
             text_[pos_] != '}' && text_[pos_] != ']' && text_[pos_] != ':')
        ++pos_;
      // Nothing consumed means the value is absent, as in {"a":}.
      return pos_ > start;
    }
    // The closing brackets still owed, innermost last. For [{"a":1}] it grows to ]} and shrinks to
    // empty at the last bracket, which ends the value. Strings are skipped whole, so brackets
    // inside them do not count.
    std::string closers;
    while (pos_ < text_.size()) {
      char d = text_[pos_];
      if (d == '"') {
        if (!string()) return false;
        continue;
      }
      ++pos_;
      if (d == '{') closers.push_back('}');
      if (d == '[') closers.push_back(']');
      if (d == '}' || d == ']') {
        if (closers.empty() || closers.back() != d) return false;
        closers.pop_back();
        if (closers.empty()) return true;
      }
    }
    return false;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

// For {"a": [1, 2], "b":true} this holds a with the text [1, 2] and b with true. Keys are copied,
// but values point into `text`, which must outlive the result.
std::optional<Arguments> Arguments::scan(std::string_view text) {
  Arguments args;
  Scanner s(text);
  s.skip_space();
  if (!s.take('{')) return std::nullopt;
  s.skip_space();
  if (!s.take('}')) {
    for (;;) {
      s.skip_space();
      std::size_t key_start = s.pos();
      if (!s.string()) return std::nullopt;
      std::string_view key_text = text.substr(key_start, s.pos() - key_start);
      std::string key;
      if (key_text.find('\\') == std::string_view::npos) {
        key = key_text.substr(1, key_text.size() - 2);
      } else {
        auto decoded = json::parse(key_text, nullptr, false);
        if (!decoded.is_string()) return std::nullopt;
        key = decoded.get<std::string>();
      }
      s.skip_space();
      if (!s.take(':')) return std::nullopt;
      s.skip_space();
      std::size_t value_start = s.pos();
      if (!s.value()) return std::nullopt;
      args.members_.emplace_back(std::move(key), text.substr(value_start, s.pos() - value_start));
      s.skip_space();
      // Another key must follow a comma, so {"a":1,} fails at the next string().
      if (s.take(',')) continue;
      if (s.take('}')) break;
      return std::nullopt;
    }
  }
  s.skip_space();
  if (!s.at_end()) return std::nullopt;
  return args;
}

std::optional<std::string_view> Arguments::find(std::string_view key) const {
  // Searched from the end, so the later of two equal keys counts: {"a":1,"a":2} gives 2.
  for (auto it = members_.rbegin(); it != members_.rend(); ++it)
    if (it->first == key) return it->second;
  return std::nullopt;
}

void Dispatcher::add(std::string name, Command command) {
  // A name already in the table gets the new command. The table has no lock and jobs refer to its
  // entries, so register everything before commands run.
  commands_.insert_or_assign(std::move(name), std::move(command));
}

bool Dispatcher::knows(std::string_view name) const { return commands_.contains(name); }

bool Dispatcher::invoke(std::string_view name, std::string_view args_json, Responder respond) {
  auto it = commands_.find(name);
  if (it == commands_.end()) return false;
  // Queued jobs keep this reference. It stays valid because map entries do not move and pool_ is
  // destroyed before commands_.
  const Command& command = it->second;

  // Parsing the arguments and the body both happen where the body runs, so a
  // large document never holds up the caller's thread.
  auto run = [&command, name = std::string(name), args = std::string(args_json)]() -> std::string {
    try {
      auto obj = Arguments::scan(args.empty() ? std::string_view("{}") : std::string_view(args));
      if (!obj) return error_envelope(arguments_not_object_message(name));
      Answer answer = command.body(*obj, name);
      return answer ? ok_envelope(*answer) : error_envelope(answer.error());
    } catch (const std::exception& e) {
      return error_envelope(command.abnormal_prefix + abnormal_end_description(e.what()));
    } catch (...) {
      return error_envelope(command.abnormal_prefix + abnormal_end_description("unknown failure"));
    }
  };

  if (command.runs == Runs::on_caller) {
    respond(run());
  } else {
    // `respond` is copied rather than moved, since the branch below still needs it.
    Status queued = pool_.submit([run = std::move(run), respond] { respond(run()); });
    if (!queued) {
      // A failed submit has taken the job off the queue again, so this is the call's only answer.
      respond(error_envelope(command.abnormal_prefix + abnormal_end_description(queued.error())));
    }
  }
  return true;
}

void Dispatcher::dispatch(std::string_view name, std::string_view args_json, Responder respond) {
  // invoke gets a copy of `respond` and does not call it for an unknown name, so answering here
  // cannot answer twice.
  if (!invoke(name, args_json, respond)) respond(error_envelope(unknown_command_message(name)));
}

}  // namespace vellarin
