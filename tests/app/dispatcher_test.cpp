/*
 * Checks how a command's name and JSON text become an envelope of either "ok" or "error". A test
 * registers a body on its own Dispatcher, with the place it runs and the readers for its
 * arguments, then compares the envelope text exactly. The arguments are checked in full before the
 * body starts, so counters in the bodies show that refused calls never reach them. Later tests
 * cover the thread a body runs on, exceptions, the lifetime of what an answer leaves behind, and
 * jobs that run side by side. Answers may arrive on another thread, so promises and futures bring
 * them back to the test.
 */
#include "app/commands/dispatcher.h"

#include "common/program.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>

namespace vellarin {
namespace {

// Runs one command and waits for its envelope.
std::string call(Dispatcher& d, std::string_view name, std::string_view args) {
  // The future makes this work alike for bodies run on this thread and on another. A command that
  // was never answered would leave the test waiting in get().
  std::promise<std::string> answer;
  auto done = answer.get_future();
  d.dispatch(name, args, [&](std::string envelope) { answer.set_value(std::move(envelope)); });
  return done.get();
}

TEST(Dispatcher, ReadsArgumentsInOrderAndRefusesBeforeTheBodyRuns) {
  Dispatcher d;
  // The body is registered as blocking and runs on a pool thread, so the counter is atomic.
  std::atomic<int> runs = 0;
  d.add(
      "configure", Runs::blocking,
      [&](bool enabled, std::string directory, std::uint64_t generations) -> Answer {
        ++runs;
        // A body returns finished JSON text, which goes into the envelope unquoted and unchecked.
        // That is why these cases can expect "truex3", which is not JSON, and why a real text
        // answer has to pass through json_string first.
        return std::string(enabled ? "true" : "false") + directory + std::to_string(generations);
      },
      bool_arg("enabled"), text_arg("directory"), u64_arg("generations"));

  struct Case {
    const char* args;
    const char* envelope;
  };
  // A member that is absent is "missing", while one that is null is present with the wrong type. A
  // bad value inside a sound object names its argument; text that is no object at all gets the
  // general message, before any argument is looked at.
  const Case cases[] = {
      // Extra keys are ignored.
      {R"({"enabled":true,"directory":"x","generations":3,"frequency":"daily"})",
       R"({"ok":truex3})"},
      // The first argument that fails is the one named.
      {R"({"directory":5})", R"({"error":"configure: missing argument `enabled`"})"},
      {R"({"enabled":true,"directory":null,"generations":3})",
       R"({"error":"configure: invalid argument `directory`: expected a string, got null"})"},
      {R"({"enabled":true,"directory":"x","generations":-1})",
       R"({"error":"configure: invalid argument `generations`: expected an unsigned integer, got number"})"},
      {R"({"enabled":true,"directory":"x","generations":1.5})",
       R"({"error":"configure: invalid argument `generations`: expected an unsigned integer, got number"})"},
      {R"({"enabled":true,"directory":"x"})",
       R"({"error":"configure: missing argument `generations`"})"},
      // Values are found by their structure, brackets and quotes inside
      // strings included; a key may be escaped.
      {R"({"x":{"a":["}",{"]":"\""}]},"enabled":false,"directory":"}{\"","generations":7})",
       R"({"ok":false}{"7})"},
      {R"({"\u0065nabled":true,"directory":"d","generations":2})", R"({"ok":trued2})"},
      {R"({"enabled":true,"directory":tru,"generations":3})",
       R"({"error":"configure: invalid argument `directory`: not valid JSON"})"},
      {R"([1,2])", R"({"error":"configure: arguments must be a JSON object"})"},
      {R"({"enabled":true,})", R"({"error":"configure: arguments must be a JSON object"})"},
      {R"({"enabled":true} x)", R"({"error":"configure: arguments must be a JSON object"})"},
      {R"(not json)", R"({"error":"configure: arguments must be a JSON object"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(d, "configure", c.args), c.envelope) << c.args;
  EXPECT_EQ(runs, 3);  // only the three valid calls
}

TEST(Dispatcher, ChecksTheWholeArgumentsTextEvenMembersNobodyReads) {
  Dispatcher d;
  std::atomic<int> runs = 0;
  // The command declares no arguments, so any refusal here comes from the check of the text itself
  // and not from a reader.
  d.add("load", Runs::on_caller, [&]() -> Answer {
    ++runs;
    return std::string("1");
  });
  const std::string not_object = R"({"error":"load: arguments must be a JSON object"})";
  auto invalid = [](const char* key, const char* why) {
    return std::string(R"({"error":"load: invalid argument `)") + key + "`: " + why + "\"}";
  };
  struct Case {
    std::string args;
    std::string envelope;
  };
  const Case cases[] = {
      {R"({"a": tru})", invalid("a", "not valid JSON")},
      {R"({"a": nulls})", invalid("a", "not valid JSON")},
      {R"({"a": [1,]})", invalid("a", "not valid JSON")},
      {R"({"a": {"b":1,}})", invalid("a", "not valid JSON")},
      {R"({"a": "\x"})", invalid("a", "not valid JSON")},
      {R"({"a": "\u12"})", invalid("a", "not valid JSON")},
      {R"({"a": "\ud800"})", invalid("a", "not valid JSON")},
      {R"({"a": "\udc00\ud800"})", invalid("a", "not valid JSON")},
      {"{\"a\": \"\xFF\"}", invalid("a", "not valid JSON")},
      {"{\"a\": \"\xC0\xAF\"}", invalid("a", "not valid JSON")},      // overlong "/"
      {"{\"a\": \"\xED\xA0\x80\"}", invalid("a", "not valid JSON")},  // a surrogate
      {"{\"a\": \"\xF4\x90\x80\x80\"}", invalid("a", "not valid JSON")},
      {std::string("{\"a\": \"x\0y\"}", 11), invalid("a", "not valid JSON")},
      {"{\"a\": \"tab\there\"}", invalid("a", "not valid JSON")},
      {R"({"a": 01})", invalid("a", "not valid JSON")},
      {R"({"a": 1.})", invalid("a", "not valid JSON")},
      {R"({"a": -})", invalid("a", "not valid JSON")},
      {R"({"a": 1e})", invalid("a", "not valid JSON")},
      {R"({"a": +1})", invalid("a", "not valid JSON")},
      {R"({"a": )" + std::string(200, '[') + std::string(200, ']') + "}",
       invalid("a", "not valid JSON")},
      {R"({"a": 1, "a": 2})", invalid("a", "given twice")},
      {R"({"a": 1, "\u0061": 2})", invalid("a", "given twice")},
      {R"({"a": [1, 2})", invalid("a", "not valid JSON")},
      {R"({"a": [1, 2)", not_object},
      {R"({"a": 1,})", not_object},
      {R"({"a": "x)", not_object},
      {"{\"\xFF\": 1}", not_object},
  };
  for (const auto& c : cases) EXPECT_EQ(call(d, "load", c.args), c.envelope) << c.args;
  EXPECT_EQ(runs, 0);

  // Well-formed texts of every kind still pass.
  for (const char* ok : {R"({"a": [true, false, null, -0, 0.5, 1e+2, 2E-3, "\ud83d\ude00"]})",
                         "{\"a\": \"\xE6\x97\xA5\xF0\x9F\x98\x80\", \"b\": {\"a\": 1}}",
                         R"( { "a" : { "x" : 1 , "x" : 2 } } )"})
    EXPECT_EQ(call(d, "load", ok), R"({"ok":1})") << ok;
}

TEST(Dispatcher, NamesMatchExactly) {
  Dispatcher d;
  d.add("load_app_data", Runs::on_caller, []() -> Answer { return std::string("1"); });
  // Empty text counts as no arguments for a command that reads none.
  EXPECT_EQ(call(d, "load_app_data", ""), R"({"ok":1})");
  // A command without arguments answers the same whatever object is sent.
  EXPECT_EQ(call(d, "load_app_data", R"({"x":[1]})"), R"({"ok":1})");
  for (const char* name : {"Load_app_data", "load_app_data ", "load"}) {
    // For an unknown name invoke returns false and leaves the callback alone, so its caller can
    // still answer in another way. The dispatch used by call turns the same case into an error
    // envelope.
    EXPECT_FALSE(d.invoke(name, "{}", [](std::string) { FAIL() << "answered"; }));
    EXPECT_EQ(call(d, name, "{}"), std::string(R"({"error":"unknown command: )") + name + "\"}");
  }
}

// Byte lists in the usual form are decoded as the arguments are scanned;
// every other form, and a list cut short after some elements, must answer as
// if the text were read after the scan.
TEST(Dispatcher, ByteListsAnswerAlikeInEveryForm) {
  Dispatcher d;
  d.add(
      "bytes", Runs::blocking,
      [](const ByteArray& b, const std::string& name) -> Answer {
        std::string out;
        write_byte_array(b.bytes(), out);
        // The body writes back what it received, so a difference in decoding shows up in the
        // envelope. The list is joined by hand because an answer is raw JSON; only the name needs
        // json_string for its quotes and escapes.
        return "[" + out + "," + json_string(name) + "]";
      },
      bytes_arg("bytes"), text_arg("name"));
  struct Case {
    const char* args;
    const char* envelope;
  };
  // The bad element often comes after several good ones, so that the quick decoding has already
  // begun when it has to give up. The list ending in 256 must still report 256 and not a partial
  // result. An escaped key, spaces and -0 are accepted, with -0 read as 0, while 1e0 is refused
  // and shown as 1.0. An error in the object itself wins over a good list before it, as in
  // [1,2,3]x.
  const Case cases[] = {
      {R"({"bytes":[0,255,7,10,100,9],"name":"a"})", R"({"ok":[[0,255,7,10,100,9],"a"]})"},
      {R"({"name":"a","bytes":[]})", R"({"ok":[[],"a"]})"},
      {R"({"b\u0079tes":[5,6] , "name":"[1,2]"})", R"({"ok":[[5,6],"[1,2]"]})"},
      {R"({"bytes":[ 1, 2 ],"name":"a"})", R"({"ok":[[1,2],"a"]})"},
      {R"({"bytes":[10,20,30,-0,200],"name":"a"})", R"({"ok":[[10,20,30,0,200],"a"]})"},
      {R"({"bytes":[10,20,30,1e0],"name":"a"})",
       R"({"error":"bytes: invalid argument `bytes`: expected a byte (0 to 255), got 1.0"})"},
      {R"({"bytes":[1,2,3,4,5,6,255,256],"name":"a"})",
       R"({"error":"bytes: invalid argument `bytes`: expected a byte (0 to 255), got 256"})"},
      {R"({"bytes":[-1],"name":"a"})",
       R"({"error":"bytes: invalid argument `bytes`: expected a byte (0 to 255), got -1"})"},
      {R"({"bytes":[10,20,010],"name":"a"})",
       R"({"error":"bytes: invalid argument `bytes`: not valid JSON"})"},
      {R"({"bytes":[1,2],"bytes":[3],"name":"a"})",
       R"({"error":"bytes: invalid argument `bytes`: given twice"})"},
      {R"({"bytes":[1,2],"name":5})",
       R"({"error":"bytes: invalid argument `name`: expected a string, got number"})"},
      {R"({"bytes":[1,2]})", R"({"error":"bytes: missing argument `name`"})"},
      {R"({"bytes":[1,2,3])", R"({"error":"bytes: arguments must be a JSON object"})"},
      {R"({"bytes":[1,2,3]x,"name":"a"})", R"({"error":"bytes: arguments must be a JSON object"})"},
      {R"({"bytes":[1,2,3)", R"({"error":"bytes: arguments must be a JSON object"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(call(d, "bytes", c.args), c.envelope) << c.args;
}

TEST(Dispatcher, MessagesAreJsonStringsWithJapaneseKeptRaw) {
  Dispatcher d;
  d.add("refuse", Runs::on_caller,
        []() -> Answer { return fail("保存先を確認できません: \"x\"\n"); });
  EXPECT_EQ(call(d, "refuse", "{}"), R"({"error":"保存先を確認できません: \"x\"\n"})");
}

TEST(Dispatcher, AbnormalEndsAreAnsweredWithTheDescriptionAndTheCommandsPrefix) {
  Dispatcher d;
  // The thrown text follows a fixed phrase, and a prefix given at registration goes in front of
  // both.
  d.add("export_backup", Runs::job, []() -> Answer { throw std::runtime_error("boom"); });
  d.add_with_prefix("google_sync_all", Runs::job, "Google同期処理を完了できません: ",
                    []() -> Answer { throw std::runtime_error("boom"); });
  // An int has no what() to quote, so the answer falls back to "unknown failure". It also shows
  // that a body on the caller's thread is guarded like a pooled one.
  d.add("sync_throw", Runs::on_caller, []() -> Answer { throw 42; });
  EXPECT_EQ(call(d, "export_backup", "{}"), R"({"error":"job ended abnormally: boom"})");
  EXPECT_EQ(call(d, "google_sync_all", "{}"),
            R"({"error":"Google同期処理を完了できません: job ended abnormally: boom"})");
  EXPECT_EQ(call(d, "sync_throw", "{}"), R"({"error":"job ended abnormally: unknown failure"})");
}

// A large answer is written straight into its envelope, and what the body
// leaves behind lives until the answer has been handed over, then goes.
TEST(Dispatcher, WrittenAnswersKeepTheirLeftoversUntilAnswered) {
  for (Runs runs : {Runs::on_caller, Runs::blocking}) {
    Dispatcher d;
    // A weak pointer watches the leftover without keeping it alive, so expired() tells when its
    // last owner has let go.
    std::weak_ptr<std::string> watched;
    d.add("calendar", runs, [&]() -> Answer {
      auto leftover = std::make_shared<std::string>(1 << 20, 'x');
      watched = leftover;
      return AnswerJson::written([](std::string& out) { out += R"({"data":[1,2]})"; })
          .release_after_answer(std::move(leftover));
    });
    std::promise<std::string> answer;
    bool alive_while_answering = false;
    d.dispatch("calendar", "{}", [&](std::string envelope) {
      // The flag is a plain bool that may be written on a pool thread. It is set before set_value,
      // and the test reads it only after get(), which puts the write before the read.
      alive_while_answering = !watched.expired();
      answer.set_value(std::move(envelope));
    });
    EXPECT_EQ(answer.get_future().get(), R"({"ok":{"data":[1,2]}})");
    // The leftover is released after the callback returns, so get() can come back while it still
    // exists. Without this wait the expired() check would race with the pool.
    d.wait_idle();
    EXPECT_TRUE(alive_while_answering);
    EXPECT_TRUE(watched.expired());
  }
}

TEST(Dispatcher, CallerThreadOnlyForOnCallerCommands) {
  Dispatcher d;
  auto here = std::this_thread::get_id();
  // These are written by the bodies without a lock. The pooled one is read only after call has
  // returned, and the future inside call orders the write before the read.
  std::thread::id seen_caller, seen_blocking;
  d.add("window", Runs::on_caller, [&]() -> Answer {
    seen_caller = std::this_thread::get_id();
    return std::string("null");
  });
  d.add("storage", Runs::blocking, [&]() -> Answer {
    seen_blocking = std::this_thread::get_id();
    return std::string("null");
  });
  std::thread::id answered_on;
  // This uses invoke directly and not call, because the point is that the answer has arrived, on
  // this same thread, by the time invoke returns.
  ASSERT_TRUE(
      d.invoke("window", "{}", [&](std::string) { answered_on = std::this_thread::get_id(); }));
  EXPECT_EQ(seen_caller, here);
  EXPECT_EQ(answered_on, here);  // settled before invoke returns
  call(d, "storage", "{}");
  EXPECT_NE(seen_blocking, here);
}

TEST(Dispatcher, JobsRunAtTheSameTimeAndAnswerIndependently) {
  // Each job waits until all of them have started: this only finishes if the
  // pool runs them side by side rather than one after another.
  constexpr int kJobs = 6;
  Dispatcher d;
  std::latch all_started(kJobs);
  d.add(
      "wait", Runs::job,
      [&](std::string tag) -> Answer {
        // No body gets past this point until all six have arrived, so a pool with fewer than six
        // threads for jobs would hang here and never answer.
        all_started.arrive_and_wait();
        return json_string(tag);
      },
      text_arg("tag"));
  std::vector<std::promise<std::string>> answers(kJobs);
  for (int i = 0; i < kJobs; ++i) {
    std::string args = R"({"tag":"t)" + std::to_string(i) + "\"}";
    // The index is captured by value because the loop moves on before the answers come. The vector
    // already has its full size, so the promises do not move while callbacks refer to them.
    ASSERT_TRUE(d.invoke("wait", args, [&answers, i](std::string e) { answers[i].set_value(e); }));
  }
  // The answers are collected by index and not by arrival, so whichever job ends first, each tag
  // must be found at its own promise.
  for (int i = 0; i < kJobs; ++i)
    EXPECT_EQ(answers[i].get_future().get(), R"({"ok":"t)" + std::to_string(i) + "\"}");
}

}  // namespace
}  // namespace vellarin

namespace vellarin {
namespace {

// Without a thread to run it on, a pooled command is still answered, with the
// runtime's description of the failure, and nothing escapes the dispatcher.
TEST(Dispatcher, AnswersWhenNoWorkerCanBeStarted) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the limit leaves";
#else
  // The case runs as a separate program, so the limit it works under does not reach the other
  // tests. An exception that escaped there would end that program abnormally, and the exit code
  // would not be 0.
  auto ran = testing::run_program(std::string(VELLARIN_TEST_BIN_DIR) + "/no_threads_main", {});
  EXPECT_EQ(ran.code, 0);
  // Only the start is compared, as the rest is the runtime's own wording.
  EXPECT_TRUE(ran.out.starts_with("{\"error\":\"job ended abnormally: ")) << ran.out;
#endif
}

}  // namespace
}  // namespace vellarin
