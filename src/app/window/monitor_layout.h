// The monitor layout key: one name for the arrangement of monitors attached
// right now, the same whatever order the system lists them in. Window
// placements are remembered per key.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <vector>

#include "app/window/desktop_shell.h"
#include "base/result.h"

namespace vellarin {

// One monitor in physical pixels of the virtual screen; the scale factor
// times 1000.
struct MonitorRecord {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t work_x = 0;
  std::int32_t work_y = 0;
  std::uint32_t work_width = 0;
  std::uint32_t work_height = 0;
  std::uint32_t scale = 1000;
  // Field by field in this order: the sort that makes the key order-free.
  auto operator<=>(const MonitorRecord&) const = default;
};

// The scale factor × 1000, rounded half away from zero and limited to the
// unsigned 32-bit range; not a number gives 0.
std::uint32_t scale_milli(double scale);

// "x:y:w:h:wx:wy:ww:wh:scale;"
std::string monitor_record_text(const MonitorRecord& record);

struct MonitorLayout {
  std::string key;  // "layout-" count "-" 16 hex digits
  std::vector<MonitorRecord> records;  // in the system's order
};

MonitorLayout layout_of(std::vector<MonitorRecord> records);

// The layout of the monitors the desktop reports, or
// "モニター構成を確認できません: " and the cause.
Result<MonitorLayout> monitor_layout_key(DesktopShell& shell);

}  // namespace vellarin
