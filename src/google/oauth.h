// The OAuth 2.0 client built from the user's own GoogleOAuthClient, the
// token endpoint's two grants (authorisation code with PKCE, refresh token)
// and the refresh of an account's access token.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "google/context.h"
#include "google/encoding.h"
#include "google/http_client.h"
#include "records/settings.h"

namespace vellarin {

struct OAuthClient {
  std::string client_id;                     // as stored, untrimmed
  std::optional<std::string> client_secret;  // only when not blank
  std::string authorization_url;
  std::string token_url;
  std::optional<std::string> redirect_url;
};

Result<OAuthClient> build_oauth_client(const GoogleOAuthClient& client,
                                       const GoogleEndpoints& endpoints,
                                       std::optional<std::string> redirect_url = std::nullopt);

struct TokenReply {
  std::string access_token;
  std::optional<std::string> refresh_token;
};

// Sends a grant to the token endpoint with the client's authentication:
// HTTP Basic over the form-URL-encoded id and secret, or `client_id` in the
// form when there is no secret. The error describes the failure; for an
// OAuth error reply it is the code as sent, then ": " and the description.
Result<TokenReply> request_token(HttpClient& http, const OAuthClient& client, FormFields grant);

// A fresh access token for the account from its stored refresh token. A
// refresh token in the reply is not stored.
Result<std::string> refresh_access_token(const GoogleContext& context,
                                         const GoogleOAuthClient& client,
                                         std::string_view account_id);

inline constexpr std::string_view kNoStoredToken =
    "このPCにはGoogleの認証情報がありません。再認証してください";

}  // namespace vellarin
