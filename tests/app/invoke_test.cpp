// The command-line transport, run as the program it is on real data folders.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "common/program.h"
#include "records/app_data.h"
#include "records/record_io.h"
#include "storage/support/storage_sandbox.h"

namespace vellarin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Program;
using testing::read_text;
using testing::run_program;
using testing::StorageSandbox;

// The path comes from the build, so every test here drives the built executable as a child process
// and sees only its output, its exit code and the files it leaves.
const std::string kInvoke = VELLARIN_INVOKE_BIN;

// Uses the project's own compact writer, because the first test compares the program's output with
// this text byte for byte; another spacing or member order would fail there.
std::string compact(const AppData& d) {
  std::string out;
  write_app_data_compact(d, out);
  return out;
}

// Makes a one-day, all-day event in which only the id varies, so tests can tell events apart by
// id. The Japanese title sends non-ASCII text through every save and load.
CalendarEvent event(std::string id) {
  CalendarEvent e;
  e.id = std::move(id);
  e.title = "予定";
  e.date = e.endDate = "2024-05-10";
  e.allDay = true;
  return e;
}

// Builds the argument object by hand to fix the member order. Other tests depend on it: one cuts
// the text at `expectedDirectory`, which must stay last, and another splices a member in after the
// opening brace. The directory goes through json so that quotes and backslashes in a path are
// escaped.
std::string save_args(const AppData& data, const AppData& expected, const std::string& directory) {
  return "{\"data\":" + compact(data) + ",\"expected\":" + compact(expected) +
         ",\"expectedDirectory\":" + json(directory).dump() + "}";
}

// The document and folder of a load answer.
std::pair<AppData, std::string> loaded(const json& answer) {
  // A document that cannot be read is recorded as a failure and replaced by an empty AppData, so
  // the caller carries on. A missing `data` or `directory` member makes at() throw instead.
  auto data = app_data_from_value(answer.at("data"));
  EXPECT_TRUE(data) << data.error();
  return {data.value_or(AppData{}), answer.at("directory").get<std::string>()};
}

// The test framework builds a new fixture for each test, so each has its own sandbox, and the
// child processes started within one test share that sandbox's data file.
class Invoke : public ::testing::Test {
 protected:
  fs::path data_file() const { return sandbox_.default_dir() / "calendar-data.json"; }
  StorageSandbox sandbox_;
};

TEST_F(Invoke, PrintsTheAnswerOrTheMessageWithTheExitCode) {
  auto load = run_program(kInvoke, {"load_app_data", "{}"});
  ASSERT_EQ(load.code, 0) << load.out;
  auto [data, directory] = loaded(json::parse(load.out));
  EXPECT_EQ(data, default_app_data());
  EXPECT_EQ(directory, sandbox_.default_dir().string());
  // The answer is printed as the dispatcher wrote it: compact, one line.
  EXPECT_EQ(load.out,
            "{\"data\":" + compact(data) + ",\"directory\":" + json(directory).dump() + "}\n");

  const std::string stored = read_text(data_file());
  AppData changed = data;
  changed.events.push_back(event("e1"));
  std::string args = save_args(changed, data, directory);
  // erase with one argument removes everything to the end, closing brace included, which is why
  // the call below adds `}` again. The rest stays valid JSON, so the missing member is the only
  // reason to refuse.
  args.erase(args.find(",\"expectedDirectory\""));
  auto refused = run_program(kInvoke, {"save_app_data", args + "}"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.out, "\"save_app_data: missing argument `expectedDirectory`\"\n");
  EXPECT_EQ(read_text(data_file()), stored);

  // Only the capital L is wrong: command names are matched by exact case.
  auto unknown = run_program(kInvoke, {"Load_app_data", "{}"});
  EXPECT_EQ(unknown.code, 1);
  EXPECT_EQ(unknown.out, "\"unknown command: Load_app_data\"\n");

  // The argument text is left out altogether here, and the command must still answer.
  auto info = run_program(kInvoke, {"get_storage_info"});
  EXPECT_EQ(info.code, 0);
  EXPECT_EQ(json::parse(info.out),
            json({{"directory", directory}, {"defaultDirectory", directory}, {"available", true}}));
  auto folder = run_program(kInvoke, {"get_data_directory", "{}"});
  EXPECT_EQ(folder.out, json(directory).dump() + "\n");
}

// Malformed argument texts are refused before any command runs, also in
// members no command reads, and the data file stays byte for byte.
TEST_F(Invoke, RefusesMalformedArgumentsAndLeavesTheFileAlone) {
  auto load = run_program(kInvoke, {"load_app_data", "{}"});
  ASSERT_EQ(load.code, 0) << load.out;
  auto [data, directory] = loaded(json::parse(load.out));
  const std::string stored = read_text(data_file());
  AppData changed = data;
  changed.events.push_back(event("e1"));
  const std::string good = save_args(changed, data, directory);
  // substr(1) drops the opening brace of the good text, giving `data` twice: first the unchanged
  // document, then the changed one. Silently keeping either would hide the conflict, so the whole
  // call must be refused.
  const std::string twice = "{\"data\":" + compact(data) + "," + good.substr(1);

  struct Case {
    std::string command, args, out;
  };
  const Case cases[] = {
      {"load_app_data", R"({"a": tru})", "load_app_data: invalid argument `a`: not valid JSON"},
      {"load_app_data", R"({"a": 1, "a": 2})", "load_app_data: invalid argument `a`: given twice"},
      {"load_app_data", "{\"a\": \"\xFF\"}", "load_app_data: invalid argument `a`: not valid JSON"},
      {"load_app_data", R"({"a": "\ud800"})",
       "load_app_data: invalid argument `a`: not valid JSON"},
      {"load_app_data", R"({"a": 01})", "load_app_data: invalid argument `a`: not valid JSON"},
      {"load_app_data", R"({"a": 1,})", "load_app_data: arguments must be a JSON object"},
      {"save_app_data", twice, "save_app_data: invalid argument `data`: given twice"},
      {"save_app_data", good.substr(0, good.size() - 1) + ",\"x\":[1,]}",
       "save_app_data: invalid argument `x`: not valid JSON"},
  };
  for (const auto& c : cases) {
    auto ran = run_program(kInvoke, {c.command, c.args});
    EXPECT_EQ(ran.code, 1) << c.args;
    EXPECT_EQ(ran.out, json(c.out).dump() + "\n") << c.args;
    EXPECT_EQ(read_text(data_file()), stored) << c.args;
  }
  // The unspoiled text is accepted, which shows that the refusals came from the spoiled parts. It
  // also needs the file unchanged, since its expected document is the one loaded at the start.
  auto saved = run_program(kInvoke, {"save_app_data", good});
  EXPECT_EQ(saved.code, 0) << saved.out;
}

TEST_F(Invoke, RunsSeveralCommandsInOneProcessInOrder) {
  // With "-" the program reads one command per input line, the name and then its arguments, and
  // answers each with one line holding `ok` or `error`.
  Program p(kInvoke, {"-"});
  ASSERT_TRUE(p.started());
  p.write_line("load_app_data {}");
  auto first = json::parse(p.read_line());
  auto [data, directory] = loaded(first.at("ok"));

  AppData changed = data;
  changed.events.push_back(event("e1"));
  p.write_line("save_app_data " + save_args(changed, data, directory));
  EXPECT_EQ(json::parse(p.read_line()).at("ok").at("data"), to_value(changed));

  // The same expected document again: it is no longer what is stored.
  AppData other = data;
  // `other` is built on the first document, but the file now also holds e1. Accepting this save
  // would silently drop e1.
  other.events.push_back(event("e2"));
  p.write_line("save_app_data " + save_args(other, data, directory));
  EXPECT_EQ(p.read_line(), R"({"error":"DATA_CHANGED:保存直前に予定データが更新されました"})");

  p.write_line("nope");
  EXPECT_EQ(p.read_line(), R"({"error":"unknown command: nope"})");
  p.write_line("load_app_data");
  // The refused save and the unknown command must neither end the process nor alter the file, so
  // the document with e1 comes back.
  EXPECT_EQ(json::parse(p.read_line()).at("ok").at("data"), to_value(changed));
  // The end of input ends the program. Its exit code is 0 although two commands failed, because
  // failures are reported per line.
  p.close_input();
  EXPECT_EQ(p.wait(), 0);
}

TEST_F(Invoke, TwoProcessesSavingAtOnceNeverLoseAChangeUnseen) {
  // The reader loop expects a parsable file from its first pass, so this load has to finish before
  // the writers start.
  ASSERT_EQ(run_program(kInvoke, {"load_app_data"}).code, 0);
  constexpr int kRounds = 25;
  struct Outcome {
    std::set<std::string> landed, refused;
    std::vector<std::string> other;
  };
  // Each thread writes only to its own element, and the main thread reads them after both joins,
  // so no lock is needed.
  Outcome outcomes[2];
  auto writer = [&](int who) {
    Program p(kInvoke, {"-"});
    for (int round = 0; round < kRounds; ++round) {
      p.write_line("load_app_data {}");
      // With exceptions turned off, a line that is not JSON gives a discarded value.
      // contains("ok") is then false and the round is recorded under `other`.
      auto answer = json::parse(p.read_line(), nullptr, false);
      if (!answer.contains("ok")) {
        outcomes[who].other.push_back(answer.dump());
        continue;
      }
      auto [data, directory] = loaded(answer["ok"]);
      // Ids such as p0-r7 differ between writers and rounds, so the size of a set counts saves.
      std::string id = "p" + std::to_string(who) + "-r" + std::to_string(round);
      AppData changed = data;
      changed.events.push_back(event(id));
      p.write_line("save_app_data " + save_args(changed, data, directory));
      auto saved = json::parse(p.read_line(), nullptr, false);
      if (saved.contains("ok")) {
        outcomes[who].landed.insert(id);
      } else if (saved.value("error", "").starts_with("DATA_CHANGED:")) {
        outcomes[who].refused.insert(id);
      } else {
        outcomes[who].other.push_back(saved.dump());
      }
    }
    p.close_input();
    p.wait();
  };
  std::thread a(writer, 0), b(writer, 1);
  // Meanwhile the file must parse whenever it is looked at.
  for (int i = 0; i < 200; ++i) {
    auto text = read_text(data_file());
    ASSERT_TRUE(app_data_from_json(text)) << text.substr(0, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  a.join();
  b.join();

  auto final_data = app_data_from_json(read_text(data_file()));
  ASSERT_TRUE(final_data);
  std::set<std::string> stored;
  for (const auto& e : final_data->events) stored.insert(e.id);
  std::set<std::string> landed;
  for (const auto& o : outcomes) {
    // The message is evaluated only when the check fails, so front() is never called on an empty
    // vector.
    EXPECT_TRUE(o.other.empty()) << o.other.front();
    // Each writer's 25 rounds must all end as landed or refused; a lower sum means a round ended
    // some other way.
    EXPECT_EQ(o.landed.size() + o.refused.size(), static_cast<std::size_t>(kRounds));
    landed.insert(o.landed.begin(), o.landed.end());
  }
  // Every save that landed is still there; none that was refused is.
  EXPECT_EQ(stored, landed);
}

TEST_F(Invoke, StorageCommandsStopForGoodOnceStorageWorkEndedAbnormally) {
  auto ran = run_program(std::string(VELLARIN_TEST_BIN_DIR) + "/poisoned_storage_main", {});
  std::vector<std::string> lines;
  // Splits at newlines and drops any text after the last one: "a\nb\n" gives a and b, then the
  // search from position 4 finds nothing and the loop stops.
  for (std::size_t at = 0, nl; (nl = ran.out.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(ran.out.substr(at, nl - at));
  ASSERT_EQ(lines.size(), 4u) << ran.out;
  EXPECT_EQ(lines[0], R"({"error":"job ended abnormally: injected"})");
  EXPECT_EQ(lines[1], R"({"error":"予定データの読み込みを開始できません"})");
  EXPECT_EQ(lines[2], R"({"error":"予定データの保存を開始できません"})");
  // Asking for the storage folder still works after the abnormal end; only load and save are
  // refused.
  EXPECT_TRUE(lines[3].starts_with(R"({"ok":{"directory":)")) << lines[3];
}

}  // namespace
}  // namespace vellarin
