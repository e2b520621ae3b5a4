// The application's run function: builds the context, opens the window and
// serves the page until the process ends.
#pragma once

#include <string_view>

namespace vellarin {

// `asset_blob`: the packed page the executable carries. Returns only when
// the start fails (exit status 101); otherwise the process ends from within
// the event loop.
int run(std::string_view asset_blob);

}  // namespace vellarin
