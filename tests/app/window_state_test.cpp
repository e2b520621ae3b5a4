/*
 * Checks how window placements are kept per screen layout in one JSON file, using real files in a
 * temporary folder. Saving reads the file, replaces or appends one profile and writes it back, so
 * the tests save, load and then compare the order of the keys or the exact text. They also write
 * documents by hand, to pin down what the reader refuses as a whole, what it skips and how the
 * older single-placement form is migrated.
 */
#include "app/window/window_state.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "storage/support/storage_sandbox.h"

namespace vellarin {
namespace {

namespace fs = std::filesystem;

class WindowStateTest : public ::testing::Test {
 protected:
  fs::path file() const { return folder_ / "window-state.json"; }
  void write(const std::string& text) { testing::write_text(file(), text); }
  std::string read(const fs::path& p) const { return testing::read_text(p); }
  std::vector<std::string> keys(const WindowStateFile& state) {
    std::vector<std::string> out;
    for (const auto& p : state.profiles) out.push_back(p.layoutId);
    return out;
  }

  testing::TempDir dir_;
  // Initialised from dir_, so it has to be declared after it.
  const fs::path folder_ = dir_.path();
};

const WindowPlacement kPlace{100, 50, 1200, 800, false};

TEST_F(WindowStateTest, WritesTheDocumentByteForByte) {
  save_window_profile(folder_, "layout-1-4b9432be7bfb9730", {-10, 20, 1200, 800, true});
  EXPECT_EQ(read(file()),
            "{\n  \"version\": 2,\n  \"profiles\": [\n    {\n      \"layoutId\": "
            "\"layout-1-4b9432be7bfb9730\",\n      \"x\": -10,\n      \"y\": 20,\n      "
            "\"width\": 1200,\n      \"height\": 800,\n      \"maximized\": true\n    }\n  ]\n}");
  // An empty list stays on one line, and as above the text ends without a newline.
  EXPECT_EQ(write_window_state_pretty({}), "{\n  \"version\": 2,\n  \"profiles\": []\n}");
}

TEST_F(WindowStateTest, KeepsTheTwelveNewestAndMovesAResavedKeyToTheEnd) {
  // Thirteen saves against a limit of twelve: k0, the oldest, is dropped and k1 moves to the
  // front.
  for (int i = 0; i < 13; ++i) save_window_profile(folder_, "k" + std::to_string(i), kPlace);
  auto state = load_window_state(folder_, "k0");
  ASSERT_EQ(state.profiles.size(), 12u);
  EXPECT_EQ(state.profiles.front().layoutId, "k1");
  // The old k5 is taken out before the new one is appended, so the count stays at 12 and k5
  // becomes the last to be dropped.
  save_window_profile(folder_, "k5", {1, 2, 3, 4, false});
  state = load_window_state(folder_, "k0");
  EXPECT_EQ(state.profiles.back().layoutId, "k5");
  EXPECT_EQ(state.profiles.back().placement, (WindowPlacement{1, 2, 3, 4, false}));
  EXPECT_EQ(state.profiles.size(), 12u);
}

TEST_F(WindowStateTest, AHandEditedLongDocumentKeepsItsLastElevenAndTheSavedOne) {
  WindowStateFile hand;
  for (int i = 0; i < 20; ++i) hand.profiles.push_back({"k" + std::to_string(i), kPlace});
  write(write_window_state_pretty(hand));
  EXPECT_EQ(load_window_state(folder_, "x").profiles.size(), 20u) << "read whole";
  // The limit applies on saving, not on loading. Taking out k19 leaves k0 to k18; the last eleven
  // of those, k8 to k18, stay, and the new k19 makes twelve.
  save_window_profile(folder_, "k19", kPlace);
  auto state = load_window_state(folder_, "x");
  std::vector<std::string> expected;
  for (int i = 8; i < 19; ++i) expected.push_back("k" + std::to_string(i));
  expected.push_back("k19");
  EXPECT_EQ(keys(state), expected);
}

TEST_F(WindowStateTest, OneBadProfileLeavesNoProfileAtAll) {
  const std::string good = R"({"layoutId":"a","x":1,"y":2,"width":3,"height":4,"maximized":false})";
  // Besides a negative width, these are whole numbers written with a fraction or an exponent, a
  // repeated member, an x one above the 32-bit maximum of 2147483647, and an array in place of an
  // object. The valid profile ahead of each shows that the document is dropped as a whole, not
  // entry by entry.
  for (std::string bad : {R"({"layoutId":"b","x":1,"y":2,"width":-1,"height":4,"maximized":false})",
                          R"({"layoutId":"b","x":100.0,"y":2,"width":3,"height":4,"maximized":false})",
                          R"({"layoutId":"b","x":1e2,"y":2,"width":3,"height":4,"maximized":false})",
                          R"({"layoutId":"b","x":1,"x":1,"y":2,"width":3,"height":4,"maximized":false})",
                          R"({"layoutId":"b","x":2147483648,"y":2,"width":3,"height":4,"maximized":false})",
                          R"(["b",1,2,3,4,false])"}) {
    SCOPED_TRACE(bad);
    write(R"({"version":2,"profiles":[)" + good + "," + bad + "]}");
    EXPECT_TRUE(load_window_state(folder_, "a").profiles.empty());
  }
}

TEST_F(WindowStateTest, UnknownVersionsAndLegacyMembersGiveNoProfiles) {
  const std::string v3 = R"({"version":3,"profiles":[]})";
  write(v3);
  EXPECT_TRUE(load_window_state(folder_, "a").profiles.empty());
  EXPECT_EQ(read(file()), v3) << "left alone until the next save";
  // Saving over an unknown version replaces the document, and nothing from it is carried along.
  save_window_profile(folder_, "a", kPlace);
  EXPECT_EQ(keys(load_window_state(folder_, "a")), std::vector<std::string>{"a"});

  write(R"({"version":2,"x":1,"y":2,"width":3,"height":4,"maximized":false})");
  EXPECT_TRUE(load_window_state(folder_, "a").profiles.empty()) << "a legacy document of version 2";

  write(R"({"version":2,"profiles":[],"x":1,"y":2,"width":3,"height":4,"maximized":false})");
  // Asks the reader directly, because load_window_state would give an empty list both for a
  // refused document and for this accepted one.
  auto read_back = read_window_state_json(read(file()));
  ASSERT_TRUE(read_back);
  EXPECT_TRUE(std::holds_alternative<WindowStateFile>(*read_back));
}

TEST_F(WindowStateTest, MigratesALegacyDocumentOnce) {
  const std::string legacy = R"({"version":1,"x":100,"y":50,"width":1200,"height":800,"maximized":false})";
  write(legacy);
  // A legacy document has no layout key, so its placement is filed under the key the caller asks
  // for.
  auto state = load_window_state(folder_, "layout-1-4b9432be7bfb9730");
  ASSERT_EQ(state.profiles.size(), 1u);
  EXPECT_EQ(state.profiles[0], (WindowProfile{"layout-1-4b9432be7bfb9730", kPlace}));
  // The backup holds the original bytes, while the main file is already rewritten in the new form.
  EXPECT_EQ(read(folder_ / "window-state.v1.backup.json"), legacy);
  EXPECT_EQ(read(file()), write_window_state_pretty(state));

  // The same fields as an array, with a backup already present: the first original must survive.
  write(R"([1,0,0,900,700,true])");
  load_window_state(folder_, "other");
  EXPECT_EQ(read(folder_ / "window-state.v1.backup.json"), legacy) << "never replaced";
}

TEST_F(WindowStateTest, UnknownMembersAreNotWrittenBack) {
  write(R"({"version":2,"extra":[1,{"a":2}],"profiles":[{"layoutId":"a","x":1,"y":2,"width":3,"height":4,"maximized":false,"note":"x"}]})");
  // Unknown members do not make a document invalid, but they are lost on the next save because
  // only known fields are written.
  EXPECT_EQ(load_window_state(folder_, "a").profiles.size(), 1u);
  save_window_profile(folder_, "b", kPlace);
  EXPECT_EQ(read(file()).find("note"), std::string::npos);
  EXPECT_EQ(read(file()).find("extra"), std::string::npos);
}

}  // namespace
}  // namespace vellarin
