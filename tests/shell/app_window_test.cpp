// The real executable under Xvfb: the page in the window, the bridge, the
// rules of navigation, the web process coming back, and the window's close
// by display mode.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "app/commands/dispatcher.h"
#include "common/desktop_fixture.h"
#include "common/program.h"
#include "common/x_session.h"
#include "fake_google/fake_google.h"
#include "records/app_data.h"
#include "support/x_close.h"
#include "support/x_screen.h"

namespace vellarin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::Process;
using testing::XServer;

constexpr auto kStartLimit = 60s;

struct WindowGeometry {
  unsigned long id = 0;
  int x = 0, y = 0, width = 0, height = 0;
  bool mapped = false;
};

// The whole output of a short program.
std::string output_of(std::vector<std::string> argv,
                      const std::map<std::string, std::optional<std::string>>& env = {}) {
  Process p(std::move(argv), env);
  std::string out;
  while (auto line = p.read_line(10s)) out += *line + "\n";
  return out;
}

// The main window as the X server knows it (found by name and class).
std::optional<WindowGeometry> main_window(const std::string& display) {
  std::string tree = output_of({"xwininfo", "-display", display, "-root", "-tree"});
  static const std::regex line(
      R"re(\s*(0x[0-9a-f]+) "Vellarin": \("vellarin" "Vellarin"\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+))re");
  std::istringstream in(tree);
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    if (!std::regex_search(text, m, line)) continue;
    WindowGeometry g{std::stoul(m[1], nullptr, 16), std::stoi(m[4]), std::stoi(m[5]),
                     std::stoi(m[2]), std::stoi(m[3])};
    g.mapped = output_of({"xwininfo", "-display", display, "-id", m[1]}).find("IsViewable") !=
               std::string::npos;
    return g;
  }
  return std::nullopt;
}

// A probe's opening lines that wait until the page has sent its own window
// settings. It applies them once its data has arrived, in the same pass that
// puts the theme on the document, through the command module it loads on its
// first command; once that module has loaded here too and the queued work
// has run, the page's commands have gone out ahead of the probe's.
constexpr const char* kPageSentItsSettings = R"JS(
    while (!document.documentElement.hasAttribute("data-theme"))
      await new Promise((done) => setTimeout(done, 20));
    const script = [...document.scripts].find((s) => s.src).src;
    const commands = /core-[\w-]+\.js/.exec(await (await fetch(script)).text())[0];
    await import(new URL(commands, script).href);
    await new Promise((done) => setTimeout(done, 0));
)JS";

// Asks `read` again until `done` holds for its answer or `limit` has passed;
// the last answer.
template <typename Read, typename Done>
auto read_until(Read read, Done done, std::chrono::milliseconds limit = 30s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  auto value = read();
  while (!done(value) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    value = read();
  }
  return value;
}

class AppWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/setup adds it)";
    x_ = std::make_unique<XServer>();
    ASSERT_TRUE(x_->running()) << "Xvfb did not announce a display";
    std::string pattern = (fs::temp_directory_path() / "vellarin-gui-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    for (const char* dir : {"bin", "local", "runtime", "cache"})
      fs::create_directories(root_ / dir);
    ::chmod((root_ / "runtime").c_str(), 0700);
    // A copy, not a link: the data folder is found beside the executable.
    fs::copy_file(VELLARIN_APP_BIN, exe());
  }
  void TearDown() override {
    apps_.clear();
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }

  fs::path exe() const { return root_ / "bin" / "vellarin"; }
  fs::path data_dir() const { return root_ / "bin" / "data"; }
  fs::path local_app_data() const { return root_ / "local"; }
  const std::string& display() const { return x_->display(); }

  std::map<std::string, std::optional<std::string>> environment(const fs::path& probe) {
    return {{"DISPLAY", display()},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"GDK_BACKEND", std::nullopt},
            {"LOCALAPPDATA", local_app_data().string()},
            {"XDG_RUNTIME_DIR", (root_ / "runtime").string()},
            {"XDG_CACHE_HOME", (root_ / "cache").string()},
            {"NO_AT_BRIDGE", "1"},
            {"VELLARIN_PACKAGE_FULL_NAME", std::nullopt},
            {"VELLARIN_PACKAGE_LOCAL_STATE", std::nullopt},
            {"VELLARIN_TEST_PROBE", probe.string()}};
  }

  // Starts the application with `probe` as its probe script, and `extra`
  // added to its environment.
  Process& start(const std::string& probe,
                 const std::map<std::string, std::optional<std::string>>& extra = {}) {
    fs::path file = root_ / ("probe-" + std::to_string(apps_.size()) + ".js");
    std::ofstream(file) << probe;
    std::vector<std::string> argv{exe().string()};
    if (testing::on_path("dbus-run-session")) argv.insert(argv.begin(), {"dbus-run-session", "--"});
    auto env = environment(file);
    for (const auto& [name, value] : extra) env[name] = value;
    apps_.push_back(std::make_unique<Process>(argv, env, root_ / "stderr.txt"));
    return *apps_.back();
  }

  // The same, inside a session whose Secret Service (gnome-keyring, in a
  // throwaway home) is unlocked, so refresh tokens can be stored.
  Process& start_with_keyring(const std::string& probe,
                              std::map<std::string, std::optional<std::string>> extra) {
    fs::path home = root_ / "home";
    fs::create_directories(home / ".local" / "share" / "keyrings");
    fs::path wrapper = root_ / "bin" / "with-keyring";
    std::ofstream(wrapper) << "#!/bin/sh\n"
                           << "echo -n pw | gnome-keyring-daemon --unlock --components=secrets "
                              ">/dev/null || exit 1\n"
                           << "exec \"" << exe().string() << "\"\n";
    fs::permissions(wrapper, fs::perms::owner_all);
    fs::path file = root_ / ("probe-" + std::to_string(apps_.size()) + ".js");
    std::ofstream(file) << probe;
    auto env = environment(file);
    env["HOME"] = home.string();
    env["XDG_CONFIG_HOME"] = (home / ".config").string();
    for (const auto& [name, value] : extra) env[name] = value;
    apps_.push_back(std::make_unique<Process>(
        std::vector<std::string>{"dbus-run-session", "--", wrapper.string()}, env,
        root_ / "stderr.txt"));
    return *apps_.back();
  }

  json probe_answer(Process& app, std::chrono::seconds limit = kStartLimit) {
    std::string skipped;
    auto line = app.read_line_starting("{", limit, &skipped);
    if (!line) {
      ADD_FAILURE() << "no probe answer; other output:\n"
                    << skipped << "standard error:\n"
                    << app_stderr();
      return json::object();
    }
    return json::parse(*line);
  }

  // What the applications started so far wrote to standard error, for failure messages.
  std::string app_stderr() const {
    std::ifstream err(root_ / "stderr.txt");
    std::stringstream text;
    text << err.rdbuf();
    return text.str();
  }

  std::unique_ptr<XServer> x_;
  fs::path root_;
  std::vector<std::unique_ptr<Process>> apps_;
};

TEST_F(AppWindowTest, ShowsThePageAndAnswersThroughTheBridge) {
  Process& app = start(R"JS(
    const bridge = window.__vellarinBridge;
    const refusal = async (cmd, args) => {
      try { await bridge.invoke(cmd, args); return "resolved"; }
      catch (e) { return typeof e === "string" ? e : "not a string: " + e; }
    };
    const loaded = await bridge.invoke("load_app_data");
    try { window.__vellarinBridge = null; } catch {}
    localStorage.setItem("probe", "kept");
    return {
      bridge: typeof bridge?.invoke, frozen: Object.isFrozen(bridge),
      kept: window.__vellarinBridge === bridge,
      secure: isSecureContext, uuid: crypto.randomUUID().length,
      directory: loaded.directory, version: loaded.data.version,
      theme: loaded.data.settings.theme,
      unknown: await refusal("Load_app_data"),
      bytes: await refusal("load_app_data", new Uint8Array([1, 2])),
      text: await refusal("load_app_data", "x"),
      missing: await refusal("save_app_data", {}),
      notify: await bridge.invoke("show_main_window_for_notification"),
      title: document.title,
    };
  )JS");
  json answer = probe_answer(app);
  EXPECT_EQ(answer["bridge"], "function");
  EXPECT_EQ(answer["frozen"], true);
  EXPECT_EQ(answer["kept"], true);
  EXPECT_EQ(answer["secure"], true);
  EXPECT_EQ(answer["uuid"], 36);
  EXPECT_EQ(answer["directory"], data_dir().string());
  EXPECT_EQ(answer["version"], 5);
  EXPECT_EQ(answer["theme"], "morning-mist");
  EXPECT_EQ(answer["unknown"], unknown_command_message("Load_app_data"));
  EXPECT_EQ(answer["bytes"], arguments_not_object_message("load_app_data"));
  EXPECT_EQ(answer["text"], arguments_not_object_message("load_app_data"));
  EXPECT_EQ(answer["missing"], missing_argument_message("save_app_data", "data"));
  EXPECT_TRUE(answer["notify"].is_null());
  EXPECT_EQ(answer["title"], "Vellarin");

  auto window = main_window(display());
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->mapped);
  EXPECT_EQ(window->width, 960);
  EXPECT_EQ(window->height, 620);
  EXPECT_EQ(window->x, (1280 - 960) / 2) << "centred";
  EXPECT_EQ(window->y, (1024 - 620) / 2);
  // The page is painted: more than one colour inside the window.
  int colours = 0;
  for (int i = 0; i < 100 && colours <= 1; ++i) {
    if (i > 0) std::this_thread::sleep_for(100ms);
    colours = std::atoi(output_of({VELLARIN_SCREENSHOT_BIN, (root_ / "window.png").string(),
                                   std::to_string(window->x), std::to_string(window->y),
                                   std::to_string(window->width), std::to_string(window->height)},
                                  {{"DISPLAY", display()}})
                            .c_str());
  }
  EXPECT_GT(colours, 1) << "the page is painted";

  EXPECT_TRUE(fs::is_directory(local_app_data() / "app.vellarin.calendar"))
      << "the web view keeps its storage under LOCALAPPDATA";
}

TEST_F(AppWindowTest, AnAnswerOfMegabytesReachesThePageWithEveryCharacterIntact) {
  const std::vector<std::string> titles = {"会議（本社）～：", "🎉 誕生日 𠮷", "a\u2028b\u2029c",
                                           "tab\t\"quote\" \\ é\x7f"};
  AppData data = default_app_data();
  for (std::size_t i = 0; i < titles.size(); ++i) {
    CalendarEvent e;
    e.id = "e" + std::to_string(i);
    e.title = titles[i];
    e.date = e.endDate = "2025-01-1" + std::to_string(i);
    e.allDay = true;
    data.events.push_back(e);
  }
  std::string repeated = "日本語 notes ";
  for (int i = 0; i < 200'000; ++i) data.events[0].notes += repeated;
  fs::create_directories(data_dir());
  std::string text;
  write_app_data_pretty(data, text);
  std::ofstream(data_dir() / "calendar-data.json") << text;

  Process& app = start(R"JS(
    const bridge = window.__vellarinBridge;
    const loaded = await bridge.invoke("load_app_data");
    const events = loaded.data.events;
    return {
      titles: events.map((e) => e.title),
      notes: events[0].notes === "日本語 notes ".repeat(200000),
      length: events[0].notes.length,
      small: await bridge.invoke("show_main_window_for_notification"),
    };
  )JS");
  json answer = probe_answer(app);
  EXPECT_EQ(answer["titles"], json(titles));
  EXPECT_EQ(answer["notes"], true);
  EXPECT_EQ(answer["length"], 200'000 * 10);
  EXPECT_TRUE(answer["small"].is_null());
}

// Whether the web view's local storage on disk holds `key`: the store keeps
// its items in SQLite, whose log receives a change once it is committed.
bool local_storage_holds(const fs::path& local_app_data, const std::string& key) {
  fs::path folder = local_app_data / "app.vellarin.calendar" / "localstorage";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find(key) != std::string::npos) return true;
  }
  return false;
}

TEST_F(AppWindowTest, ASecondStartRunsAsASecondProcessAndStorageSurvivesARestart) {
  const char* probe = R"JS(
    const before = localStorage.getItem("kept");
    localStorage.setItem("kept", "yes");
    return { before };
  )JS";
  Process& first = start(probe);
  EXPECT_TRUE(probe_answer(first)["before"].is_null());
  Process& second = start(probe);
  json again = probe_answer(second);
  EXPECT_TRUE(first.running());
  EXPECT_NE(first.pid(), second.pid());
  // The store writes in the background; an ended process writes no more.
  read_until([&] { return local_storage_holds(local_app_data(), "kept"); },
             [](bool held) { return held; });
  first.end();
  second.end();
  Process& third = start(probe);
  EXPECT_EQ(probe_answer(third)["before"], "yes");
}

TEST_F(AppWindowTest, OnlyOwnPagesAreShownAndWebLinksGoToTheBrowser) {
  testing::PrivateDesktop desktop;
  desktop.use_test_browser();
  // The redirect comes only once the browser has been asked to show the link
  // (a new navigation could cut short the link's): the test says so by
  // creating the start-at-sign-in entry, which a query in the page sees. The
  // last wait gives a redirect wrongly let through the time to replace the
  // page, which would leave no answer.
  Process& app = start(R"JS(
    const bridge = window.__vellarinBridge;
    const link = document.createElement("a");
    link.href = "https://example.org/followed";
    document.body.append(link);
    link.click();
    const redirected = document.createElement("iframe");
    redirected.src = "file:///etc/hostname";
    document.body.append(redirected);
    while (!(await bridge.invoke("get_auto_start_state")))
      await new Promise((done) => setTimeout(done, 50));
    location.href = "http://127.0.0.1:9/redirect";
    await new Promise((done) => setTimeout(done, 800));
    return { at: location.href, bridge: typeof window.__vellarinBridge };
  )JS");
  std::vector<std::string> followed = desktop.recorded_arguments();
  fs::create_directories(desktop.root() / "config" / "autostart");
  std::ofstream(desktop.root() / "config" / "autostart" / "vellarin.desktop")
      << "[Desktop Entry]\nType=Application\nName=Vellarin\nExec=vellarin\n";
  json answer = probe_answer(app);
  EXPECT_EQ(answer["at"], "vellarin://app/index.html");
  EXPECT_EQ(answer["bridge"], "object");
  EXPECT_EQ(followed, std::vector<std::string>{"https://example.org/followed"});
}

// The web process of the view, a child of the application.
std::optional<pid_t> web_process_of(pid_t app) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    std::getline(stat, text);
    auto close = text.rfind(')');
    if (close == std::string::npos || text.find("(WebKitWebProces") == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state;
    pid_t parent;
    rest >> state >> parent;
    if (parent == app) return std::stoi(entry.path().filename());
  }
  return std::nullopt;
}

TEST_F(AppWindowTest, AFailedWebProcessReloadsThePageWithItsBridge) {
  Process& app = start(R"JS(
    return { bridge: typeof window.__vellarinBridge, loads: performance.getEntriesByType("navigation").length };
  )JS");
  ASSERT_EQ(probe_answer(app)["bridge"], "object");
  // The application is the child of dbus-run-session or the process itself.
  std::optional<pid_t> web;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name != "vellarin") continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    std::getline(stat, text);
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    char state;
    pid_t parent, group;
    rest >> state >> parent >> group;
    if (group != app.pid()) continue;
    web = web_process_of(std::stoi(entry.path().filename()));
  }
  ASSERT_TRUE(web) << "no web process found";
  ::kill(*web, SIGKILL);
  EXPECT_EQ(probe_answer(app)["bridge"], "object") << "reloaded, with the bridge";
}

void write_settings(const fs::path& folder, WindowDisplayMode mode, bool collapsed = false) {
  fs::create_directories(folder);
  AppData data = default_app_data();
  data.settings.windowDisplayMode = mode;
  data.settings.sidebarCollapsed = collapsed;
  std::string text;
  write_app_data_pretty(data, text);
  std::ofstream(folder / "calendar-data.json") << text;
}

TEST_F(AppWindowTest, ClosingInTrayModeHidesTheWindowAndItsTimersRun) {
  write_settings(data_dir(), WindowDisplayMode::Tray);
  // Counts a 1 s interval's ticks from the moment the page is hidden, until
  // there are 15 or a minute has passed.
  Process& app = start(R"JS(
    if (document.visibilityState !== "hidden")
      await new Promise((done) => document.addEventListener("visibilitychange", done, { once: true }));
    const hidden = document.visibilityState;
    let ticks = 0;
    let timer;
    await new Promise((done) => {
      timer = setInterval(() => { if (++ticks >= 15) done(); }, 1000);
      setTimeout(done, 60000);
    });
    clearInterval(timer);
    return { ticks, hidden };
  )JS");
  std::optional<WindowGeometry> window =
      read_until([&] { return main_window(display()); },
                 [](const auto& w) { return w && w->mapped; }, kStartLimit);
  ASSERT_TRUE(window && window->mapped) << "running: " << app.running() << "; standard error:\n"
                                        << app_stderr();
  ASSERT_TRUE(testing::request_close(display(), window->id));
  // A listing taken while windows come and go can miss the main window, so
  // only a listing showing it unmapped ends the wait.
  window = read_until([&] { return main_window(display()); },
                      [](const auto& w) { return w && !w->mapped; });
  ASSERT_TRUE(window) << "hidden, not closed; standard error:\n" << app_stderr();
  EXPECT_FALSE(window->mapped) << "hidden, not closed";
  json answer = probe_answer(app, 90s);
  EXPECT_GE(answer["ticks"].get<int>(), 15) << "a 1 s interval kept running while hidden";
  EXPECT_TRUE(app.running());
}

TEST_F(AppWindowTest, ClosingInTaskbarModeEndsTheProcess) {
  Process& app = start("return {};");
  probe_answer(app);
  auto window = main_window(display());
  ASSERT_TRUE(window);
  ASSERT_TRUE(testing::request_close(display(), window->id));
  EXPECT_EQ(app.wait(30s), 0);
}

TEST_F(AppWindowTest, TheSidebarStateSetsTheMinimumSizeTheWindowManagerSees) {
  write_settings(data_dir(), WindowDisplayMode::Taskbar, true);
  Process& collapsed = start(std::string(kPageSentItsSettings) + "return {};");
  probe_answer(collapsed);
  auto window = main_window(display());
  ASSERT_TRUE(window);
  auto hints = [&] {
    return output_of(
        {"xprop", "-display", display(), "-id", std::to_string(window->id), "WM_NORMAL_HINTS"});
  };
  // GTK hands new hints to the X server on its next layout pass.
  auto hints_showing = [&](const std::string& size) {
    return read_until(hints, [&](const std::string& h) { return h.find(size) != h.npos; });
  };
  std::string seen = hints_showing("minimum size: 375 by 600");
  EXPECT_NE(seen.find("minimum size: 375 by 600"), std::string::npos) << seen;
  apps_.clear();

  // The page has sent its own settings by then; the command changes them.
  Process& shown = start(std::string(kPageSentItsSettings) + R"JS(
    const answer = await window.__vellarinBridge.invoke("set_sidebar_window_mode", { collapsed: false });
    return { answer };
  )JS");
  ASSERT_TRUE(probe_answer(shown)["answer"].is_null());
  window = main_window(display());
  ASSERT_TRUE(window);
  seen = hints_showing("minimum size: 806 by 600");
  EXPECT_NE(seen.find("minimum size: 806 by 600"), std::string::npos) << seen;
  EXPECT_EQ(window->width, 960) << "wide enough already";
}

json window_state(const fs::path& data) {
  std::ifstream in(data / "window-state.json");
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str(), nullptr, false);
}

TEST_F(AppWindowTest, ThePlacementIsRememberedPerMonitorLayout) {
  Process& fresh = start("return {};");
  probe_answer(fresh);
  auto window = main_window(display());
  ASSERT_TRUE(window);
  json state = window_state(data_dir());
  ASSERT_EQ(state["profiles"].size(), 1u) << state.dump();
  json profile = state["profiles"][0];
  // No window manager: the work area is the 1280 × 1024 screen.
  EXPECT_EQ(profile["layoutId"], "layout-1-bd763133d793b659");
  EXPECT_EQ(profile["x"], window->x);
  EXPECT_EQ(profile["y"], window->y);
  EXPECT_EQ(profile["width"], window->width);
  EXPECT_EQ(profile["height"], window->height);
  apps_.clear();

  state["profiles"][0].update({{"x", 100}, {"y", 100}, {"width", 500}, {"height", 400}});
  std::ofstream(data_dir() / "window-state.json") << state.dump(2);
  Process& placed = start("return {};");
  probe_answer(placed);
  std::optional<WindowGeometry> g = read_until([&] { return main_window(display()); },
                                               [](const auto& w) { return w && w->x == 100; });
  ASSERT_TRUE(g);
  EXPECT_EQ(g->x, 100);
  EXPECT_EQ(g->y, 100);
  EXPECT_EQ(g->width, 806) << "raised to the minimum with the sidebar";
  EXPECT_EQ(g->height, 600);
  apps_.clear();

  x_ = std::make_unique<XServer>("1024x768x24");
  ASSERT_TRUE(x_->running());
  Process& smaller = start("return {};");
  probe_answer(smaller);
  state = window_state(data_dir());
  ASSERT_EQ(state["profiles"].size(), 2u) << state.dump();
  EXPECT_EQ(state["profiles"][0]["layoutId"], "layout-1-bd763133d793b659");
  EXPECT_EQ(state["profiles"][1]["layoutId"], "layout-1-d077be7d281788d9");
}

// A reminder shows the window while a Google sync holds the storage locks
// and the monitors have changed since: the window is re-placed at once from
// the settings on disk (the collapsed sidebar's minimum width, so the saved
// 500 pixels stand), not after the sync or with the fallback minimum.
TEST_F(AppWindowTest, AReminderShowsTheWindowWhileASyncHoldsTheLocks) {
  if (!testing::on_path("dbus-run-session") || !testing::on_path("gnome-keyring-daemon"))
    GTEST_SKIP() << "no session bus or keyring (scripts/setup adds them)";
  fake::FakeGoogle google;
  const json calendar = {
      {"id", "u1@example.com"}, {"summary", "Aiko"}, {"primary", true}, {"accessRole", "owner"}};
  google.seed(
      {{"clientId", "cid"},
       {"clientSecret", "sec"},
       {"authorizeAs", "u1"},
       {"users", {{{"id", "u1"}, {"email", "u1@example.com"}, {"calendarList", {calendar}}}}},
       {"events", {{"u1@example.com", json::array()}}}});
  // Long enough that the reminder comes well inside it.
  google.add_fault({{"route", "events.list"}, {"status", 0}, {"delayMs", 12000}});

  write_settings(data_dir(), WindowDisplayMode::Taskbar, true);
  // The smaller screen's profile (one 1024 × 768 monitor).
  std::ofstream(data_dir() / "window-state.json") << json{
      {"version", 2},
      {"profiles",
       {{{"layoutId", "layout-1-d077be7d281788d9"},
         {"x", 40},
         {"y", 30},
         {"width", 500},
         {"height", 620},
         {"maximized", false}}}}}.dump(2);

  Process& app =
      start_with_keyring(R"JS(
    const bridge = window.__vellarinBridge;
    const client = { clientId: "cid", clientSecret: "sec", projectId: "p" };
    const connected = await bridge.invoke("google_connect_account", { client });
    const loaded = await bridge.invoke("load_app_data");
    const data = structuredClone(loaded.data);
    data.settings.google.enabled = true;
    data.settings.google.client = client;
    data.settings.google.accounts = [connected.account];
    await bridge.invoke("save_app_data",
                        { data, expected: loaded.data, expectedDirectory: loaded.directory });
    const order = [];
    const synced = bridge.invoke("google_sync_all").then(
        () => order.push("synced"), (failure) => order.push("sync failed: " + failure));
    // Once the sync waits for Google the test changes the monitors and then
    // says so through a query that takes no storage lock: it creates the
    // start-at-sign-in entry.
    while (!(await bridge.invoke("get_auto_start_state")))
      await new Promise((done) => setTimeout(done, 50));
    await bridge.invoke("show_main_window_for_notification");
    order.push("shown");
    await synced;
    return { order };
  )JS",
                         {{"VELLARIN_GOOGLE_ACCOUNTS_URL", google.base_url()},
                          {"VELLARIN_GOOGLE_OAUTH2_URL", google.base_url()},
                          {"VELLARIN_GOOGLE_API_URL", google.base_url()},
                          {"VELLARIN_TEST_BROWSER", VELLARIN_FAKE_BROWSER_BIN},
                          {"VELLARIN_FAKE_BROWSER_OUT", (root_ / "browser.txt").string()}});
  auto listing_held = [&] {
    for (const auto& entry : google.log())
      if (entry["route"] == "events.list") return true;
    return false;
  };
  for (int i = 0; i < 600 && !listing_held() && app.running(); ++i)
    std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(listing_held()) << "the sync reached Google";
  ASSERT_TRUE(testing::resize_screen(display(), 1024, 768));
  fs::create_directories(root_ / "home" / ".config" / "autostart");
  std::ofstream(root_ / "home" / ".config" / "autostart" / "vellarin.desktop")
      << "[Desktop Entry]\nType=Application\nName=Vellarin\nExec=vellarin\n";

  json answer = probe_answer(app);
  if (!answer.contains("order")) {
    std::string routes;
    for (const auto& entry : google.log()) routes += entry["route"].get<std::string>() + " ";
    ADD_FAILURE() << "Google was asked for: " << routes;
  }
  EXPECT_EQ(answer["order"], json({"shown", "synced"}));
  // The X server takes the placement in its own time.
  auto window = read_until([&] { return main_window(display()); },
                           [](const auto& w) { return w && w->mapped && w->x == 40; });
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->mapped);
  EXPECT_EQ(window->x, 40);
  EXPECT_EQ(window->width, 500) << "the settings were read, not the 806 fallback";
}

TEST_F(AppWindowTest, WithoutADisplayTheStartFails) {
  auto env = environment(root_ / "none.js");
  env["DISPLAY"] = std::nullopt;
  Process app({"/bin/sh", "-c", "exec \"$0\" 2>&1", exe().string()}, env);
  auto line = app.read_line(20s);
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->starts_with("Vellarinの起動に失敗しました: ")) << *line;
  EXPECT_EQ(app.wait(10s), 101);
}

}  // namespace
}  // namespace vellarin
