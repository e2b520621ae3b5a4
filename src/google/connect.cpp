/*
 * Runs one connection attempt from the browser to the stored token. google_connect_account has
 * wait_for_browser open a local port, send the user to the authorization URL and take a single
 * redirect, then checks that redirect before trading its code for tokens. The access token next
 * fetches the user's identity and the calendar list, and the refresh token is stored only after
 * both have succeeded. BrowserAnswer carries the attempt's secrets along, because the state is
 * compared and the verifier sent once the browser part is over. Each step builds on the one
 * before, and the first failure ends the attempt.
 */
#include "google/connect.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>

#include "google/encoding.h"
#include "google/loopback.h"
#include "google/oauth.h"
#include "google/reply.h"
#include "google/time_text.h"
#include "google/token_store.h"
#include "records/record_io.h"
#include "storage/load_app_data.h"
#include "storage/storage_lock.h"

namespace vellarin {

namespace {

// RAND_bytes reports success only as 1, so another answer fails instead of encoding the zeroed
// buffer. For 16 bytes Base64 gives 24 characters, two of them padding, which leaves 22.
Result<std::string> random_base64url(std::size_t bytes) {
  std::vector<std::uint8_t> buffer(bytes);
  if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1)
    return fail("the random source failed");
  std::string out = base64url_unpadded(buffer);
  // The raw bytes are as secret as the text made from them, so they are wiped before the vector
  // frees its memory.
  OPENSSL_cleanse(buffer.data(), buffer.size());
  return out;
}

// Lets unique_ptr release the handle on each of the early returns below.
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The raw query of "http://127.0.0.1" followed by the request target, or the
// parser's description. A URL without a query has the empty query.
Result<std::string> parse_redirect_target(std::string_view target) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return fail("out of memory");
  // A target such as "/?state=a&code=b" has no scheme or host, and the URL parser needs both. The
  // answer for it is "state=a&code=b".
  std::string text = "http://127.0.0.1" + std::string(target);
  CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0);
  if (code != CURLUE_OK) return fail(curl_url_strerror(code));
  char* query = nullptr;
  // Without a decoding flag the query keeps its percent escapes. They must last until
  // redirect_query_param has split the pairs, or an encoded "&" inside a value would cut that
  // value short.
  code = curl_url_get(url.get(), CURLUPART_QUERY, &query, 0);
  if (code == CURLUE_NO_QUERY) return std::string();
  if (code != CURLUE_OK) return fail(curl_url_strerror(code));
  // The text belongs to curl, so it is copied first and then given back through curl_free.
  std::string out = query;
  curl_free(query);
  return out;
}

// The accounts connected so far; none when the data cannot be read, so a
// busy or broken data folder never blocks a connection.
std::vector<GoogleAccount> connected_accounts() {
  auto data = with_storage_mutex("", [] { return guarded_read_app_data(); });
  if (!data) return {};
  return std::move(data->settings.google.accounts);
}

// An unset optional means the redirect lacked that parameter, which differs from one present with
// an empty value.
struct BrowserAnswer {
  OAuthClient oauth;
  AuthorizationSecrets secrets;
  std::optional<std::string> state, code, error;
};

// Steps from opening the port to the browser's answer.
Result<BrowserAnswer> wait_for_browser(const GoogleContext& context,
                                       const GoogleOAuthClient& client) {
  auto listener = open_loopback_listener();
  if (!listener) return fail("Google認証用のローカルポートを開けません: " + listener.error());
  // The redirect URI has to name the port that is really open, so it is built only once the
  // listener exists. OAuth requires the code exchange to repeat this URI exactly.
  auto port = listener_port(*listener);
  if (!port) return fail("Google認証用ポートを確認できません: " + port.error());
  std::string redirect_uri = "http://127.0.0.1:" + std::to_string(*port);

  auto oauth = build_oauth_client(client, context.endpoints, redirect_uri);
  if (!oauth) return fail(std::move(oauth.error()));
  auto secrets = make_authorization_secrets();
  if (!secrets) return fail(std::move(secrets.error()));
  std::string url =
      authorization_request_url(oauth->authorization_url, oauth->client_id, *secrets, redirect_uri);
  // A value here is the error number, so a filled optional means failure, the reverse of the
  // Result checks around it.
  if (auto code = context.open_browser(url))
    return fail("既定のブラウザーを開けませんでした（エラー " + std::to_string(*code) + "）");

  if (auto switched = set_non_blocking(*listener); !switched)
    return fail("Google認証の待受を開始できません: " + switched.error());
  auto accepted = accept_first(*listener, std::chrono::steady_clock::now(),
                               context.endpoints.browser_deadline, std::chrono::milliseconds(100));
  // No second connection is ever taken: a later redirect finds no listener.
  listener->close();
  if (accepted.outcome == AcceptOutcome::timed_out)
    return fail("Google認証が3分以内に完了しませんでした");
  if (accepted.outcome == AcceptOutcome::failed)
    return fail("Google認証の待受に失敗しました: " + accepted.error);

  auto request = read_request_once(accepted.connection);
  if (!request) return fail("Google認証結果を読み込めません: " + request.error());
  std::string target = request_target(*request);
  if (target.empty()) return fail("Google認証結果の形式が正しくありません");
  auto query = parse_redirect_target(target);
  if (!query) return fail("Google認証結果を解析できません: " + query.error());

  // Missing parameters are not errors yet: the browser still gets its page, and
  // google_connect_account turns them into messages afterwards.
  BrowserAnswer answer{std::move(*oauth), std::move(*secrets),
                       redirect_query_param(*query, "state"), redirect_query_param(*query, "code"),
                       redirect_query_param(*query, "error")};
  // The success page needs both a matching state and a code. It speaks for the redirect alone,
  // since the exchange and the later steps have yet to run and can still fail.
  bool success = answer.state && *answer.state == answer.secrets.state && answer.code;
  // MSG_NOSIGNAL on the send makes a closed connection an ordinary error instead of a SIGPIPE,
  // which by default would end the process.
  std::string reply = browser_reply(success ? success_page() : failure_page());
  // The browser may have gone; its answer changes nothing.
  (void)::send(accepted.connection.fd(), reply.data(), reply.size(), MSG_NOSIGNAL);
  return answer;
}

}  // namespace

// The fields are checked in turn and the first bad one rejects the whole reply, so a caller gets a
// filled record or an error. The id later identifies the account and names its stored refresh
// token.
Result<UserInfoResponse> read_userinfo_response(std::string_view body) {
  auto parsed = parse_json_strict(body);
  if (!parsed) return fail(parsed.error());
  if (!parsed->is_object()) return fail("invalid type: expected a user information object");
  auto id = required_text(*parsed, "id");
  if (!id) return fail(id.error());
  auto email = required_text(*parsed, "email");
  if (!email) return fail(email.error());
  auto name = optional_text(*parsed, "name");
  if (!name) return fail(name.error());
  return UserInfoResponse{std::move(*id), std::move(*email), std::move(*name)};
}

std::string connect_account_result_json(const ConnectAccountResult& result) {
  std::string out = "{\"account\":";
  write_compact(result.account, out);
  out += ",\"calendars\":";
  out += calendar_choices_json(result.calendars);
  out += '}';
  return out;
}

// The state and the challenge go out in the URL, while the verifier is held back for the exchange.
// Google can then check that whoever presents the code also began the attempt.
Result<AuthorizationSecrets> make_authorization_secrets() {
  AuthorizationSecrets secrets;
  auto state = random_base64url(16);
  if (!state) return fail(std::move(state.error()));
  auto verifier = random_base64url(32);
  if (!verifier) return fail(std::move(verifier.error()));
  secrets.state = std::move(*state);
  secrets.code_verifier = std::move(*verifier);
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  // PKCE hashes the verifier's 43 ASCII characters, not the 32 bytes they encode. SHA-256 fills
  // the array exactly.
  if (EVP_Digest(secrets.code_verifier.data(), secrets.code_verifier.size(), digest.data(), &length,
                 EVP_sha256(), nullptr) != 1)
    return fail("the SHA-256 digest failed");
  secrets.code_challenge = base64url_unpadded(digest);
  return secrets;
}

// Values are form-encoded, so "consent select_account" becomes "consent+select_account". Offline
// access asks Google for a refresh token, and the consent prompt makes it issue one again for an
// account that agreed before; google_connect_account fails without it.
std::string authorization_request_url(std::string_view authorization_url,
                                      std::string_view client_id,
                                      const AuthorizationSecrets& secrets,
                                      std::string_view redirect_uri) {
  FormFields query{{"response_type", "code"},
                   {"client_id", std::string(client_id)},
                   {"state", secrets.state},
                   {"code_challenge", secrets.code_challenge},
                   {"code_challenge_method", "S256"},
                   {"redirect_uri", std::string(redirect_uri)},
                   {"scope", std::string(kGoogleScopes)},
                   {"access_type", "offline"},
                   {"prompt", "consent select_account"}};
  std::string url(authorization_url);
  // A base URL that already has a query is extended with "&", since a second "?" would become part
  // of a value.
  url += url.find('?') == std::string::npos ? '?' : '&';
  url += form_encode(query);
  return url;
}

// For "a=1&code=x%2Fy" and the name "code" the answer is "x/y". A name without "=" yields an empty
// string, and only an absent name yields nothing.
std::optional<std::string> redirect_query_param(std::string_view query, std::string_view name) {
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    auto end = query.find('&');
    std::string_view pair = query.substr(0, end);
    auto equals = pair.find('=');
    std::string_view key = pair.substr(0, equals);
    // The key is decoded before it is compared, so "c%6Fde" also matches "code". The empty pairs
    // that "&&" leaves are skipped.
    if (!pair.empty() && form_urldecode(key) == name)
      return form_urldecode(equals == std::string_view::npos ? std::string_view()
                                                             : pair.substr(equals + 1));
    // The last pair has to leave the loop here: npos + 1 wraps to 0, which would remove nothing
    // and repeat the same pair forever.
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return std::nullopt;
}

Result<ConnectAccountResult> google_connect_account(const GoogleContext& context,
                                                    const GoogleOAuthClient& client) {
  auto answer = wait_for_browser(context, client);
  if (!answer) return fail(std::move(answer.error()));
  // A refusal usually comes without a code, so the error is looked at first to give the user the
  // real reason.
  if (answer->error) return fail("Google認証がキャンセルされたか拒否されました: " + *answer->error);
  // A state that is absent or different means the redirect does not belong to this attempt, so its
  // code is never sent on.
  if (!answer->state || *answer->state != answer->secrets.state)
    return fail("Google認証の安全確認に失敗しました。もう一度接続してください");
  if (!answer->code) return fail("Googleから認証コードを受け取れませんでした");

  TokenReply tokens;
  {
    auto http = google_http_client(context.endpoints);
    if (!http) return fail(std::move(http.error()));
    auto exchanged = request_token(*http, answer->oauth,
                                   {{"grant_type", "authorization_code"},
                                    {"code", *answer->code},
                                    {"redirect_uri", *answer->oauth.redirect_url},
                                    {"code_verifier", answer->secrets.code_verifier}});
    // Wiped before the result is looked at, so that a failed exchange clears the verifier too.
    OPENSSL_cleanse(answer->secrets.code_verifier.data(), answer->secrets.code_verifier.size());
    if (!exchanged) return fail("Googleの認証コードを交換できません: " + exchanged.error());
    // The storing step further down dereferences this token, so a reply without one must end here.
    if (!exchanged->refresh_token)
      return fail("Googleから更新トークンを受け取れませんでした。接続を解除して再度お試しください");
    tokens = std::move(*exchanged);
  }

  UserInfoResponse user;
  {
    auto http = google_http_client(context.endpoints);
    if (!http) return fail(std::move(http.error()));
    auto url = parse_google_url(context.endpoints.userinfo_url());
    if (!url) return fail("Googleアカウント情報を取得できません: " + url.error());
    HttpRequest request;
    request.url = *url;
    request.headers.push_back(bearer_header(tokens.access_token));
    auto reply = http->send(request);
    if (!reply) return fail("Googleアカウント情報を取得できません: " + reply.error());
    const ReplyReader<UserInfoResponse> reader = read_userinfo_response;
    auto decoded = decode_reply(*reply, reader);
    if (!decoded) return fail(std::move(decoded.error()));
    user = std::move(*decoded);
  }

  auto accounts = connected_accounts();
  // Connecting a known account again adds no entry, so it passes even at the limit. With three
  // accounts stored a fourth id is refused, while with two a new one is accepted.
  bool known = std::any_of(accounts.begin(), accounts.end(),
                           [&](const GoogleAccount& account) { return account.id == user.id; });
  if (accounts.size() >= 3 && !known) return fail("Googleアカウントは3件まで接続できます");

  auto calendars = list_editable_calendars(context.endpoints, tokens.access_token);
  if (!calendars) return fail(std::move(calendars.error()));
  if (calendars->empty()) return fail("編集可能なGoogleカレンダーがありません");
  auto chosen = std::find_if(calendars->begin(), calendars->end(),
                             [](const CalendarChoice& choice) { return choice.primary; });
  // The list was checked to be non-empty, so its first entry exists and serves when no calendar is
  // primary.
  if (chosen == calendars->end()) chosen = calendars->begin();

  // The last step that can fail, so an attempt refused earlier leaves the credential store
  // untouched.
  auto stored = store_refresh_token(*context.store, user.id, *tokens.refresh_token);
  OPENSSL_cleanse(tokens.refresh_token->data(), tokens.refresh_token->size());
  if (!stored) return fail(std::move(stored.error()));

  GoogleAccount account;
  account.id = user.id;
  account.email = user.email;
  account.displayName = user.name;
  // The iterator points into the calendar list, so its fields are copied before the list is moved
  // into the result.
  account.calendarId = chosen->id;
  account.calendarName = chosen->name;
  account.syncEnabled = true;
  account.connectedAt = utc_timestamp_text(std::chrono::system_clock::now());
  return ConnectAccountResult{std::move(account), std::move(*calendars)};
}

}  // namespace vellarin
