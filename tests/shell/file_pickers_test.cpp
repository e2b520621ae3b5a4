// The GTK pickers on a real display (Xvfb): a job's thread asks, the main
// loop shows the chooser and keeps serving, and the answer comes back.
#include "shell/file_pickers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "storage/support/storage_sandbox.h"

extern char** environ;

namespace vellarin {
namespace {

namespace fs = std::filesystem;

// An X server of the test's own when there is no display.
class Display : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') start_xvfb();
    // No session services of their own: GTK would start a bus, the
    // accessibility bridge and dconf, which outlive the test.
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr)
      ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vellarin-test-bus", 1);
    gdk_set_allowed_backends("x11");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  }
  void TearDown() override {
    if (xvfb_ > 0) {
      // Writing to a server that is gone must not end the process.
      ::signal(SIGPIPE, SIG_IGN);
      ::kill(xvfb_, SIGTERM);
      ::waitpid(xvfb_, nullptr, 0);
    }
  }

 private:
  void start_xvfb() {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb",        "-displayfd", fd.c_str(), "-screen", "0",
                          "1024x768x24", "-nolisten",  "tcp",      nullptr};
    ASSERT_EQ(posix_spawnp(&xvfb_, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
  }
  pid_t xvfb_ = 0;
};

const auto* const kDisplay = ::testing::AddGlobalTestEnvironment(new Display);

// The chooser dialog GTK shows for a native picker, once it is on screen.
GtkFileChooserDialog* shown_chooser() {
  GList* windows = gtk_window_list_toplevels();
  GtkFileChooserDialog* found = nullptr;
  for (GList* w = windows; w != nullptr; w = w->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
      found = GTK_FILE_CHOOSER_DIALOG(w->data);
  g_list_free(windows);
  return found;
}

// Runs the main loop until `done`, at most ~10 s.
void serve_until(const std::function<bool()>& done) {
  for (int i = 0; i < 10000 && !done(); ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (!done()) g_usleep(1000);
  }
}

struct Picked {
  FileChoice choice;
  int ticks_while_open;
};

// Asks for a picker from a thread of its own, as a job does; `act` answers
// the chooser on the main thread once it is shown, while a timer on the main
// loop counts ticks to show the loop kept serving.
Picked pick(std::function<FileChoice()> ask, std::function<void(GtkFileChooserDialog*)> act) {
  std::atomic<int> ticks = 0;
  guint timer = g_timeout_add(
      5,
      [](gpointer t) -> gboolean {
        ++*static_cast<std::atomic<int>*>(t);
        return G_SOURCE_CONTINUE;
      },
      &ticks);
  auto answer = std::async(std::launch::async, ask);
  GtkFileChooserDialog* chooser = nullptr;
  serve_until([&] { return (chooser = shown_chooser()) != nullptr; });
  EXPECT_NE(chooser, nullptr) << "no chooser on screen";
  int before = ticks;
  serve_until([&] { return ticks >= before + 5; });
  int served = ticks - before;
  if (chooser != nullptr) act(chooser);
  serve_until(
      [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  g_source_remove(timer);
  return {answer.get(), served};
}

class FilePickers : public ::testing::Test {
 protected:
  FilePickers() {
    for (const char* v : {"VELLARIN_TEST_FOLDER_DIALOG", "VELLARIN_TEST_OPEN_FILE_DIALOG",
                          "VELLARIN_TEST_SAVE_FILE_DIALOG"})
      ::unsetenv(v);
  }
  testing::TempDir temp_;
  const fs::path dir_ = temp_.path();
};

TEST_F(FilePickers, SaveAddsTheExtensionAndOffersTheDefaultName) {
  auto picker = make_gtk_zip_dialog();
  auto picked =
      pick([&] { return picker->pick_zip(nullptr, true); },
           [&](GtkFileChooserDialog* d) {
             GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
             char* name = gtk_file_chooser_get_current_name(chooser);
             EXPECT_STREQ(name, "vellarin-backup.zip");
             g_free(name);
             GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
             ASSERT_NE(filter, nullptr);
             EXPECT_STREQ(gtk_file_filter_get_name(filter), "Vellarinバックアップ (*.zip)");
             gtk_file_chooser_set_current_folder(chooser, dir_.c_str());
             gtk_file_chooser_set_current_name(chooser, "月末");
             gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
           });
  ASSERT_TRUE(picked.choice) << picked.choice.error();
  EXPECT_EQ(*picked.choice, std::optional<std::string>((dir_ / "月末.zip").string()));
  EXPECT_GE(picked.ticks_while_open, 5);
}

TEST_F(FilePickers, OpenChoosesAnExistingArchiveAndShowsOddBytesAsReplacement) {
  fs::path archive = dir_ / "a\xFF.zip";
  std::ofstream(archive) << "PK";
  auto picker = make_gtk_zip_dialog();
  auto picked = pick([&] { return picker->pick_zip(nullptr, false); },
                     [&](GtkFileChooserDialog* d) {
                       GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
                       // The folder loads in the background; the open picker
                       // answers only once the file is really selected.
                       gtk_file_chooser_set_current_folder(chooser, dir_.c_str());
                       serve_until([&] {
                         gtk_file_chooser_select_filename(chooser, archive.c_str());
                         char* selected = gtk_file_chooser_get_filename(chooser);
                         bool ready = selected != nullptr;
                         g_free(selected);
                         return ready;
                       });
                       gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
                     });
  ASSERT_TRUE(picked.choice) << picked.choice.error();
  EXPECT_EQ(*picked.choice, std::optional<std::string>((dir_ / "a\xEF\xBF\xBD.zip").string()));
}

TEST_F(FilePickers, CancelAnswersNothingAndTheFolderPickerHasItsTitle) {
  auto picker = make_gtk_folder_dialog();
  auto picked =
      pick([&] { return picker->pick_folder(nullptr); },
           [&](GtkFileChooserDialog* d) {
             EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(d)),
                          "フォルダーを選択（予定データの移行・復元先は専用の空フォルダー）");
             EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(d)),
                       GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
             gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
           });
  ASSERT_TRUE(picked.choice);
  EXPECT_EQ(*picked.choice, std::optional<std::string>());

  // The test variables still script the shell's pickers.
  ::setenv("VELLARIN_TEST_OPEN_FILE_DIALOG", "/b/x.zip", 1);
  EXPECT_EQ(make_gtk_zip_dialog()->pick_zip(nullptr, false), FileChoice(std::string("/b/x.zip")));
}

// Last: once the loop is done with pickers, an open one and every later one
// answer as cancelled, so no job waits for good.
TEST_F(FilePickers, ZzClosingAnswersOpenPickersAsCancelled) {
  auto picker = make_gtk_zip_dialog();
  auto picked = pick([&] { return picker->pick_zip(nullptr, true); },
                     [](GtkFileChooserDialog*) { close_file_pickers(); });
  ASSERT_TRUE(picked.choice);
  EXPECT_EQ(*picked.choice, std::optional<std::string>());
  EXPECT_EQ(show_file_dialog(nullptr, FileDialogMode::open_zip), FileChoice(std::nullopt));
}

}  // namespace
}  // namespace vellarin
