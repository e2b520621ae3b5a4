// Start at sign-in: the script, the registry facility's decisions, the
// packaged task's rules, and the portable edition on real files through the
// command-line transport.
#include "app/services/auto_start.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "app/support/memory_registry.h"
#include "common/program.h"
#include "storage/support/storage_sandbox.h"

namespace vellarin {
namespace {

namespace fs = std::filesystem;
using testing::MemoryRegistry;
using testing::read_text;
using testing::run_program;
using testing::TempDir;
using Kind = RegistryError::Kind;
using Op = MemoryRegistry::Op;

// Path of the command-line transport, fixed at compile time; the desktop tests start it as a child
// process for each command.
const std::string kInvoke = VELLARIN_INVOKE_BIN;
const Hive HKLM = Hive::local_machine, HKCU = Hive::current_user;

// The members go in the order type, text, bytes, number. Those a type does not use stay empty or
// 0, so a whole value can be compared in one EXPECT_EQ.
RegistryValue text(std::string t) { return {RegistryValue::Type::text, std::move(t), {}, 0}; }
RegistryValue binary(std::vector<std::uint8_t> b) {
  return {RegistryValue::Type::binary, {}, std::move(b), 0};
}
RegistryValue number(std::uint32_t n) { return {RegistryValue::Type::number, {}, {}, n}; }
const std::vector<std::uint8_t> kEnabled = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const std::vector<std::uint8_t> kSwitchedOff = {3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};

// The path holds a double quote, so the golden file also pins how one is written inside the
// script. The second check asks that two calls with the same path give the same bytes.
TEST(AutoStartScript, MatchesTheGoldenFileByteForByte) {
  std::string golden = read_text(fs::path(VELLARIN_FIXTURES_DIR) / "autostart" / "autostart.vbs");
  EXPECT_EQ(autostart_script_bytes("/opt/a\"b/vellarin"), golden);
  EXPECT_EQ(autostart_script_bytes("/opt/a\"b/vellarin"),
            autostart_script_bytes("/opt/a\"b/vellarin"));

  // Beyond the basic plane: a surrogate pair.
  std::string emoji = autostart_script_bytes("/opt/\xF0\x9F\x98\x80/vellarin");
  // The script is UTF-16LE: U+1F600 becomes D83D DE00, stored as 3D D8 00 DE, between two slashes
  // stored as 2F 00. The explicit length 8 is needed because the literal contains zero bytes, and
  // the string would otherwise end at the first of them.
  EXPECT_NE(emoji.find(std::string("/\0\x3D\xD8\x00\xDE/\0", 8)), std::string::npos);
}

TEST(AutoStartTask, StatesAndTheEditionTest) {
  struct Case {
    std::uint32_t state;
    std::variant<bool, std::string> reading;
  } cases[] = {
      {0, false},
      {1,
       std::string(
           "Windowsの「スタートアップ アプリ」設定またはタスク マネージャーで、Vellarinの自動起動が"
           "ユーザーにより無効化されています。Windows側で有効にしてください。")},
      {2, true},
      {3, std::string("Windowsのポリシーまたはこのデバイスの設定により、Vellarinの自動起動は無効化"
                      "されています。"
                      "管理者に確認してください。")},
      {4, true},
      {5, std::string("Windowsの自動起動の状態を確認できません。")},
      {0xFFFFFFFF, std::string("Windowsの自動起動の状態を確認できません。")},
  };
  // A bool is a state that reads as on or off, a string the message given instead. Both 2 and 4
  // read as on, though the packaged test shows that 4 cannot be switched off. The unlisted-looking
  // 5 and 0xFFFFFFFF must give the unknown-state message, not pass for off.
  for (const auto& c : cases) EXPECT_EQ(startup_task_message(c.state), c.reading) << c.state;

  // 0 and 122 both decide for packaged, 15700 for portable. 0xFFFFFFFF decides nothing: it comes
  // back as an error quoting the code in decimal, 4294967295.
  EXPECT_EQ(*edition_test([] { return 0u; }), Edition::packaged);
  EXPECT_EQ(*edition_test([] { return 122u; }), Edition::packaged);
  EXPECT_EQ(*edition_test([] { return 15700u; }), Edition::portable);
  EXPECT_EQ(edition_test([] { return 0xFFFFFFFFu; }).error(),
            "Windowsのパッケージ識別情報を確認できません: 4294967295");
}

TEST(AutoStartFacility, RegisterWritesTheRunValueAndTheFlagOnlyWhereItsKeyExists) {
  AutoStartEntry entry;
  entry.arguments = "\"/home/u/.local/share/Vellarin/autostart.vbs\"";
  MemoryRegistry registry;
  ASSERT_TRUE(register_auto_start_entry(registry, entry));
  EXPECT_EQ(registry.get(HKCU, kRunKey, "Vellarin"),
            text("wscript.exe \"/home/u/.local/share/Vellarin/autostart.vbs\""));
  // With no approval key present, registering succeeds without creating one, and the missing flag
  // counts as on.
  EXPECT_FALSE(registry.get(HKCU, kStartupApprovedKey, "Vellarin"));
  EXPECT_TRUE(*auto_start_entry_registered(registry, entry));

  // A switch-off recorded in the flag reads off; registering again turns it on.
  registry.put(HKCU, kStartupApprovedKey, "Vellarin", binary(kSwitchedOff));
  EXPECT_FALSE(*auto_start_entry_registered(registry, entry));
  ASSERT_TRUE(register_auto_start_entry(registry, entry));
  EXPECT_EQ(registry.get(HKCU, kStartupApprovedKey, "Vellarin"), binary(kEnabled));
  EXPECT_TRUE(*auto_start_entry_registered(registry, entry));

  // A missing approval key is passed over, but a refused write to an existing one must surface: a
  // switch-off left in the flag would still cancel the Run value just written.
  registry.fail_on(Op::write, HKCU, kStartupApprovedKey, Kind::access_denied);
  EXPECT_EQ(register_auto_start_entry(registry, entry).error(), "injected failure");
}

// A text Run value in either hive counts as registered, whatever its command line says. A
// switched-off flag in the machine hive overrides the user's Run value, and a value that cannot be
// read or has the wrong type is an error, so that an unknown state is not mistaken for off.
TEST(AutoStartFacility, IsRegisteredReadsBothHivesMachineFirst) {
  AutoStartEntry entry;
  struct Case {
    const char* what;
    std::function<void(MemoryRegistry&)> plant;
    Result<bool> expected;
  } cases[] = {
      {"nothing", [](MemoryRegistry&) {}, false},
      {"an older command line",
       [](MemoryRegistry& r) { r.put(HKCU, kRunKey, "Vellarin", text("old.exe")); }, true},
      {"machine value only", [](MemoryRegistry& r) { r.put(HKLM, kRunKey, "Vellarin", text("x")); },
       true},
      {"not text", [](MemoryRegistry& r) { r.put(HKCU, kRunKey, "Vellarin", number(1)); },
       fail("the Run value \"Vellarin\" is not text")},
      {"machine read refused",
       [](MemoryRegistry& r) { r.fail_on(Op::read, HKLM, kRunKey, Kind::access_denied); },
       fail("injected failure")},
      {"flag shorter than 8 bytes",
       [](MemoryRegistry& r) {
         r.put(HKCU, kRunKey, "Vellarin", text("x"));
         // Seven bytes, one short of the eight needed. The first byte is the same as in
         // kSwitchedOff, yet the entry reads as on because a flag this short is ignored.
         r.put(HKCU, kStartupApprovedKey, "Vellarin", binary({3, 1, 1, 1, 1, 1, 1}));
       },
       true},
      {"machine flag switched off",
       [](MemoryRegistry& r) {
         r.put(HKCU, kRunKey, "Vellarin", text("x"));
         r.put(HKLM, kStartupApprovedKey, "Vellarin", binary(kSwitchedOff));
       },
       false},
      {"user flag unreadable",
       [](MemoryRegistry& r) {
         r.put(HKCU, kRunKey, "Vellarin", text("x"));
         r.fail_on(Op::read, HKCU, kStartupApprovedKey, Kind::other);
       },
       fail("injected failure")},
  };
  for (const auto& c : cases) {
    // A fresh registry for each row, so neither planted values nor injected failures carry over to
    // the next.
    MemoryRegistry registry;
    c.plant(registry);
    EXPECT_EQ(auto_start_entry_registered(registry, entry), c.expected) << c.what;
  }
}

TEST(AutoStartFacility, UnregisterPassesOverTheMachineHiveRefusal) {
  AutoStartEntry entry;
  MemoryRegistry registry;
  EXPECT_TRUE(unregister_auto_start_entry(registry, entry));  // nothing there
  registry.put(HKCU, kRunKey, "Vellarin", text("x"));
  registry.put(HKCU, kStartupApprovedKey, "Vellarin", binary(kEnabled));
  // Only the removal from the machine hive is refused, as happens without administrator rights.
  // The call still succeeds, and the user's own Run value must be gone afterwards.
  registry.fail_on(Op::remove, HKLM, kRunKey, Kind::access_denied);
  EXPECT_TRUE(unregister_auto_start_entry(registry, entry));
  EXPECT_FALSE(registry.get(HKCU, kRunKey, "Vellarin"));
  EXPECT_TRUE(registry.get(HKCU, kStartupApprovedKey, "Vellarin"));  // left alone

  // The tolerance covers access_denied alone; a failure of another kind in the same place is
  // passed on.
  registry.fail_on(Op::remove, HKLM, kRunKey, Kind::other);
  EXPECT_FALSE(unregister_auto_start_entry(registry, entry));
}

// A start-up task whose state and answers a test sets.
struct FakeTask {
  std::uint32_t state = 0;
  // The state a request to enable leaves behind and returns. 2 plays a granted request; a test
  // sets 0 to play one that was answered but changed nothing.
  std::uint32_t after_enable = 2;
  // When false, disable still returns success but leaves the state as it was, so a caller that
  // trusts the returned status alone would report a wrong result.
  bool disable_works = true;
  // Count the requests made, to prove that a switch already in the wanted state asks for nothing.
  int enables = 0, disables = 0;
};

// Services that report a package and hand out a new Task on each request. The tasks only borrow
// the fake, so its state and counters last from one call to the next, and it must outlive the
// services.
AutoStartServices packaged(FakeTask& fake) {
  struct Task final : StartupTask {
    explicit Task(FakeTask& f) : f(f) {}
    Result<std::uint32_t> state() override { return f.state; }
    Result<std::uint32_t> request_enable() override {
      ++f.enables;
      return f.state = f.after_enable;
    }
    Status disable() override {
      ++f.disables;
      if (f.disable_works) f.state = 0;
      return {};
    }
    FakeTask& f;
  };
  AutoStartServices s;
  s.package_probe = [] { return 0u; };
  s.startup_task = [&fake]() -> Result<std::unique_ptr<StartupTask>> {
    return std::make_unique<Task>(fake);
  };
  return s;
}

TEST(AutoStartPackaged, SwitchesTheTaskByItsState) {
  const std::string by_user = std::get<std::string>(startup_task_message(1));
  FakeTask task;
  auto services = packaged(task);
  EXPECT_EQ(get_auto_start_state(services), false);
  EXPECT_TRUE(set_auto_start_state(services, false));  // already off: nothing asked
  EXPECT_EQ(task.disables, 0);
  EXPECT_TRUE(set_auto_start_state(services, true));
  EXPECT_EQ(task.state, 2u);
  EXPECT_TRUE(repair_auto_start(services));  // on: nothing asked
  // One request in all, from the switch to on; the repair found state 2 and made none.
  EXPECT_EQ(task.enables, 1);
  EXPECT_TRUE(set_auto_start_state(services, false));
  EXPECT_EQ(task.state, 0u);

  // The request itself succeeds but the task stays at 0, so switching on has to be judged by the
  // resulting state and fail.
  task.after_enable = 0;
  EXPECT_EQ(set_auto_start_state(services, true).error(),
            "Windowsの自動起動を有効にできませんでした。");
  task.state = 2;
  task.disable_works = false;
  EXPECT_EQ(set_auto_start_state(services, false).error(),
            "Windowsの自動起動を無効にできませんでした。");
  // State 4 reads as on but is held by policy, so switching off is refused with a message of its
  // own.
  task.state = 4;
  EXPECT_EQ(set_auto_start_state(services, false).error(),
            "WindowsのポリシーによりVellarinの自動起動は有効です。アプリから変更できません。");
  // In state 1 the user has switched the task off in the system. Reading, switching either way and
  // repairing all give the same message, even switching off, which would otherwise seem to be done
  // already.
  task.state = 1;
  EXPECT_EQ(get_auto_start_state(services).error(), by_user);
  EXPECT_EQ(set_auto_start_state(services, true).error(), by_user);
  EXPECT_EQ(set_auto_start_state(services, false).error(), by_user);
  EXPECT_EQ(repair_auto_start(services).error(), by_user);

  services.startup_task = []() -> Result<std::unique_ptr<StartupTask>> { return fail("gone"); };
  EXPECT_EQ(get_auto_start_state(services).error(), "MSIX版の自動起動設定を確認できません: gone");
}

// The portable edition over an in-memory registry and a temporary folder.
AutoStartServices portable(MemoryRegistry& registry, const TempDir& dir) {
  AutoStartServices s;
  s.package_probe = [] { return 15700u; };
  // The folder, like the registry below, is captured by reference, so both must outlive the
  // returned services.
  s.local_app_data = [&dir] { return std::optional<fs::path>(dir.path()); };
  s.executable = [] { return Result<fs::path>(fs::path("/opt/vellarin/vellarin")); };
  s.registry = [&registry] {
    // The service receives a unique_ptr and destroys what it points to. This forwarding wrapper is
    // what gets destroyed, while the registry behind it stays with the test, which goes on
    // planting and checking values in it.
    struct Borrowed final : Registry {
      explicit Borrowed(Registry& r) : r(r) {}
      RegistryResult<RegistryValue> read_value(Hive h, std::string_view k,
                                               std::string_view n) override {
        return r.read_value(h, k, n);
      }
      RegistryResult<void> write_value(Hive h, std::string_view k, std::string_view n,
                                       const RegistryValue& v, bool c) override {
        return r.write_value(h, k, n, v, c);
      }
      RegistryResult<void> delete_value(Hive h, std::string_view k, std::string_view n) override {
        return r.delete_value(h, k, n);
      }
      Registry& r;
    };
    return std::unique_ptr<Registry>(new Borrowed(registry));
  };
  return s;
}

TEST(AutoStartPortable, ASwitchSucceedsOnlyWhenTheStateReadsAsAsked) {
  TempDir dir;
  MemoryRegistry registry;
  AutoStartServices s = portable(registry, dir);

  // Switched off in the system's start-up settings: switching on lifts it, a
  // repair leaves it.
  registry.put(HKCU, kStartupApprovedKey, "Vellarin", binary(kSwitchedOff));
  EXPECT_TRUE(repair_auto_start(s));
  EXPECT_EQ(registry.get(HKCU, kStartupApprovedKey, "Vellarin"), binary(kSwitchedOff));
  EXPECT_EQ(get_auto_start_state(s), false);
  EXPECT_TRUE(set_auto_start_state(s, true));
  EXPECT_EQ(registry.get(HKCU, kStartupApprovedKey, "Vellarin"), binary(kEnabled));
  EXPECT_EQ(get_auto_start_state(s), true);

  // A machine-wide switch-off cannot be lifted from here, and a machine-wide
  // entry cannot be removed: neither answers success.
  registry.put(HKLM, kStartupApprovedKey, "Vellarin", binary(kSwitchedOff));
  // The user's flag can be written, but the machine flag still makes the state read as off, so the
  // call reports failure.
  EXPECT_EQ(set_auto_start_state(s, true).error(), "Windowsの自動起動を有効にできませんでした。");
  registry.put(HKLM, kStartupApprovedKey, "Vellarin", binary(kEnabled));
  registry.put(HKLM, kRunKey, "Vellarin", text("wscript.exe \"x\""));
  registry.fail_on(Op::remove, HKLM, kRunKey, Kind::access_denied);
  // The refused machine removal is passed over by the unregistering itself; the error comes from
  // the state, which still reads as on through the machine's Run value. The user's value is
  // removed all the same, as the next check shows.
  EXPECT_EQ(set_auto_start_state(s, false).error(), "Windowsの自動起動を無効にできませんでした。");
  EXPECT_FALSE(registry.get(HKCU, kRunKey, "Vellarin"));
}

TEST(AutoStartPortable, RefusesAnExecutablePathItCannotWrite) {
  TempDir dir;
  MemoryRegistry registry;
  AutoStartServices s = portable(registry, dir);
  struct Case {
    std::string path, message;
  } cases[] = {
      {"/opt/a\rb/vellarin", "自動起動するファイルの場所に使用できない文字が含まれています"},
      {"/opt/a\nb/vellarin", "自動起動するファイルの場所に使用できない文字が含まれています"},
      {"/opt/a\xFF/vellarin", "自動起動するファイルの場所を文字列へ変換できません"},
  };
  for (const auto& c : cases) {
    s.executable = [&] { return Result<fs::path>(c.path); };
    EXPECT_EQ(set_auto_start_state(s, true).error(), c.message);
    EXPECT_EQ(repair_auto_start(s).error(), c.message);
  }
  // The path is refused before the first write, so neither the script's folder nor a Run value is
  // left behind.
  EXPECT_FALSE(fs::exists(dir.path() / "Vellarin"));
  EXPECT_FALSE(registry.get(HKCU, kRunKey, "Vellarin"));

  // Without a local data folder even reading the state is an error, not off.
  s.local_app_data = [] { return std::optional<fs::path>(); };
  EXPECT_EQ(get_auto_start_state(s).error(), "Windowsのローカル保存場所を確認できません");
}

// The portable edition on real files: the registry and task stand-ins under a
// temporary LOCALAPPDATA, the autostart entry under a temporary
// XDG_CONFIG_HOME.
class AutoStartDesktop : public ::testing::Test {
 protected:
  // The child processes inherit this environment. Clearing the package variables makes them run as
  // the portable edition, and the two folders keep them away from the real settings of whoever
  // runs the tests.
  AutoStartDesktop() {
    ::unsetenv("VELLARIN_PACKAGE_FULL_NAME");
    ::unsetenv("VELLARIN_PACKAGE_LOCAL_STATE");
    ::setenv("LOCALAPPDATA", (dir_.path() / "local").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
  }
  ~AutoStartDesktop() override {
    ::unsetenv("LOCALAPPDATA");
    ::unsetenv("XDG_CONFIG_HOME");
  }
  fs::path entry() const { return dir_.path() / "config" / "autostart" / "vellarin.desktop"; }
  fs::path script() const { return dir_.path() / "local" / "Vellarin" / "autostart.vbs"; }
  fs::path registry_file() const {
    return dir_.path() / "local" / "Vellarin" / "stand-ins" / "registry.json";
  }
  // Runs one command in a new process and returns its output without the last byte, the line end,
  // so expectations are bare JSON. Errors arrive in the same output as JSON strings. On empty
  // output, size() - 1 wraps to the largest size_t and substr yields an empty string.
  std::string invoke(const std::string& command, const std::string& args = "{}",
                     const std::string& program = kInvoke) {
    auto r = run_program(program, {command, args});
    return r.out.substr(0, r.out.size() - 1);
  }
  // Adds a line at the end of the existing entry, still inside its only group, [Desktop Entry],
  // the way a desktop would record its switch-off.
  void append_to_entry(const std::string& line) {
    std::ofstream(entry(), std::ios::app) << line << "\n";
  }
  TempDir dir_;
};

TEST_F(AutoStartDesktop, OnOffAndTheDesktopsOwnSwitchOff) {
  EXPECT_EQ(invoke("get_auto_start_state"), "false");
  EXPECT_EQ(invoke("set_auto_start_state", R"({"enabled":true})"), "null");
  EXPECT_EQ(invoke("get_auto_start_state"), "true");
  // The script names the running program; the entry starts it directly.
  EXPECT_EQ(read_text(script()), autostart_script_bytes(kInvoke));
  // Compared whole, so a leftover or additional key in the entry fails the test as well.
  EXPECT_EQ(read_text(entry()), "[Desktop Entry]\nType=Application\nName=Vellarin\nExec=\"" +
                                    kInvoke + "\"\nTerminal=false\n");
  EXPECT_EQ(invoke("set_auto_start_state", R"({"enabled":true})"), "null");  // again: same files
  EXPECT_EQ(read_text(script()), autostart_script_bytes(kInvoke));

  EXPECT_EQ(invoke("set_auto_start_state", R"({"enabled":false})"), "null");
  EXPECT_EQ(invoke("get_auto_start_state"), "false");
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(fs::exists(script()));
  EXPECT_EQ(invoke("set_auto_start_state", R"({"enabled":false})"), "null");  // nothing there

  // Switched off in the desktop, by either of its keys: reads off and a
  // repair (as at every start) keeps it off; switching on from here lifts it.
  for (std::string switch_off : {"X-GNOME-Autostart-enabled=false", "Hidden=true"}) {
    EXPECT_EQ(invoke("set_auto_start_state", R"({"enabled":true})"), "null");
    append_to_entry(switch_off);
    EXPECT_EQ(invoke("get_auto_start_state"), "false") << switch_off;
    EXPECT_EQ(invoke("repair_auto_start"), "null");
    EXPECT_EQ(invoke("get_auto_start_state"), "false") << switch_off;
    // The repair must leave the switch-off line in the file, not merely a state that reads as off.
    EXPECT_NE(read_text(entry()).find(switch_off), std::string::npos);

    EXPECT_EQ(invoke("set_auto_start_state", R"({"enabled":true})"), "null");
    EXPECT_EQ(invoke("get_auto_start_state"), "true") << switch_off;
    // Switching on rewrites the whole entry, which is what drops the appended line.
    EXPECT_EQ(read_text(entry()), "[Desktop Entry]\nType=Application\nName=Vellarin\nExec=\"" +
                                      kInvoke + "\"\nTerminal=false\n");
    EXPECT_EQ(invoke("repair_auto_start"), "null");
    EXPECT_EQ(invoke("get_auto_start_state"), "true") << "a repair keeps it on, too";
    // Removes the entry, so the second key is tried from the same start as the first.
    EXPECT_EQ(invoke("set_auto_start_state", R"({"enabled":false})"), "null");
  }
}

TEST_F(AutoStartDesktop, AnApprovalKeyTurnsTheDesktopSwitchBackOn) {
  // Where the approval key exists, switching on writes the enabled flag,
  // which clears the desktop's switch-off; a machine-wide value counts too.
  fs::create_directories(registry_file().parent_path());
  // The approval key exists but holds no values. That is enough for the flag to be written,
  // whereas a registry without the key would get none.
  std::ofstream(registry_file())
      << R"({"HKEY_CURRENT_USER":{"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run":{}}})";
  EXPECT_EQ(invoke("set_auto_start_state", R"({"enabled":true})"), "null");
  auto stored = nlohmann::json::parse(read_text(registry_file()));
  EXPECT_EQ(stored["HKEY_CURRENT_USER"][std::string(kStartupApprovedKey)]["Vellarin"],
            nlohmann::json::parse(R"({"type":"REG_BINARY","data":"020000000000000000000000"})"));
  // The flag still says enabled here, so the off reading comes from the desktop entry alone:
  // either of the two can switch the start off.
  append_to_entry("Hidden=true");
  EXPECT_EQ(invoke("get_auto_start_state"), "false");
  EXPECT_EQ(invoke("set_auto_start_state", R"({"enabled":true})"), "null");
  EXPECT_EQ(invoke("get_auto_start_state"), "true");
  EXPECT_EQ(read_text(entry()).find("Hidden"), std::string::npos);

  // A Run value of another type in the machine hive makes the state unknown.
  stored["HKEY_LOCAL_MACHINE"][std::string(kRunKey)]["Vellarin"] = {{"type", "REG_DWORD"},
                                                                    {"data", 1}};
  std::ofstream(registry_file()) << stored.dump();
  // The transport answers with a JSON string, so the quotes around the value's name arrive
  // escaped, and the literal has to escape both the backslash and the quote.
  EXPECT_EQ(invoke("get_auto_start_state"),
            "\"自動起動の状態を確認できません: the Run value \\\"Vellarin\\\" is not text\"");
}

TEST_F(AutoStartDesktop, AProgramPathWithALineBreakWritesNothing) {
  // Hard links of the transport under names a script cannot hold.
  fs::create_directories(dir_.path() / "bin");
  struct Case {
    std::string name, message;
  } cases[] = {
      {"vellarin\nx", "自動起動するファイルの場所に使用できない文字が含まれています"},
      {"vellarin\xFFx", "自動起動するファイルの場所を文字列へ変換できません"},
  };
  for (const auto& c : cases) {
    fs::path link = dir_.path() / "bin" / c.name;
    // A hard link gives the program a second path of its own without copying it. Linking fails
    // across file systems, for example when the temporary folder is on another one; a copy then
    // serves as well.
    if (::link(kInvoke.c_str(), link.c_str()) != 0) fs::copy_file(kInvoke, link);
    EXPECT_EQ(invoke("set_auto_start_state", R"({"enabled":true})", link),
              nlohmann::json(c.message).dump());
    EXPECT_EQ(invoke("repair_auto_start", "{}", link), nlohmann::json(c.message).dump());
  }
  EXPECT_FALSE(fs::exists(script()));
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(fs::exists(registry_file()));
}

TEST_F(AutoStartDesktop, PackagedEditionUsesTheTaskStandIn) {
  ::setenv("VELLARIN_PACKAGE_FULL_NAME", "Vellarin_1.0.0.0_x64__test", 1);
  ::setenv("VELLARIN_PACKAGE_LOCAL_STATE", (dir_.path() / "state").c_str(), 1);
  // Each command is a new process, so the task's state lasts between them only in this file.
  fs::path task = dir_.path() / "local" / "Vellarin" / "stand-ins" / "startup-task.json";
  EXPECT_EQ(invoke("get_auto_start_state"), "false");
  EXPECT_EQ(invoke("set_auto_start_state", R"({"enabled":true})"), "null");
  EXPECT_EQ(nlohmann::json::parse(read_text(task))["state"], 2);
  EXPECT_EQ(invoke("get_auto_start_state"), "true");
  EXPECT_EQ(invoke("set_auto_start_state", R"({"enabled":false})"), "null");
  EXPECT_EQ(invoke("get_auto_start_state"), "false");
  // Puts the task into state 3 from outside, as a policy would. The repair must then answer with
  // the message for that state instead of null.
  std::ofstream(task) << R"({"state":3})";
  EXPECT_EQ(invoke("repair_auto_start"),
            nlohmann::json(std::get<std::string>(startup_task_message(3))).dump());
  // The packaged edition works through the task alone and must leave no desktop entry, which would
  // be a second way to start.
  EXPECT_FALSE(fs::exists(entry()));
  ::unsetenv("VELLARIN_PACKAGE_FULL_NAME");
  ::unsetenv("VELLARIN_PACKAGE_LOCAL_STATE");
}

}  // namespace
}  // namespace vellarin
