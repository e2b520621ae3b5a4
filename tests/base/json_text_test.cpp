#include "base/json_text.h"

#include <gtest/gtest.h>

#include "nlohmann/json.hpp"

namespace vellarin {
namespace {

TEST(JsonText, EscapesOnlyQuoteBackslashAndControlCharacters) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> table = {
      {"a\tb\nc\"d\\e", R"("a\tb\nc\"d\\e")"},
      {"予定\x7f/", "\"予定\x7f/\""},
      {std::string("\0\x01\x1f\b\f\r", 6), R"("\u0000\u0001\u001f\b\f\r")"},
      {"\x1a\x0b", R"("\u001a\u000b")"},
      {"", R"("")"},
  };
  for (const Case& c : table) {
    std::string out;
    append_json_string(out, c.in);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(nlohmann::json::parse(out).get<std::string>(), c.in);
  }
  // Every control character, checked against an independent writer.
  for (int ch = 0; ch < 0x20; ++ch) {
    std::string in(1, static_cast<char>(ch));
    std::string out;
    append_json_string(out, in);
    EXPECT_EQ(out, nlohmann::json(in).dump()) << ch;
  }
}

}  // namespace
}  // namespace vellarin
