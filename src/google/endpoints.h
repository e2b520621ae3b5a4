// Where Google is: the three base URLs (accounts, OAuth 2.0, API) and the
// times that bound a conversation with it. The environment variables
// VELLARIN_GOOGLE_ACCOUNTS_URL, VELLARIN_GOOGLE_OAUTH2_URL and
// VELLARIN_GOOGLE_API_URL replace the bases (a test points all three at one
// fake server); the paths below each base are fixed.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vellarin {

struct GoogleEndpoints {
  std::string accounts_base = "https://accounts.google.com";
  std::string oauth2_base = "https://oauth2.googleapis.com";
  std::string api_base = "https://www.googleapis.com";
  // Bounds each request: connecting, sending and reading the whole reply.
  std::chrono::milliseconds request_timeout{30'000};
  // How long a connection waits for the browser to come back.
  std::chrono::milliseconds browser_deadline{180'000};

  // The defaults with the bases the environment names.
  static GoogleEndpoints from_environment();

  std::string authorization_url() const { return accounts_base + "/o/oauth2/v2/auth"; }
  std::string token_url() const { return oauth2_base + "/token"; }
  std::string revocation_url() const { return oauth2_base + "/revoke"; }
  std::string userinfo_url() const { return api_base + "/oauth2/v2/userinfo"; }
  std::string calendar_api_base() const { return api_base + "/calendar/v3"; }
  std::string calendar_list_url() const { return calendar_api_base() + "/users/me/calendarList"; }
};

// The scopes a connection asks for. They name Google's API by its public
// host whatever base the requests go to.
inline constexpr std::string_view kGoogleScopes =
    "openid email https://www.googleapis.com/auth/calendar.events "
    "https://www.googleapis.com/auth/calendar.calendarlist.readonly";

// Parses a URL the Google traffic may go to: https to any host, or plain
// http only to 127.0.0.1 and [::1] (a local test server). Answers the URL as
// given, or the parser's reason for refusing it.
Result<std::string> parse_google_url(std::string_view url);

}  // namespace vellarin
