// What the application is built from before the window exists: the page's
// embedded files and the application's icon. Built off the main thread at
// start-up; nothing here touches the desktop.
#pragma once

#include <string>
#include <string_view>

#include "app/startup/embedded_assets.h"
#include "base/result.h"

namespace vellarin {

struct AppContext {
  EmbeddedAssets assets;
  // The icon as SVG: the page's favicon drawing.
  std::string icon_svg;
};

// The reverse-domain identifier naming the per-user folder of the web
// view's storage.
inline constexpr const char* kApplicationId = "app.vellarin.calendar";

Result<AppContext> build_app_context(std::string_view asset_blob);

}  // namespace vellarin
