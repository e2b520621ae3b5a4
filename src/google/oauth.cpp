/*
 * Turns the stored client settings into an OAuthClient and trades grants at Google's token
 * endpoint for access tokens. refresh_access_token reads the account's refresh token, builds the
 * client, opens the HTTP client and hands a refresh grant to request_token, which picks the client
 * authentication, sends the form and reads the JSON reply. Failures travel back as text in the
 * Result, and the OAuth error code stays inside that text because needs_reauth later searches for
 * it.
 */
#include "google/oauth.h"

#include <openssl/crypto.h>

#include "google/reply.h"
#include "google/token_store.h"
#include "storage/save_app_data.h"

namespace vellarin {

namespace {

// OAuth error replies: {"error":"code","error_description":"text"}.
std::string token_failure(const HttpReply& reply) {
  // Parsing without exceptions gives a discarded value for a body that is not JSON. That is not an
  // object, so an HTML error page falls through to the HTTP status text.
  auto parsed = nlohmann::json::parse(reply.body, nullptr, false);
  if (parsed.is_object()) {
    auto error = parsed.find("error");
    if (error != parsed.end() && error->is_string()) {
      // With error "invalid_grant" and description "Token revoked" the result is "invalid_grant:
      // Token revoked". A description that is absent or not a string leaves the bare code.
      std::string text = error->get<std::string>();
      auto description = parsed.find("error_description");
      if (description != parsed.end() && description->is_string())
        text += ": " + description->get<std::string>();
      return text;
    }
  }
  return "unexpected reply from the token endpoint: " + http_status_text(reply.status);
}

}  // namespace

Result<OAuthClient> build_oauth_client(const GoogleOAuthClient& client,
                                       const GoogleEndpoints& endpoints,
                                       std::optional<std::string> redirect_url) {
  if (is_blank(client.clientId)) return fail("OAuthクライアントIDが空です");
  OAuthClient out;
  out.client_id = client.clientId;
  // A blank secret is left unset rather than stored, because request_token chooses its
  // authentication by whether this optional holds a value.
  if (!is_blank(client.clientSecret)) out.client_secret = client.clientSecret;
  auto authorization = parse_google_url(endpoints.authorization_url());
  if (!authorization) return fail("Google認証URLを準備できません: " + authorization.error());
  out.authorization_url = *authorization;
  auto token = parse_google_url(endpoints.token_url());
  if (!token) return fail("GoogleトークンURLを準備できません: " + token.error());
  out.token_url = *token;
  if (redirect_url) {
    // Parsed only to reject a bad address. The caller's own text is kept, unlike the two endpoints
    // above, which store the parsed result.
    auto redirect = parse_google_url(*redirect_url);
    if (!redirect) return fail("Google認証の戻り先URLを準備できません: " + redirect.error());
    out.redirect_url = std::move(redirect_url);
  }
  return out;
}

Result<TokenReply> request_token(HttpClient& http, const OAuthClient& client, FormFields grant) {
  HttpRequest request;
  request.method = "POST";
  request.url = client.token_url;
  request.headers.push_back("Content-Type: application/x-www-form-urlencoded");
  request.headers.push_back("Accept: application/json");
  if (client.client_secret) {
    // Each part is encoded before joining, so a colon inside the id cannot be taken for the
    // separator: "a:b" goes in as "a%3Ab".
    std::string credentials =
        form_urlencode(client.client_id) + ":" + form_urlencode(*client.client_secret);
    request.headers.push_back("Authorization: Basic " + base64(credentials));
    OPENSSL_cleanse(credentials.data(), credentials.size());
  } else {
    grant.emplace_back("client_id", client.client_id);
  }
  request.body = form_encode(grant);
  auto reply = http.send(request);
  // Wiped before the reply is looked at, so that the early returns below cannot skip it; the form
  // may carry a refresh token.
  OPENSSL_cleanse(request.body->data(), request.body->size());
  if (!reply) return fail(std::move(reply.error()));
  if (!is_success(reply->status)) return fail(token_failure(*reply));

  auto parsed = parse_json_strict(reply->body);
  if (!parsed) return fail("unreadable token reply: " + parsed.error());
  if (!parsed->is_object()) return fail("unreadable token reply: not a JSON object");
  auto access = required_text(*parsed, "access_token");
  if (!access) return fail("unreadable token reply: " + access.error());
  TokenReply out{std::move(*access), std::nullopt};
  // A missing refresh token is normal and leaves the optional empty, but one that is present and
  // not a string fails the whole reply.
  if (parsed->contains("refresh_token")) {
    auto refresh = required_text(*parsed, "refresh_token");
    if (!refresh) return fail("unreadable token reply: " + refresh.error());
    out.refresh_token = std::move(*refresh);
  }
  return out;
}

Result<std::string> refresh_access_token(const GoogleContext& context,
                                         const GoogleOAuthClient& client,
                                         std::string_view account_id) {
  auto stored = read_refresh_token(*context.store, account_id);
  if (!stored) return fail(std::move(stored.error()));
  // The outer Result says whether the store could be read, the inner optional whether it holds a
  // token. This message contains a phrase needs_reauth looks for, so the account is marked for
  // signing in again.
  if (!*stored) return fail(std::string(kNoStoredToken));
  std::string refresh_token = std::move(**stored);

  auto oauth = build_oauth_client(client, context.endpoints);
  if (!oauth) return fail(std::move(oauth.error()));
  auto http = google_http_client(context.endpoints);
  if (!http) return fail(std::move(http.error()));
  auto reply = request_token(*http, *oauth,
                             {{"grant_type", "refresh_token"}, {"refresh_token", refresh_token}});
  OPENSSL_cleanse(refresh_token.data(), refresh_token.size());
  if (!reply) return fail("Googleの認証を更新できません: " + reply.error());
  return std::move(reply->access_token);
}

}  // namespace vellarin
