// Connecting a Google account: the authorisation-code flow with PKCE through
// the user's browser and a loopback redirect, then the code exchange, the
// user information, the limit of three accounts, the account's editable
// calendars and the refresh token stored. Saves nothing in the calendar
// data: the page adds the answered account and saves.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "google/calendars.h"
#include "google/context.h"
#include "records/settings.h"

namespace vellarin {

struct UserInfoResponse {
  std::string id;
  std::string email;
  std::string name;
};
Result<UserInfoResponse> read_userinfo_response(std::string_view body);

struct ConnectAccountResult {
  GoogleAccount account;
  std::vector<CalendarChoice> calendars;
};
// {"account":{…},"calendars":[…]}
std::string connect_account_result_json(const ConnectAccountResult& result);

// The PKCE pair and the state of one attempt.
struct AuthorizationSecrets {
  std::string state;           // 16 random bytes, base64url (22 characters)
  std::string code_verifier;   // 32 random bytes, base64url (43 characters)
  std::string code_challenge;  // base64url of the verifier's SHA-256
};
Result<AuthorizationSecrets> make_authorization_secrets();

// The authorisation URL with its parameters in the fixed order.
std::string authorization_request_url(std::string_view authorization_url,
                                      std::string_view client_id,
                                      const AuthorizationSecrets& secrets,
                                      std::string_view redirect_uri);

// The first query parameter of that name, form-URL-decoded, in the query
// text of a URL (the part after "?", before any "#").
std::optional<std::string> redirect_query_param(std::string_view query, std::string_view name);

// The whole flow of the command.
Result<ConnectAccountResult> google_connect_account(const GoogleContext& context,
                                                    const GoogleOAuthClient& client);

}  // namespace vellarin
