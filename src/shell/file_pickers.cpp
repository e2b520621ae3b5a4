/*
 * Lets a worker thread ask for a file or folder and block until the GTK main loop has the answer.
 * show_file_dialog registers a shared request, queues show_on_main and sleeps on the request's
 * condition variable; on_response, or close_file_pickers at shutdown, drops the chooser and then
 * answers, which wakes the caller. The set of open requests and the closed flag sit behind one
 * mutex and each request's result behind its own, and the two are never held together.
 */
#include "shell/file_pickers.h"

#include <gtk/gtk.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

#include "platform/paths.h"

namespace vellarin {

namespace {

struct Request {
  FileDialogMode mode;
  GtkWindow* owner;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  // An empty optional means the user cancelled.
  FileChoice result = std::optional<std::string>();
  GtkFileChooserNative* chooser = nullptr;  // main thread only
};

// The pickers waiting for an answer, and whether the main loop still takes
// new ones.
struct Pickers {
  std::mutex mu;
  std::set<std::shared_ptr<Request>> open;
  // Once set it stays set, so later requests are answered as cancelled without being queued.
  bool closed = false;
};

Pickers& pickers() {
  static Pickers p;
  return p;
}

// The first answer wins and later ones are dropped. Notifying under the lock keeps the request
// alive through the call, since the waiter needs the same mutex before it can return and let go of
// it.
void answer(Request& request, FileChoice result) {
  std::lock_guard lock(request.mu);
  if (request.done) return;
  request.result = std::move(result);
  request.done = true;
  request.cv.notify_all();
}

// Does nothing when no chooser was made. The handler is disconnected first because it holds a
// plain pointer to the request. Destroying a native dialog does not release the creator's
// reference, so the unref is a separate step.
void forget_chooser(Request& request) {
  if (request.chooser == nullptr) return;
  g_signal_handlers_disconnect_by_data(request.chooser, &request);
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(request.chooser));
  g_object_unref(request.chooser);
  request.chooser = nullptr;
}

// A name typed without an extension gets the picker's default one, as the
// save picker promises.
std::string with_default_extension(std::string path, const char* extension) {
  // Only the last component is searched, so a dot in a folder's name does not count:
  // "/my.files/plan" becomes "/my.files/plan.zip" while "plan.old" stays. A leading dot is no
  // extension either: ".plan" becomes ".plan.zip".
  auto slash = path.rfind('/');
  std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) path += std::string(".") + extension;
  return path;
}

void on_response(GtkNativeDialog*, gint response, gpointer data) {
  auto* request = static_cast<Request*>(data);
  const FileDialogSpec& shape = file_dialog_spec(request->mode);
  // Stays empty, meaning cancelled, for a response other than accept.
  FileChoice result = std::optional<std::string>();
  if (response == GTK_RESPONSE_ACCEPT) {
    char* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(request->chooser));
    if (chosen == nullptr) {
      result = fail("The chosen item is not a file on this computer.");
    } else {
      std::string path = chosen;
      g_free(chosen);
      if (shape.save && shape.default_extension != nullptr)
        path = with_default_extension(std::move(path), shape.default_extension);
      result = path_text(path);
    }
  }
  // The path has been read by now, so the chooser can go. It must go before the answer, because
  // the waiting thread may release the request as soon as it wakes.
  forget_chooser(*request);
  answer(*request, std::move(result));
}

gboolean show_on_main(gpointer data) {
  auto* request = static_cast<std::shared_ptr<Request>*>(data);
  Request& r = **request;
  {
    std::lock_guard lock(pickers().mu);
    // Shutdown may have come between the queuing and this call; the request is then already
    // answered and no chooser may be made for it.
    if (pickers().closed || !pickers().open.contains(*request)) return G_SOURCE_REMOVE;
  }
  const FileDialogSpec& shape = file_dialog_spec(r.mode);
  GtkFileChooserAction action = shape.pick_folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                : shape.save       ? GTK_FILE_CHOOSER_ACTION_SAVE
                                                  : GTK_FILE_CHOOSER_ACTION_OPEN;
  r.chooser = gtk_file_chooser_native_new(shape.title, r.owner, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(r.chooser);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(r.chooser), TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (shape.filter_label != nullptr) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, shape.filter_label);
    // Any letter case, as archives named on other systems come.
    gtk_file_filter_add_pattern(filter, "*.[Zz][Ii][Pp]");
    gtk_file_chooser_add_filter(chooser, filter);
  }
  if (shape.save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (shape.default_name != nullptr) gtk_file_chooser_set_current_name(chooser, shape.default_name);
  // The handler gets a plain pointer; the waiting thread and the open set hold the request until
  // it is answered.
  g_signal_connect(r.chooser, "response", G_CALLBACK(on_response), &r);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(r.chooser));
  return G_SOURCE_REMOVE;
}

class GtkFolderPicker final : public FolderDialog {
 public:
  FolderChoice pick_folder(NativeWindowHandle owner) override {
    if (auto scripted = scripted_dialog_answer("VELLARIN_TEST_FOLDER_DIALOG")) return *scripted;
    return show_file_dialog(owner, FileDialogMode::folder);
  }
};

class GtkZipPicker final : public ZipFileDialog {
 public:
  FileChoice pick_zip(NativeWindowHandle owner, bool save) override {
    if (auto scripted = scripted_dialog_answer(save ? "VELLARIN_TEST_SAVE_FILE_DIALOG"
                                                    : "VELLARIN_TEST_OPEN_FILE_DIALOG"))
      return *scripted;
    return show_file_dialog(owner, zip_dialog_mode(save));
  }
};

}  // namespace

FileChoice show_file_dialog(NativeWindowHandle owner, FileDialogMode mode) {
  auto request = std::make_shared<Request>();
  request->mode = mode;
  // The handle carries no type, so it is checked before the cast; without a GtkWindow the picker
  // has no owner.
  request->owner = owner != nullptr && GTK_IS_WINDOW(owner) ? GTK_WINDOW(owner) : nullptr;
  {
    std::lock_guard lock(pickers().mu);
    if (pickers().closed) return std::optional<std::string>();
    // Registered before it is queued, as show_on_main turns away a request that is not in the set.
    pickers().open.insert(request);
  }
  // The main loop shows the picker and hears its answer; this thread only
  // waits, so no second loop ever runs inside the first.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT, show_on_main, new std::shared_ptr<Request>(request),
      [](gpointer data) { delete static_cast<std::shared_ptr<Request>*>(data); });
  // The predicate covers an answer given before the wait begins. The inner scope releases the
  // request's mutex before the set's mutex is taken below.
  FileChoice result = [&] {
    std::unique_lock lock(request->mu);
    request->cv.wait(lock, [&] { return request->done; });
    return request->result;
  }();
  std::lock_guard lock(pickers().mu);
  pickers().open.erase(request);
  return result;
}

std::unique_ptr<FolderDialog> make_gtk_folder_dialog() {
  return std::make_unique<GtkFolderPicker>();
}
std::unique_ptr<ZipFileDialog> make_gtk_zip_dialog() { return std::make_unique<GtkZipPicker>(); }

void close_file_pickers() {
  std::set<std::shared_ptr<Request>> open;
  {
    std::lock_guard lock(pickers().mu);
    pickers().closed = true;
    // Copied so that the answers are given without the lock: woken threads erase their entries
    // from the set meanwhile, and the copy keeps the requests alive through the loop.
    open = pickers().open;
  }
  for (const auto& request : open) {
    // A request whose show_on_main has not run yet has no chooser; it is only answered, and the
    // queued call later finds the flag set.
    forget_chooser(*request);
    answer(*request, std::optional<std::string>());
  }
}

}  // namespace vellarin
