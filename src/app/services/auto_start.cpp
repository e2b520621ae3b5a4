/*
 * Reads, switches and repairs starting at sign-in along one of two paths, chosen anew by the
 * edition test in each call. The packaged path asks a startup task for its numeric state and
 * judges that number before and after a change. The other path writes a script first and then the
 * Run value that launches it; switching off handles the Run value before the script. Whether that
 * path is on is worked out from the Run value and the approval flags of both hives. Registry
 * helpers return the bare cause of an error, and their callers put the sentence for the user in
 * front.
 */
#include "app/services/auto_start.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/utf8.h"
#include "platform/file_io.h"
#include "platform/os_error.h"
#include "platform/process.h"

namespace vellarin {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoLocalAppData = "Windowsのローカル保存場所を確認できません";

// Only builds the path; nothing is created or looked up on disk, so reading the state can use it
// as well.
Result<fs::path> autostart_script_path(const AutoStartServices& services) {
  auto base = services.local_app_data();
  if (!base) return fail(kNoLocalAppData);
  return *base / "Vellarin" / "autostart.vbs";
}

// The quotes keep a path with spaces together as one argument. Name and program keep their
// defaults, so registering, querying and removing all address the same Run value.
AutoStartEntry entry_for(const fs::path& script) {
  AutoStartEntry entry;
  entry.arguments = "\"" + script.string() + "\"";
  return entry;
}

std::string cause(const RegistryError& error) { return error.description; }

// Separates "absent" from a real failure, since several callers take absence as an ordinary
// answer.
bool not_found(const RegistryError& error) { return error.kind == RegistryError::Kind::not_found; }

// ---- the packaged edition's task

Result<std::unique_ptr<StartupTask>> task_of(const AutoStartServices& services) {
  auto task = services.startup_task();
  if (!task) return fail("MSIX版の自動起動設定を確認できません: " + task.error());
  return task;
}

Result<std::uint32_t> state_of(StartupTask& task) {
  auto state = task.state();
  if (!state) return fail("MSIX版の自動起動状態を確認できません: " + state.error());
  return state;
}

// Turns a message into an error, so a state that is neither plainly on nor off stops read_task's
// callers before they try to change the task.
Result<bool> task_reading(std::uint32_t state) {
  auto reading = startup_task_message(state);
  if (auto* message = std::get_if<std::string>(&reading)) return fail(std::move(*message));
  return std::get<bool>(reading);
}

// The task with its state and that state's reading (on or off).
struct TaskState {
  std::unique_ptr<StartupTask> task;
  // Kept beside the reading because 2 and 4 both read as on, yet disable_startup_task must tell
  // them apart.
  std::uint32_t state;
  bool on;
};

Result<TaskState> read_task(const AutoStartServices& services) {
  auto task = task_of(services);
  if (!task) return fail(task.error());
  auto state = state_of(**task);
  if (!state) return fail(state.error());
  auto on = task_reading(*state);
  if (!on) return fail(on.error());
  return TaskState{std::move(*task), *state, *on};
}

// Past the two early returns only state 0 is left. The state that comes back from the request is
// judged by the same table, so a refusal reported as 1 gives the user that state's message, while
// a plain 0 gives the general failure.
Status request_startup_task(const AutoStartServices& services) {
  auto current = read_task(services);
  if (!current) return fail(current.error());
  if (current->on) return {};
  auto after = current->task->request_enable();
  if (!after) return fail("MSIX版の自動起動を要求できません: " + after.error());
  auto now_on = task_reading(*after);
  if (!now_on) return fail(now_on.error());
  if (!*now_on) return fail("Windowsの自動起動を有効にできませんでした。");
  return {};
}

Status disable_startup_task(const AutoStartServices& services) {
  auto current = read_task(services);
  if (!current) return fail(current.error());
  if (!current->on) return {};
  // This state reads as on but is held by policy, so the call is refused before disable() is
  // tried.
  if (current->state == 4)
    return fail("WindowsのポリシーによりVellarinの自動起動は有効です。アプリから変更できません。");
  if (auto disabled = current->task->disable(); !disabled)
    return fail("MSIX版の自動起動を解除できません: " + disabled.error());
  // Success of disable() is not taken as proof: the state is fetched again and must now read as
  // off.
  auto again = state_of(*current->task);
  if (!again) return fail(again.error());
  auto still_on = task_reading(*again);
  if (!still_on) return fail(still_on.error());
  if (*still_on) return fail("Windowsの自動起動を無効にできませんでした。");
  return {};
}

// ---- the portable edition's script and entry

void append_utf16le(std::string& out, char32_t c) {
  // Low byte first, as UTF-16LE demands.
  auto unit = [&](std::uint16_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  };
  if (c < 0x10000) {
    unit(static_cast<std::uint16_t>(c));
  } else {
    // Characters above U+FFFF need a surrogate pair. For U+1F600 the rest is 0xF600: its upper
    // part 0x3D gives D83D and its lower ten bits 0x200 give DE00, stored as 3D D8 00 DE.
    c -= 0x10000;
    unit(static_cast<std::uint16_t>(0xD800 + (c >> 10)));
    unit(static_cast<std::uint16_t>(0xDC00 + (c & 0x3FF)));
  }
}

// All checks of the executable's path come before the first change on disk, so a rejected path
// leaves an existing script as it was.
Status write_autostart_script(const AutoStartServices& services, Approval approval) {
  auto executable = services.executable();
  if (!executable) return fail("自動起動するファイルの場所を確認できません: " + executable.error());
  auto script = autostart_script_path(services);
  if (!script) return fail(script.error());
  const std::string& path = executable->native();
  if (!valid_utf8(path)) return fail("自動起動するファイルの場所を文字列へ変換できません");
  // A line break would end the VBScript string literal in the middle of its statement. Double
  // quotes need no such refusal, as autostart_script_bytes doubles them.
  if (path.find_first_of("\r\n") != std::string::npos)
    return fail("自動起動するファイルの場所に使用できない文字が含まれています");
  std::string bytes = autostart_script_bytes(path);

  if (!script->has_parent_path()) return fail("自動起動用フォルダーを確認できません");
  if (auto made = create_folders(script->parent_path()); !made)
    return fail("自動起動用フォルダーを作成できません: " + made.error());
  // Written in place, as the script host reads it only at sign-in.
  int fd = ::open(script->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail("自動起動用ファイルを保存できません: " + last_os_error_text());
  Status written = write_all(fd, bytes);
  // close can report a write error late, so its failure counts too; an earlier write error is kept
  // as the cause.
  if (::close(fd) != 0 && written) written = fail(last_os_error_text());
  if (!written) return fail("自動起動用ファイルを保存できません: " + written.error());

  // Reached only when the script is completely written, so a failed write leaves the registry
  // untouched.
  auto registry = services.registry();
  if (auto registered = register_auto_start_entry(*registry, entry_for(*script), approval);
      !registered)
    return fail("Windowsの自動起動へ登録できません: " + registered.error());
  return {};
}

Status remove_autostart(const AutoStartServices& services) {
  auto script = autostart_script_path(services);
  if (!script) return fail(script.error());
  AutoStartEntry entry = entry_for(*script);
  auto registry = services.registry();
  auto registered = auto_start_entry_registered(*registry, entry);
  if (!registered) return fail("自動起動の状態を確認できません: " + registered.error());
  if (*registered) {
    if (auto removed = unregister_auto_start_entry(*registry, entry); !removed)
      return fail("Windowsの自動起動を解除できません: " + removed.error());
  }
  // The script goes last, so a failed unregistering does not leave an entry without its script. A
  // script that is already missing is no error, and lstat also finds a symbolic link whose target
  // is gone.
  struct stat st;
  if (::lstat(script->c_str(), &st) == 0 && ::unlink(script->c_str()) != 0)
    return fail("自動起動用ファイルを削除できません: " + last_os_error_text());
  return {};
}

// Gives every value type a byte form for approved_in. A number becomes four bytes, lowest first:
// 0x0102 gives 02 01 00 00. Being shorter than eight bytes, it counts there as allowing the entry.
std::vector<std::uint8_t> raw_bytes(const RegistryValue& value) {
  switch (value.type) {
    case RegistryValue::Type::binary:
      return value.bytes;
    case RegistryValue::Type::number:
      return {static_cast<std::uint8_t>(value.number), static_cast<std::uint8_t>(value.number >> 8),
              static_cast<std::uint8_t>(value.number >> 16),
              static_cast<std::uint8_t>(value.number >> 24)};
    default:
      return {value.text.begin(), value.text.end()};
  }
}

// A hive allows the entry unless its approval flag says it was switched off:
// a missing key or value, fewer than 8 bytes or a zero last 8 bytes allow it.
Result<bool> approved_in(Registry& registry, Hive hive, const AutoStartEntry& entry) {
  auto flag = registry.read_value(hive, kStartupApprovedKey, entry.name);
  if (!flag) {
    if (not_found(flag.error())) return true;
    return fail(cause(flag.error()));
  }
  auto bytes = raw_bytes(*flag);
  // Also keeps the subtraction below from wrapping around on a short value.
  if (bytes.size() < 8) return true;
  // For a 12-byte value this looks at bytes 4 to 11; the first four have no say. The value that
  // register_auto_start_entry writes, a 2 followed by eleven zeros, therefore allows the entry.
  for (std::size_t i = bytes.size() - 8; i < bytes.size(); ++i)
    if (bytes[i] != 0) return false;
  return true;
}

}  // namespace

// Only 0 is a plain "off" that the program may try to change. 1 and 3 are off as well, but come
// back as messages because the remedy lies in the Windows settings or with an administrator.
std::variant<bool, std::string> startup_task_message(std::uint32_t state) {
  switch (state) {
    case 0:
      return false;
    case 1:
      return std::string(
          "Windowsの「スタートアップ アプリ」設定またはタスク "
          "マネージャーで、Vellarinの自動起動がユー"
          "ザーにより無効化されています。Windows側で有効にしてください。");
    case 2:
    case 4:
      return true;
    case 3:
      return std::string(
          "Windowsのポリシーまたはこのデバイスの設定により、Vellarinの自動起動は無効化されています"
          "。"
          "管理者に確認してください。");
    default:
      return std::string("Windowsの自動起動の状態を確認できません。");
  }
}

std::string autostart_script_bytes(std::string_view executable) {
  std::string target;
  // Inside a VBScript string literal a double quote is written twice, so a"b becomes a""b.
  for (char c : executable) {
    target += c;
    if (c == '"') target += '"';
  }
  // The script waits for the executable to appear: up to 150 rounds with 2 seconds between them,
  // about five minutes. Each round first quits if a process with the same path, ignoring case, is
  // already running, so no second copy is started. Errors are suppressed only around the process
  // query, so its failure does not end the script. Chr(34) puts quotes around the path, which
  // protects spaces in it.
  const std::string lines[] = {
      "Option Explicit",
      "Dim fso, shell, target, retry, alreadyRunning, process",
      "target = \"" + target + "\"",
      "Set fso = CreateObject(\"Scripting.FileSystemObject\")",
      "Set shell = CreateObject(\"WScript.Shell\")",
      "For retry = 1 To 150",
      "alreadyRunning = False",
      "On Error Resume Next",
      "For Each process In GetObject(\"winmgmts:\\\\.\\root\\cimv2\").ExecQuery(\"SELECT "
      "ExecutablePath FROM Win32_Process WHERE Name = 'vellarin.exe'\")",
      "If Not IsNull(process.ExecutablePath) Then",
      "If LCase(process.ExecutablePath) = LCase(target) Then alreadyRunning = True",
      "End If",
      "Next",
      "On Error GoTo 0",
      "If alreadyRunning Then WScript.Quit 0",
      "If fso.FileExists(target) Then",
      "shell.Run Chr(34) & target & Chr(34), 1, False",
      "WScript.Quit 0",
      "End If",
      "WScript.Sleep 2000",
      "Next",
  };
  // The byte order mark tells the script host that the text is UTF-16, so a path with Japanese
  // folder names, for example, arrives intact.
  std::string out = "\xFF\xFE";
  for (const auto& line : lines) {
    std::string text = line + "\r\n";
    char32_t c;
    // next_utf8_scalar moves i past the character it reads, which is why the loop has no step of
    // its own.
    for (std::size_t i = 0; i < text.size();) {
      if (!next_utf8_scalar(text, i, c)) {
        c = 0xFFFD;  // callers pass valid text; never write half a character
        ++i;
      }
      append_utf16le(out, c);
    }
  }
  return out;
}

Status register_auto_start_entry(Registry& registry, const AutoStartEntry& entry,
                                 Approval approval) {
  RegistryValue command;
  command.text = entry.program + " " + entry.arguments;
  if (auto set = registry.write_value(Hive::current_user, kRunKey, entry.name, command, true); !set)
    return fail(cause(set.error()));
  if (approval == Approval::keep) return {};
  RegistryValue approved;
  approved.type = RegistryValue::Type::binary;
  approved.bytes = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  auto flagged =
      registry.write_value(Hive::current_user, kStartupApprovedKey, entry.name, approved, false);
  // A missing approval key is accepted, because approved_in reads an absent flag as allowed.
  if (!flagged && !not_found(flagged.error())) return fail(cause(flagged.error()));
  return {};
}

// Tries both hives, as the Run value may stand in either. Access denied is tolerated for the
// machine's hive, which ordinary users usually cannot change, so success does not prove that the
// entry is gone; set_auto_start_state reads the state again for that reason. Approval flags are
// left alone.
Status unregister_auto_start_entry(Registry& registry, const AutoStartEntry& entry) {
  auto machine = registry.delete_value(Hive::local_machine, kRunKey, entry.name);
  if (!machine && !not_found(machine.error()) &&
      machine.error().kind != RegistryError::Kind::access_denied)
    return fail(cause(machine.error()));
  auto user = registry.delete_value(Hive::current_user, kRunKey, entry.name);
  if (!user && !not_found(user.error())) return fail(cause(user.error()));
  return {};
}

// The machine's Run value takes precedence; the user's is read only when the first is absent, so
// another read error is reported rather than hidden. The value must be text, but its content is
// not compared with the entry's command.
Result<bool> auto_start_entry_registered(Registry& registry, const AutoStartEntry& entry) {
  auto value = registry.read_value(Hive::local_machine, kRunKey, entry.name);
  if (!value && not_found(value.error()))
    value = registry.read_value(Hive::current_user, kRunKey, entry.name);
  if (!value) {
    if (not_found(value.error())) return false;
    return fail(cause(value.error()));
  }
  if (value->type != RegistryValue::Type::text &&
      value->type != RegistryValue::Type::expandable_text)
    return fail("the Run value \"" + entry.name + "\" is not text");
  // Both hives must allow the entry, whichever one holds the Run value. The early return passes on
  // either a read error or the first "off".
  for (Hive hive : {Hive::local_machine, Hive::current_user}) {
    auto approved = approved_in(registry, hive, entry);
    if (!approved || !*approved) return approved;
  }
  return true;
}

Result<bool> get_auto_start_state(const AutoStartServices& services) {
  auto edition = edition_test(services.package_probe);
  if (!edition) return fail(edition.error());
  if (*edition == Edition::packaged) {
    auto current = read_task(services);
    if (!current) return fail(current.error());
    return current->on;
  }
  auto script = autostart_script_path(services);
  if (!script) return fail(script.error());
  auto registry = services.registry();
  auto registered = auto_start_entry_registered(*registry, entry_for(*script));
  if (!registered) return fail("自動起動の状態を確認できません: " + registered.error());
  return registered;
}

Status set_auto_start_state(const AutoStartServices& services, bool enabled) {
  auto edition = edition_test(services.package_probe);
  if (!edition) return fail(edition.error());
  // Both task functions check the resulting state themselves, so the reading further down serves
  // only the script path.
  if (*edition == Edition::packaged)
    return enabled ? request_startup_task(services) : disable_startup_task(services);
  Status changed =
      enabled ? write_autostart_script(services, Approval::rewrite) : remove_autostart(services);
  if (!changed) return changed;
  // Success means the state now reads as asked: a switch-off the program
  // cannot lift (the machine's own flag) or a machine-wide entry it cannot
  // remove is a failure, as with the packaged task.
  auto now_on = get_auto_start_state(services);
  if (!now_on) return fail(now_on.error());
  if (*now_on != enabled)
    return fail(enabled ? "Windowsの自動起動を有効にできませんでした。"
                        : "Windowsの自動起動を無効にできませんでした。");
  return {};
}

// Does not ask first whether starting at sign-in is on: the script and Run value are written even
// if they were absent. With the approval flag kept, success here does not mean that the state
// reads as on.
Status repair_auto_start(const AutoStartServices& services) {
  auto edition = edition_test(services.package_probe);
  if (!edition) return fail(edition.error());
  if (*edition == Edition::packaged) return request_startup_task(services);
  return write_autostart_script(services, Approval::keep);
}

AutoStartServices system_auto_start_services() {
  AutoStartServices services;
  services.package_probe = current_package_probe;
  services.local_app_data = local_app_data;
  services.executable = executable_path;
  // The folder is looked up when a task is requested, not when the services are built, so a
  // missing folder becomes that call's error.
  services.startup_task = []() -> Result<std::unique_ptr<StartupTask>> {
    auto base = local_app_data();
    if (!base) return fail(kNoLocalAppData);
    return make_file_startup_task(*base);
  };
  services.registry = []() -> std::unique_ptr<Registry> {
    // Without these folders the script path already failed before any
    // registry call; an empty folder then only names nothing.
    auto executable = executable_path();
    return make_desktop_registry(local_app_data().value_or(fs::path()),
                                 xdg_autostart_folder().value_or(fs::path()),
                                 executable.value_or(fs::path()));
  };
  return services;
}

void register_auto_start_commands(Dispatcher& dispatcher, AutoStartServices services) {
  // The three commands share one constant set of services, kept alive by the lambdas that capture
  // it.
  auto shared = std::make_shared<const AutoStartServices>(std::move(services));
  // The registry stand-in is changed under a lock file, so these run on the
  // pool: the main thread never waits on a lock file.
  dispatcher.add("get_auto_start_state", Runs::blocking, [shared]() -> Answer {
    auto on = get_auto_start_state(*shared);
    if (!on) return fail(std::move(on.error()));
    return std::string(*on ? "true" : "false");
  });
  dispatcher.add(
      "set_auto_start_state", Runs::blocking,
      [shared](bool enabled) { return null_answer(set_auto_start_state(*shared, enabled)); },
      bool_arg("enabled"));
  dispatcher.add("repair_auto_start", Runs::blocking,
                 [shared]() { return null_answer(repair_auto_start(*shared)); });
}

}  // namespace vellarin
