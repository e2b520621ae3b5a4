// The start-at-sign-in entry as the desktop reads it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/desktop_fixture.h"
#include "common/program.h"
#include "platform/registry.h"

namespace vellarin {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::PrivateDesktop;

TEST(DesktopRegistry, TheEntryStartsTheProgramItNamesWhateverItsPathHolds) {
  PrivateDesktop desktop;
  // A program in a folder whose name a shell or the entry's own escapes
  // would misread; it records how it was started.
  fs::path folder = desktop.root() / "a b\"$(touch x)`\\ 'q'";
  fs::create_directories(folder);
  fs::path program = folder / "vellarin";
  std::ofstream(program) << "#!/bin/sh\nexec " << desktop.recorder().string() << " \"$0\" \"$@\"\n";
  fs::permissions(program, fs::perms::owner_all);

  fs::path local = desktop.root() / "local", autostart = desktop.root() / "autostart";
  auto registry = make_desktop_registry(local, autostart, program);
  RegistryValue run;
  run.text = "wscript.exe \"/x/autostart.vbs\"";
  ASSERT_TRUE(registry->write_value(Hive::current_user, kRunKey, "Vellarin", run, true));

  ChildProcess launch("desktop_entry_main", {(autostart / "vellarin.desktop").string()});
  launch.close_input();
  EXPECT_EQ(launch.read_line(), "ok");
  launch.wait();
  EXPECT_EQ(desktop.recorded_arguments(), std::vector<std::string>{program.string()});
  EXPECT_FALSE(fs::exists(folder / "x"));
  EXPECT_FALSE(fs::exists(desktop.root() / "x"));

  // A literal % is doubled, as the entry's field codes require.
  EXPECT_EQ(desktop_entry_exec("/opt/100%/vellarin"), "\"/opt/100%%/vellarin\"");

  // The Run value exists exactly while the entry does.
  EXPECT_TRUE(registry->read_value(Hive::current_user, kRunKey, "Vellarin"));
  ASSERT_TRUE(registry->delete_value(Hive::current_user, kRunKey, "Vellarin"));
  EXPECT_FALSE(fs::exists(autostart / "vellarin.desktop"));
  auto gone = registry->read_value(Hive::current_user, kRunKey, "Vellarin");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, RegistryError::Kind::not_found);
}

TEST(DesktopRegistry, TheMachineHiveRefusesWrites) {
  PrivateDesktop desktop;
  auto registry = make_file_registry(desktop.root());
  RegistryValue value;
  value.text = "x";
  auto refused = registry->write_value(Hive::local_machine, kRunKey, "Vellarin", value, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, RegistryError::Kind::access_denied);
  // An empty key differs from none.
  auto none =
      registry->write_value(Hive::current_user, kStartupApprovedKey, "Vellarin", value, false);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, RegistryError::Kind::not_found);
  ASSERT_TRUE(registry->write_value(Hive::current_user, kRunKey, "Other", value, true));
  EXPECT_EQ(*registry->read_value(Hive::current_user, kRunKey, "Other"), value);
}

}  // namespace
}  // namespace vellarin
