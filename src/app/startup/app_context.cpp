#include "app/startup/app_context.h"

namespace vellarin {

namespace {

// The drawing of the page's favicon: a green rounded square holding a
// calendar sheet with a header stroke and two dots.
constexpr const char* kIconSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">)"
    R"(<rect width="64" height="64" rx="16" fill="#557d6b"/>)"
    R"(<rect x="12" y="18" width="40" height="36" rx="8" fill="#f8fcfa"/>)"
    R"(<path d="M12 27h40" stroke="#dcebe4" stroke-width="6"/>)"
    R"(<circle cx="25" cy="39" r="4" fill="#78a88f"/>)"
    R"(<circle cx="39" cy="39" r="4" fill="#83a9c2"/>)"
    R"(</svg>)";

}  // namespace

Result<AppContext> build_app_context(std::string_view asset_blob) {
  auto assets = EmbeddedAssets::open(asset_blob);
  if (!assets) return fail(assets.error());
  if (!assets->read("/index.html")) return fail("the embedded page has no /index.html");
  return AppContext{std::move(*assets), kIconSvg};
}

}  // namespace vellarin
