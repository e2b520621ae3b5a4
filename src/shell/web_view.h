// The web view that shows the page: the embedded files under the app's own
// scheme, the bridge to the command dispatcher, and the rules that keep
// every other page out of it.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

#include "app/commands/dispatcher.h"
#include "app/startup/app_context.h"

namespace vellarin {

// The page's address: the scheme is registered as secure and CORS-enabled.
inline constexpr const char* kAppScheme = "vellarin";
inline constexpr const char* kAppOrigin = "vellarin://app";
inline constexpr const char* kAppStartUrl = "vellarin://app/index.html";

struct WebViewSetup {
  const AppContext* context = nullptr;
  Dispatcher* dispatcher = nullptr;
  // Opens an http(s) address the user followed in the default browser.
  std::function<void(const std::string& url)> open_external;
  // A script run (as an async function body) after each load of the page;
  // its result is printed as one line on standard output.
  std::optional<std::string> probe_script;
};

// The view, loading the start page. `setup` must outlive it.
GtkWidget* create_web_view(const WebViewSetup& setup);

// True when `uri` is a page of our own scheme and origin.
bool is_app_uri(std::string_view uri);

}  // namespace vellarin
