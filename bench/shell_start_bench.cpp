// Start-up of the desktop application against a bare GTK window with a web
// view on a blank page, on one private Xvfb: the time from starting the
// process to the first frame painted after the page has loaded, and the
// resident memory of the whole process tree (the web engine's processes
// too) at that moment. The two are started alternately; medians of 10.
//
// Then the application twice more, alternately: with an empty calendar and
// with a generated one of 10,000 events, each timed from starting the
// process to the frame painted after the month grid appeared (and, from the
// page's own clock, navigation start to that frame); medians of 5, as each
// start of the large calendar takes seconds.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "../tests/common/x_session.h"
#include "storage/atomic_writer.h"
#include "support/calendar_generator.h"

namespace {

namespace fs = std::filesystem;
using vellarin::AppData;
using vellarin::write_app_data_file;
using vellarin::testing::Process;
using vellarin::testing::XServer;

constexpr const char* kPaintedProbe =
    "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
    "return {painted: true};";

// Waits for the month grid, then for the frame after the one that drew it;
// answers the page's clock (from navigation start) at that moment.
constexpr const char* kGridProbe =
    "await new Promise((r) => {"
    "  if (document.querySelector('.month-grid')) return r();"
    "  const o = new MutationObserver(() => {"
    "    if (document.querySelector('.month-grid')) { o.disconnect(); r(); }"
    "  });"
    "  o.observe(document, {subtree: true, childList: true});"
    "});"
    "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
    "return {painted: true, page_ms: performance.now()};";

// Resident memory of `root` and every process below it, in bytes.
double tree_rss(pid_t root) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, double> rss;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = std::stoi(name);
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("PPid:")) parent[pid] = std::stoi(line.substr(5));
      if (line.starts_with("VmRSS:")) rss[pid] = std::stod(line.substr(6)) * 1024;
    }
  }
  std::set<pid_t> tree{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (auto [pid, up] : parent)
      if (tree.contains(up) && tree.insert(pid).second) grew = true;
  }
  double total = 0;
  for (pid_t pid : tree) total += rss[pid];
  return total;
}

struct Sample {
  double seconds = 0;
  double rss = 0;
  double page_ms = 0;
};

Sample start_once(const std::string& program,
                  const std::map<std::string, std::optional<std::string>>& env) {
  auto begin = std::chrono::steady_clock::now();
  Process p({program}, env);
  auto line = p.read_line_starting("{", std::chrono::seconds(60));
  Sample s;
  s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  s.rss = tree_rss(p.pid());
  if (!line) s.seconds = -1;
  auto at = line ? line->find("\"page_ms\":") : std::string::npos;
  if (at != std::string::npos) s.page_ms = std::atof(line->c_str() + at + 10);
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2;
}

void BM_StartToFirstFrame(benchmark::State& state) {
  XServer x;
  if (!x.running()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  std::string pattern = (fs::temp_directory_path() / "vellarin-start-XXXXXX").string();
  fs::path root = ::mkdtemp(pattern.data());
  fs::create_directories(root / "bin");
  fs::create_directories(root / "runtime");
  fs::copy_file(VELLARIN_APP_BIN, root / "bin" / "vellarin");
  std::ofstream(root / "probe.js") << kPaintedProbe;
  std::map<std::string, std::optional<std::string>> env = {
      {"DISPLAY", x.display()},
      {"WAYLAND_DISPLAY", std::nullopt},
      {"NO_AT_BRIDGE", "1"},
      {"LOCALAPPDATA", (root / "local").string()},
      {"XDG_DATA_HOME", (root / "local").string()},
      {"XDG_CACHE_HOME", (root / "cache").string()},
      {"XDG_RUNTIME_DIR", (root / "runtime").string()},
      {"VELLARIN_TEST_PROBE", (root / "probe.js").string()},
  };
  ::chmod((root / "runtime").c_str(), 0700);

  std::vector<double> app_s, bare_s, app_rss, bare_rss;
  // One warm-up of each fills the file cache for both alike.
  start_once(VELLARIN_BARE_WEBVIEW_BIN, env);
  start_once((root / "bin" / "vellarin").string(), env);
  for (auto _ : state) {
    Sample bare = start_once(VELLARIN_BARE_WEBVIEW_BIN, env);
    Sample app = start_once((root / "bin" / "vellarin").string(), env);
    if (bare.seconds < 0 || app.seconds < 0) {
      state.SkipWithError("a start did not paint within 60 s");
      break;
    }
    state.SetIterationTime(app.seconds);
    app_s.push_back(app.seconds);
    bare_s.push_back(bare.seconds);
    app_rss.push_back(app.rss);
    bare_rss.push_back(bare.rss);
  }
  state.counters["app_ms"] = median(app_s) * 1000;
  state.counters["bare_ms"] = median(bare_s) * 1000;
  state.counters["time_ratio"] = median(app_s) / median(bare_s);
  state.counters["app_MiB"] = median(app_rss) / (1 << 20);
  state.counters["bare_MiB"] = median(bare_rss) / (1 << 20);
  state.counters["memory_ratio"] = median(app_rss) / median(bare_rss);
  std::error_code ignored;
  fs::remove_all(root, ignored);
}
BENCHMARK(BM_StartToFirstFrame)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// A packaged install of its own below `root`: its data folder holds `data`
// when given, else nothing (the application starts with an empty calendar).
std::map<std::string, std::optional<std::string>> packaged_env(const fs::path& root,
                                                               const XServer& x,
                                                               const fs::path& probe,
                                                               const AppData* data) {
  fs::path state = root / "LocalState";
  fs::create_directories(state / "Vellarin" / "data");
  fs::create_directories(root / "runtime");
  ::chmod((root / "runtime").c_str(), 0700);
  if (data != nullptr &&
      !write_app_data_file(state / "Vellarin" / "data" / "calendar-data.json", *data))
    std::abort();
  return {
      {"DISPLAY", x.display()},
      {"WAYLAND_DISPLAY", std::nullopt},
      {"NO_AT_BRIDGE", "1"},
      {"VELLARIN_PACKAGE_FULL_NAME", "Vellarin_1.0.0.0_x64__bench"},
      {"VELLARIN_PACKAGE_LOCAL_STATE", state.string()},
      {"LOCALAPPDATA", (root / "local").string()},
      {"XDG_DATA_HOME", (root / "local").string()},
      {"XDG_CONFIG_HOME", (root / "config").string()},
      {"XDG_CACHE_HOME", (root / "cache").string()},
      {"XDG_RUNTIME_DIR", (root / "runtime").string()},
      {"VELLARIN_TEST_PROBE", probe.string()},
  };
}

void BM_LargeCalendarStart(benchmark::State& state) {
  XServer x;
  if (!x.running()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  std::string pattern = (fs::temp_directory_path() / "vellarin-start-XXXXXX").string();
  fs::path root = ::mkdtemp(pattern.data());
  std::ofstream(root / "probe.js") << kGridProbe;
  AppData large = vellarin::bench_support::generate_calendar();
  auto empty_env = packaged_env(root / "empty", x, root / "probe.js", nullptr);
  auto large_env = packaged_env(root / "large", x, root / "probe.js", &large);

  std::vector<double> empty_s, large_s, empty_page, large_page;
  start_once(VELLARIN_APP_BIN, empty_env);
  start_once(VELLARIN_APP_BIN, large_env);
  for (auto _ : state) {
    Sample empty = start_once(VELLARIN_APP_BIN, empty_env);
    Sample full = start_once(VELLARIN_APP_BIN, large_env);
    if (empty.seconds < 0 || full.seconds < 0) {
      state.SkipWithError("a start did not paint the month within 60 s");
      break;
    }
    state.SetIterationTime(full.seconds);
    empty_s.push_back(empty.seconds);
    large_s.push_back(full.seconds);
    empty_page.push_back(empty.page_ms);
    large_page.push_back(full.page_ms);
  }
  state.counters["empty_ms"] = median(empty_s) * 1000;
  state.counters["large_ms"] = median(large_s) * 1000;
  state.counters["time_ratio"] = median(large_s) / median(empty_s);
  state.counters["empty_page_ms"] = median(empty_page);
  state.counters["large_page_ms"] = median(large_page);
  std::error_code ignored;
  fs::remove_all(root, ignored);
}
BENCHMARK(BM_LargeCalendarStart)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
