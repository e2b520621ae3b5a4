/*
 * Pins how a list of monitors becomes a layout key, with literal keys so that a change in the
 * record text, the order or the hash shows up. The key holds the number of monitors and a hash
 * over the sorted records, while the returned records keep the order given. Scale factors enter as
 * whole thousandths, and a failure to list the monitors is passed on with its cause.
 */
#include "app/window/monitor_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/fake_shell.h"

namespace vellarin {
namespace {

const MonitorRecord kMain{0, 0, 1920, 1080, 0, 0, 1920, 1032, 1000};
// Lies left of the main monitor, so its negative x also covers signs in the text and in sorting.
const MonitorRecord kLeft{-1920, 0, 1920, 1080, -1920, 0, 1920, 1032, 1250};

TEST(MonitorLayout, KeysOfTheKnownArrangements) {
  EXPECT_EQ(monitor_record_text(kMain), "0:0:1920:1080:0:0:1920:1032:1000;");
  EXPECT_EQ(monitor_record_text(kLeft), "-1920:0:1920:1080:-1920:0:1920:1032:1250;");
  EXPECT_EQ(layout_of({kMain}).key, "layout-1-4b9432be7bfb9730");
  EXPECT_EQ(layout_of({kMain, kLeft}).key, "layout-2-139fcf8ed14208d8");
  MonitorLayout listed = layout_of({kLeft, kMain});
  EXPECT_EQ(listed.key, "layout-2-139fcf8ed14208d8");
  EXPECT_EQ(listed.records, (std::vector<MonitorRecord>{kLeft, kMain})) << "the system's order";
  EXPECT_EQ(layout_of({}).key, "layout-0-cbf29ce484222325");
}

TEST(MonitorLayout, SortsByNumbersNotByText) {
  // Text order would put x 100 before x 20.
  MonitorRecord at20{20, 0, 800, 600, 20, 0, 800, 600, 1000};
  MonitorRecord at100{100, 0, 800, 600, 100, 0, 800, 600, 1000};
  EXPECT_EQ(layout_of({at100, at20}).key, "layout-2-5d892afbdc1ee72d");
  EXPECT_NE(layout_of({at100, at20}).key, "layout-2-e1dd0fc10d93e26d");
  EXPECT_NE(layout_of({kMain, kMain}).key, layout_of({kMain}).key) << "identical monitors both count";
  EXPECT_TRUE(layout_of({kMain, kMain}).key.starts_with("layout-2-"));
}

TEST(MonitorLayout, ScaleFactorsInThousandths) {
  struct Case {
    double scale;
    std::uint32_t milli;
  };
  // 0.0005 is half a thousandth and rounds up to 1. NaN and negative factors give 0, and values
  // too large for 32 bits stop at the maximum.
  for (Case c : {Case{1.0, 1000}, Case{1.25, 1250}, Case{1.75, 1750}, Case{0.0005, 1},
                 Case{std::nan(""), 0}, Case{-1.5, 0}, Case{1e300, 4294967295u},
                 Case{std::numeric_limits<double>::infinity(), 4294967295u}}) {
    EXPECT_EQ(scale_milli(c.scale), c.milli) << c.scale;
  }
}

TEST(MonitorLayout, AFailedListNamesItsCause) {
  testing::FakeShell shell;
  shell.monitors_failure = "no display";
  EXPECT_EQ(monitor_layout_key(shell).error(), "モニター構成を確認できません: no display");
}

}  // namespace
}  // namespace vellarin
