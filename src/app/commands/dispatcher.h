// The command dispatcher: a table of named commands, each with its argument
// readers and a body, and the transport-free way of running one. A transport
// (the shell's bridge, the test tools) hands over a name and the arguments as
// JSON text and receives exactly one answer envelope, {"ok":ANSWER} or
// {"error":"MESSAGE"}, through its callback.
#pragma once

#include <any>
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "app/commands/worker_pool.h"
#include "base/result.h"
#include "records/byte_array.h"

namespace vellarin {

// Where a body runs. on_caller: on the transport's (main) thread, for
// commands that touch the window. blocking: as a job on the pool, answered
// like a quick command; used by every command that takes the storage mutex
// or a lock file, so the main thread never waits on them. job: a long
// blocking job on the pool (dialogs, network, archives).
enum class Runs { on_caller, blocking, job };

// One argument: its camelCase key and how its JSON value is read. The reader
// explains a refusal in a short text the dispatcher puts after the key.
// `read_text`, when given, reads the value straight from its JSON text
// instead (large records: no value tree is built for them).
// `read_while_scanning`, when given, reads a value in its usual form during
// the scan of the arguments, over their text (the dispatcher's own, which
// nothing reads afterwards), so that a large value is walked once: it answers
// how many characters the value at the start of `text` takes, with `value`
// set, or 0, the text as it was, to leave the value to the scan and the
// readers above. What it reads they read alike.
template <class T>
struct Arg {
  std::string key;
  std::function<Result<T>(const nlohmann::json&)> read;
  std::function<Result<T>(std::string_view)> read_text = {};
  std::function<std::size_t(std::span<char> text, T& value)> read_while_scanning = {};
};

// An argument's read_while_scanning, with its value held as std::any.
struct ScanReader {
  std::string key;
  std::function<std::size_t(std::span<char> text, std::any& value)> read;
};

// The members of an arguments object as the texts of their values, found by
// one scan over the text that also checks the whole text as JSON; each value
// is read only when its argument is.
class Arguments {
 public:
  // The command's refusal when the text is not one well-formed JSON object,
  // a member's value is not well-formed, or a key is given twice.
  static Result<Arguments> scan(std::string_view text, std::string_view command);
  // The same over a text `readers` may write over: a member one of them
  // reads is held as its value, and its text is no longer the value's.
  static Result<Arguments> scan_reading(std::span<char> text, std::string_view command,
                                        std::span<const ScanReader> readers);
  // The value's text.
  std::optional<std::string_view> find(std::string_view key) const;
  // The value read during the scan; none when no reader read it.
  const std::any* value_read(std::string_view key) const;

 private:
  static Result<Arguments> scan_text(std::string_view text, char* writable,
                                     std::span<const ScanReader> readers, std::string_view command);

  std::vector<std::pair<std::string, std::string_view>> members_;
  std::vector<std::pair<std::string, std::any>> read_;
};

Arg<std::string> text_arg(std::string key);
Arg<bool> bool_arg(std::string key);
Arg<std::uint64_t> u64_arg(std::string key);
Arg<ByteArray> bytes_arg(std::string key);
Arg<std::vector<std::string>> text_list_arg(std::string key);

// Texts of the dispatcher's own refusals.
std::string unknown_command_message(std::string_view command);
std::string missing_argument_message(std::string_view command, std::string_view key);
std::string invalid_argument_message(std::string_view command, std::string_view key,
                                     std::string_view explanation);
std::string arguments_not_object_message(std::string_view command);
// What a job that ended by throwing is answered with.
std::string abnormal_end_description(std::string_view what);

// The two envelopes, compact JSON.
std::string ok_envelope(std::string_view answer_json);
std::string error_envelope(std::string_view message);
// A message as a JSON string (invalid UTF-8 replaced, never throws).
std::string json_string(std::string_view text);

// The compact JSON of a body's result, held inside its {"ok":...} envelope
// from the start: a large answer (a whole calendar) is written there once and
// never copied again. What the body has finished with but is large to free
// can ride along and is released only after the answer has been handed over.
class AnswerJson {
 public:
  AnswerJson(std::string_view json) : envelope_(ok_envelope(json)) {}
  AnswerJson(const std::string& json) : AnswerJson(std::string_view(json)) {}
  AnswerJson(const char* json) : AnswerJson(std::string_view(json)) {}

  // `write(out)` appends the answer's JSON to `out`.
  template <class Write>
  static AnswerJson written(Write write) {
    AnswerJson answer;
    answer.envelope_ = "{\"ok\":";
    write(answer.envelope_);
    answer.envelope_ += '}';
    return answer;
  }

  // Keeps `leftover` alive until the answer has been handed over.
  template <class T>
  AnswerJson&& release_after_answer(T&& leftover) && {
    leftover_ = std::make_shared<std::decay_t<T>>(std::forward<T>(leftover));
    return std::move(*this);
  }

  std::string& envelope() { return envelope_; }
  // Drops what the body left behind.
  void release() { leftover_.reset(); }

 private:
  AnswerJson() = default;
  std::string envelope_;
  std::shared_ptr<void> leftover_;
};

// The answer of a body: its result's JSON, or one message.
using Answer = Result<AnswerJson>;
using Responder = std::function<void(std::string envelope)>;

// A body's answer from a result: its JSON as `write` makes it, or its message.
template <class T, class Write>
Answer answer_of(Result<T> result, Write write) {
  if (!result) return fail(std::move(result.error()));
  return write(*result);
}

// A body's answer for a step that reports nothing: null, or its message.
inline Answer null_answer(const Status& status) {
  if (!status) return fail(status.error());
  return AnswerJson("null");
}

class Dispatcher {
 public:
  // The arguments object, the command's name.
  using Body = std::function<Answer(const Arguments& args, std::string_view command)>;

  struct Command {
    Runs runs = Runs::on_caller;
    Body body;
    // Put before the description of an abnormal end; empty for none.
    std::string abnormal_prefix;
    // Arguments read during the scan.
    std::vector<ScanReader> scan_readers = {};
  };

  Dispatcher() = default;
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;
  // Waits for the jobs still running.
  ~Dispatcher() = default;

  void add(std::string name, Command command);

  // Registers a body taking typed arguments, read in the order given; the
  // first that is missing or unreadable answers the refusal and the body does
  // not run.
  template <class F, class... A>
  void add(std::string name, Runs runs, F body, Arg<A>... args) {
    add_with_prefix(std::move(name), runs, {}, std::move(body), std::move(args)...);
  }
  template <class F, class... A>
  void add_with_prefix(std::string name, Runs runs, std::string abnormal_prefix, F body,
                       Arg<A>... args) {
    std::vector<ScanReader> scan_readers;
    (add_scan_reader(scan_readers, args), ...);
    auto readers = std::make_shared<std::tuple<Arg<A>...>>(std::move(args)...);
    add(std::move(name), Command{runs,
                                 [body = std::move(body), readers](
                                     const Arguments& obj, std::string_view command) -> Answer {
                                   return std::apply(
                                       [&](const auto&... arg) {
                                         return read_then_call(body, obj, command, std::tuple<>{},
                                                               arg...);
                                       },
                                       *readers);
                                 },
                                 std::move(abnormal_prefix), std::move(scan_readers)});
  }

  bool knows(std::string_view name) const;

  // Runs the named command with the arguments text (empty means {}). Returns
  // false, without answering, when the name is not in the table: the
  // transport then answers unknown_command_message. Otherwise `respond` is
  // called exactly once, on the caller's thread for on_caller commands and on
  // a pool thread for the others.
  bool invoke(std::string_view name, std::string_view args_json, Responder respond);
  // The same, taking over an arguments text the transport no longer needs
  // instead of copying it (a sound's bytes make tens of megabytes).
  template <class Text>
  requires std::same_as<Text, std::string>
  bool invoke(std::string_view name, Text&& args_json, Responder respond) {
    return invoke_owned(name, std::move(args_json), std::move(respond));
  }

  // invoke, answering an unknown name with unknown_command_message.
  void dispatch(std::string_view name, std::string_view args_json, Responder respond);
  template <class Text>
  requires std::same_as<Text, std::string>
  void dispatch(std::string_view name, Text&& args_json, Responder respond) {
    if (!invoke(name, std::move(args_json), respond))
      respond(error_envelope(unknown_command_message(name)));
  }

  // Blocks until no job is queued or running.
  void wait_idle() { pool_.wait_idle(); }

 private:
  bool invoke_owned(std::string_view name, std::string args_json, Responder respond);

  template <class A>
  static void add_scan_reader(std::vector<ScanReader>& out, const Arg<A>& arg) {
    if (!arg.read_while_scanning) return;
    out.push_back(
        {arg.key,
         [read = arg.read_while_scanning](std::span<char> text, std::any& value) -> std::size_t {
           A read_value;
           std::size_t took = read(text, read_value);
           if (took != 0) value = std::move(read_value);
           return took;
         }});
  }

  template <class F, class Done>
  static Answer read_then_call(const F& body, const Arguments&, std::string_view, Done&& done) {
    return std::apply(body, std::forward<Done>(done));
  }
  template <class F, class Done, class A, class... Rest>
  static Answer read_then_call(const F& body, const Arguments& obj, std::string_view command,
                               Done&& done, const Arg<A>& arg, const Rest&... rest) {
    auto value = read_argument(obj, command, arg);
    if (!value) return fail(std::move(value.error()));
    return read_then_call(
        body, obj, command,
        std::tuple_cat(std::forward<Done>(done), std::tuple<A>(std::move(*value))), rest...);
  }
  template <class A>
  static Result<A> read_argument(const Arguments& obj, std::string_view command,
                                 const Arg<A>& arg) {
    auto text = obj.find(arg.key);
    if (!text) return fail(missing_argument_message(command, arg.key));
    Result<A> value = fail("");
    if (const std::any* read = obj.value_read(arg.key)) {
      // Copied: such values are small, pointing into the text.
      value = std::any_cast<const A&>(*read);
    } else if (arg.read_text) {
      value = arg.read_text(*text);
    } else {
      auto parsed = nlohmann::json::parse(*text, nullptr, false);
      value = parsed.is_discarded() ? fail("not valid JSON") : arg.read(parsed);
    }
    if (!value) return fail(invalid_argument_message(command, arg.key, value.error()));
    return value;
  }

  std::map<std::string, Command, std::less<>> commands_;
  // Declared last: destroyed first, so running jobs finish while the table
  // they use is still alive.
  WorkerPool pool_;
};

}  // namespace vellarin
