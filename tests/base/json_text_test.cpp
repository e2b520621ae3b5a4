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
    // Parsing back proves the escapes mean the input, not just that they look as expected.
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

TEST(JsonText, MakesTextAsciiSoThatItReadsBackAsTheSameValue) {
  struct Case {
    std::string in, out;
  };
  // For 🎉, U+1F389, subtracting 0x10000 leaves 0xF389. Its upper bits, 0x3C, give d83c and its
  // lower ten, 0x389, give df89. DEL stays as it is, being ASCII already.
  const std::vector<Case> table = {
      {R"({"a":[1,"x\"y"]})", R"({"a":[1,"x\"y"]})"},
      {"\"予定\"", R"("\u4e88\u5b9a")"},
      {"\"é\x7f\"", "\"\\u00e9\x7f\""},
      // Beyond U+FFFF: a surrogate pair.
      {"\"🎉𠮷\"", R"("\ud83c\udf89\ud842\udfb7")"},
      {"\"a\u2028b\u2029\"", R"("a\u2028b\u2029")"},
      {"{\"キー\":\"（～）\",\"n\":\"\\u3042\"}",
       R"({"\u30ad\u30fc":"\uff08\uff5e\uff09","n":"\u3042"})"},
  };
  for (const Case& c : table) {
    std::string text = c.in;
    ASSERT_TRUE(make_json_text_ascii(text)) << c.in;
    EXPECT_EQ(text, c.out);
    EXPECT_EQ(nlohmann::json::parse(text), nlohmann::json::parse(c.in)) << c.in;
  }
  // Not UTF-8: a stray byte, a cut sequence, an encoded surrogate, an overlong form.
  for (std::string bad : {"\"\xff\"", "\"予\xe4\xba\"", "\"\xed\xa0\x80\"", "\"\xc0\xaf\""}) {
    std::string text = bad;
    EXPECT_FALSE(make_json_text_ascii(text));
    // A refusal must not leave the text half converted.
    EXPECT_EQ(text, bad) << "left as it was";
  }
}

}  // namespace
}  // namespace vellarin
