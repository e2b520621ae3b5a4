// The switch commands through the command-line transport: choose, preview and
// apply in one process, as the page would send them.
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "common/program.h"
#include "support/storage_sandbox.h"
#include "switch_fixture.h"

namespace vellarin {
namespace {

using namespace switch_test;
using nlohmann::json;

// Found relative to the folder of the test binaries, so it depends on the layout of the build
// tree. SetUp skips the tests when nothing is there.
const fs::path kInvoke = fs::path(VELLARIN_TEST_BIN_DIR) / "../../tools/vellarin-invoke";

// "vellarin-invoke -": one command line in, one envelope line out.
class InvokeSession {
 public:
  // dump() without an indent writes a single line and escapes line breaks inside strings, so a
  // command always fits the one-line protocol. The call then waits for the matching answer line,
  // which keeps requests and answers in step.
  json send(const std::string& command, const json& args) {
    program_.write_line(command + " " + args.dump());
    return json::parse(program_.read_line());
  }

 private:
  // One process serves the whole session, so a token from a preview can be used by a later apply.
  // The tests set the dialog variable before creating a session, because a child process gets the
  // environment as it is when started.
  testing::Program program_{kInvoke.string(), {"-"}};
};

class SwitchInvoke : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running; TearDown still runs.
    if (!fs::exists(kInvoke)) GTEST_SKIP() << "vellarin-invoke is not built";
    write_file(sandbox.default_dir() / "calendar-data.json", calendar_json(2));
    write_file(sandbox.default_dir() / "notes.txt", "stays behind");
  }
  // Keeps the prepared dialog answer from leaking into later tests of this process and the
  // children they start.
  void TearDown() override { ::unsetenv("VELLARIN_TEST_FOLDER_DIALOG"); }

  testing::StorageSandbox sandbox;
};

// Makes two switches in a row: a copy into an empty folder, then the adoption of a folder that
// already has data. The second preview must name the first target as its source, which shows that
// the running process follows its own switch.
TEST_F(SwitchInvoke, CopiesThenAdoptsThroughOneProcess) {
  // The space checks that the path survives the trip through the command line.
  const fs::path copy_target = sandbox.root() / "copy here";
  const fs::path adopt_target = sandbox.root() / "adopt";
  fs::create_directories(copy_target);
  write_file(adopt_target / "calendar-data.json", calendar_json(3, 3));
  ::setenv("VELLARIN_TEST_FOLDER_DIALOG", copy_target.c_str(), 1);
  InvokeSession session;

  const json chosen = session.send("choose_storage_directory", json::object());
  ASSERT_EQ(chosen, json({{"ok", copy_target.string()}}));

  json preview = session.send("preview_storage_directory", {{"directory", chosen["ok"]}});
  ASSERT_TRUE(preview.contains("ok")) << preview;
  EXPECT_EQ(preview["ok"]["sourceEventCount"], 2);
  EXPECT_EQ(preview["ok"]["targetEventCount"], nullptr);
  const json token = preview["ok"]["token"];

  json applied =
      session.send("apply_storage_directory", {{"token", token}, {"mode", "copyCurrent"}});
  ASSERT_TRUE(applied.contains("ok")) << applied;
  EXPECT_EQ(applied["ok"]["directory"], fs::canonical(copy_target).string());
  EXPECT_EQ(applied["ok"]["data"]["events"].size(), 2u);
  // A token works once. Sending it again is answered with a request to check the folder anew, and
  // the load that follows still reports the copied folder.
  EXPECT_EQ(session.send("apply_storage_directory", {{"token", token}, {"mode", "copyCurrent"}}),
            json({{"error", "もう一度保存先を確認してください"}}));
  EXPECT_EQ(session.send("load_app_data", json::object())["ok"]["directory"],
            fs::canonical(copy_target).string());
  // The copy takes over the calendar's own files, not everything in the folder, so the notes.txt
  // from SetUp must be absent.
  EXPECT_FALSE(fs::exists(copy_target / "notes.txt"));

  preview = session.send("preview_storage_directory", {{"directory", adopt_target.string()}});
  ASSERT_TRUE(preview.contains("ok")) << preview;
  EXPECT_EQ(preview["ok"]["sourceDirectory"], fs::canonical(copy_target).string());
  EXPECT_EQ(preview["ok"]["targetEventCount"], 3);
  // Here the mode is an object with a null value, {"useExisting":null}, while "copyCurrent" was
  // sent as a plain string; both forms must be understood. The adopted file was written in version
  // 3 and comes back as version 5.
  applied = session.send("apply_storage_directory",
                         {{"token", preview["ok"]["token"]}, {"mode", {{"useExisting", nullptr}}}});
  ASSERT_TRUE(applied.contains("ok")) << applied;
  EXPECT_EQ(applied["ok"]["data"]["version"], 5);
  EXPECT_EQ(session.send("get_storage_info", json::object())["ok"]["directory"],
            fs::canonical(adopt_target).string());
}

TEST_F(SwitchInvoke, CancelAnswersNullAndBadArgumentsAreRefused) {
  ::setenv("VELLARIN_TEST_FOLDER_DIALOG", "cancel", 1);
  InvokeSession session;
  // Cancelling the dialog is a normal answer with null, not an error.
  EXPECT_EQ(session.send("choose_storage_directory", json::object()), json({{"ok", nullptr}}));
  // Neither the mode nor the token is one the process knows, so the test asks just for an error
  // and leaves its wording open.
  EXPECT_TRUE(session.send("apply_storage_directory", {{"token", "1-1"}, {"mode", "move"}})
                  .contains("error"));
  EXPECT_TRUE(session.send("preview_storage_directory", json::object()).contains("error"));
  EXPECT_EQ(session.send("preview_storage_directory", {{"directory", "relative"}}),
            json({{"error", "保存先はドライブ名から始まる絶対パスで指定してください"}}));
}

}  // namespace
}  // namespace vellarin
