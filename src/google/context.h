// What the Google operations reach the world through: the endpoints, the
// refresh-token store and the way a URL is opened in the user's browser.
// The command table builds the real one; tests build theirs.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "google/endpoints.h"
#include "platform/credential_store.h"

namespace vellarin {

// Opens the URL in the browser; answers the error number when it cannot.
using BrowserOpener = std::function<std::optional<int>(const std::string& url)>;

struct GoogleContext {
  GoogleEndpoints endpoints;
  CredentialStore* store = nullptr;
  BrowserOpener open_browser;
};

}  // namespace vellarin
