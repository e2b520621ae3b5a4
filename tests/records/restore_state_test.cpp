// The file that holds restored Google accounts back: its reader's rules and
// its written form.
#include <gtest/gtest.h>

#include "records/restore_state.h"

namespace vellarin {
namespace {

// Each row gives one text and either the value it must read to or a refusal. The object form takes
// its keys in any order and skips unknown ones, while the array form is positional and must hold
// exactly two items. The version must fit 32 unsigned bits: 4294967295 reads, 4294967296 is
// refused.
TEST(RestoreState, ReadsBothFormsAndRefusesWhatIsMissingOrRepeated) {
  struct Case {
    const char* text;
    std::optional<RestoreState> read;  // nothing: refused
    // Left empty, it matches every message, because find("") returns 0; such rows check only that
    // the read fails.
    const char* error_part = "";
  } cases[] = {
      {R"({"version":1,"pending_accounts":[]})", RestoreState{1, {}}},
      {R"([1,[]])", RestoreState{1, {}}},
      {R"({"pending_accounts":["a","b"],"version":1,"other":{"x":[1]}})",
       RestoreState{1, {"a", "b"}}},
      // The version is not the reader's to judge.
      {R"({"version":2,"pending_accounts":["a"]})", RestoreState{2, {"a"}}},
      {R"({"version":4294967295,"pending_accounts":[]})", RestoreState{4294967295u, {}}},
      {R"({"version":1})", std::nullopt, "pending_accounts"},
      {R"({"version":1,"pendingAccounts":["a"]})", std::nullopt, "pending_accounts"},
      {R"({"version":1,"pending_accounts":[],"version":1})", std::nullopt, "duplicate"},
      {R"([1])", std::nullopt, "length"},
      {R"([1,[],3])", std::nullopt, ""},
      {R"({"version":-1,"pending_accounts":[]})", std::nullopt, ""},
      {R"({"version":4294967296,"pending_accounts":[]})", std::nullopt, ""},
      {R"({"version":1.5,"pending_accounts":[]})", std::nullopt, ""},
      {R"({"version":1,"pending_accounts":[1]})", std::nullopt, ""},
      {R"({"version":1,"pending_accounts":[]} x)", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto got = read_restore_state(c.text);
    // Tests whether a value is expected at all, so a row expecting an empty account list still
    // takes this branch.
    if (c.read) {
      // Stops the test here, since the next line dereferences the result.
      ASSERT_TRUE(got) << c.text << ": " << got.error();
      EXPECT_EQ(*got, *c.read) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_NE(got.error().find(c.error_part), std::string::npos) << c.text << ": " << got.error();
    }
  }
}

TEST(RestoreState, WritesSnakeCaseKeysInOrderWithTwoSpaces) {
  EXPECT_EQ(write_restore_state_pretty({1, {"a", "b"}}),
            "{\n  \"version\": 1,\n  \"pending_accounts\": [\n    \"a\",\n    \"b\"\n  ]\n}");
  // An empty list stays on one line as [], and neither form ends with a newline.
  EXPECT_EQ(write_restore_state_pretty({1, {}}),
            "{\n  \"version\": 1,\n  \"pending_accounts\": []\n}");
}

}  // namespace
}  // namespace vellarin
