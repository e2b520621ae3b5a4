/*
 * Checks that a Result gives back its value on success and tests false with its message intact on
 * failure.
 */
#include "base/result.h"

#include <gtest/gtest.h>

namespace vellarin {
namespace {

TEST(Result, CarriesValueOrMessage) {
  Result<int> good = 3;
  Result<int> bad = fail("保存先を確認できません: x");
  EXPECT_EQ(*good, 3);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "保存先を確認できません: x");
}

}  // namespace
}  // namespace vellarin
