#include "records/byte_array.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vellarin {
namespace {

std::string written(std::span<const std::uint8_t> bytes) {
  std::string out;
  write_byte_array(bytes, out);
  return out;
}

// Reading over the text either takes an array in the usual form, which the
// text reader reads alike from the same characters, or leaves the text
// exactly as it was. Texts are byte lists with a few characters changed, so
// that the decoding is often cut short after some elements were written over.
TEST(ByteArray, ReadingOverTheTextAgreesWithTheTextReader) {
  std::mt19937 random(20261217);
  const std::string noise = "[],  -0123456789.eE\"x}";
  int taken = 0, left = 0;
  for (int round = 0; round < 40000; ++round) {
    std::vector<std::uint8_t> bytes(random() % 12);
    for (auto& b : bytes)
      b = static_cast<std::uint8_t>(random() % 4 == 0 ? random() % 11 : random());
    std::string text = written(bytes);
    for (int changes = static_cast<int>(random() % 3); changes > 0; --changes) {
      std::size_t at = random() % (text.size() + 1);
      switch (random() % 3) {
        case 0:
          text.insert(at, 1, noise[random() % noise.size()]);
          break;
        case 1:
          if (at < text.size()) text.erase(at, 1);
          break;
        default:
          if (at < text.size()) text[at] = noise[random() % noise.size()];
      }
    }
    if (random() % 2) text += random() % 2 ? ",\"fileName\":\"a.wav\"}" : " ";

    std::string over = text;
    ByteArray read;
    std::size_t took = read_byte_array_over_text(over, read);
    if (took == 0) {
      ++left;
      ASSERT_EQ(over, text);
    } else {
      ++taken;
      ASSERT_LE(took, text.size());
      std::string_view source = std::string_view(text).substr(0, took);
      auto reference = byte_array_from_text(source);
      ASSERT_TRUE(reference) << text;
      ASSERT_EQ(std::vector<std::uint8_t>(read.bytes().begin(), read.bytes().end()), *reference)
          << text;
      ASSERT_EQ(written(read.bytes()), source) << text;
    }
    // Every array in the usual form is taken whole.
    auto whole = byte_array_from_text(text);
    if (whole && written(*whole) == text) {
      ASSERT_EQ(took, text.size()) << text;
    }
  }
  // Both outcomes were exercised, not one of them only.
  EXPECT_GT(taken, 1000);
  EXPECT_GT(left, 1000);
}

}  // namespace
}  // namespace vellarin
