/*
 * Turns the attached monitors into a key by sorting their records, writing each as text and
 * hashing the joined text. The same monitors in another order give the same key, while a change in
 * any field changes the hashed text.
 */
#include "app/window/monitor_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "storage/fnv1a.h"

namespace vellarin {

std::uint32_t scale_milli(double scale) {
  if (std::isnan(scale)) return 0;
  double milli = std::round(scale * 1000.0);  // halves away from zero
  if (milli <= 0) return 0;
  // Converting a double beyond the target's range is undefined, so large values are capped first.
  // A scale of 1.25 gives 1250.
  if (milli >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(milli);
}

std::string monitor_record_text(const MonitorRecord& r) {
  return std::to_string(r.x) + ":" + std::to_string(r.y) + ":" + std::to_string(r.width) + ":" +
         std::to_string(r.height) + ":" + std::to_string(r.work_x) + ":" +
         std::to_string(r.work_y) + ":" + std::to_string(r.work_width) + ":" +
         std::to_string(r.work_height) + ":" + std::to_string(r.scale) + ";";
}

MonitorLayout layout_of(std::vector<MonitorRecord> records) {
  // Only a copy is sorted; the caller gets the records back in the order they came.
  std::vector<MonitorRecord> sorted = records;
  std::stable_sort(sorted.begin(), sorted.end());
  std::string texts;
  for (const MonitorRecord& r : sorted) texts += monitor_record_text(r);
  // Braces evaluate from left to right, so the size is read before the records are moved away.
  return {"layout-" + std::to_string(records.size()) + "-" + fnv1a_64_hex(texts),
          std::move(records)};
}

Result<MonitorLayout> monitor_layout_key(DesktopShell& shell) {
  auto monitors = shell.monitors();
  if (!monitors) return fail("モニター構成を確認できません: " + monitors.error());
  return layout_of(std::move(*monitors));
}

}  // namespace vellarin
