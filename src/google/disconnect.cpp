/*
 * Ends a connection in two steps: the stored refresh token is read and offered to Google for
 * revocation, then deleted locally. A refused or failed revocation only changes the message, while
 * a store that cannot be read or changed is an error. The token has to be read before the
 * deletion, because the revocation request carries it.
 */
#include "google/disconnect.h"

#include <openssl/crypto.h>

#include "base/json_text.h"
#include "google/encoding.h"
#include "google/http_client.h"
#include "google/reply.h"
#include "google/token_store.h"

namespace vellarin {

namespace {

// True only when Google confirmed; neither a refusal nor a transport
// failure is reported, and the reply's body is not read.
bool revoke(HttpClient& http, const GoogleEndpoints& endpoints, std::string& refresh_token) {
  auto url = parse_google_url(endpoints.revocation_url());
  if (!url) return false;
  HttpRequest request;
  request.method = "POST";
  request.url = *url;
  request.headers.push_back("Content-Type: application/x-www-form-urlencoded");
  request.body = form_encode({{"token", refresh_token}});
  auto reply = http.send(request);
  // The body holds a copy of the token, so it is wiped as soon as the send returns, whatever came
  // back.
  OPENSSL_cleanse(request.body->data(), request.body->size());
  return reply && is_success(reply->status);
}

}  // namespace

Result<DisconnectResult> google_disconnect_account(const GoogleContext& context,
                                                   std::string_view account_id) {
  auto stored = read_refresh_token(*context.store, account_id);
  if (!stored) return fail(std::move(stored.error()));
  bool revoked = false;
  // With no token stored there is nothing to revoke, so Google is not contacted and the result
  // reports revoked as false.
  if (*stored) {
    auto http = google_http_client(context.endpoints);
    if (!http) return fail(std::move(http.error()));
    revoked = revoke(*http, context.endpoints, **stored);
    OPENSSL_cleanse((*stored)->data(), (*stored)->size());
  }
  if (auto deleted = delete_refresh_token(*context.store, account_id); !deleted)
    return fail(std::move(deleted.error()));
  return DisconnectResult{
      revoked, revoked ? "Googleとの接続を解除しました"
                       : "このPCの認証情報を削除しました。必要に応じてGoogleアカウント側でもアク"
                         "セス権を解除してください"};
}

std::string disconnect_result_json(const DisconnectResult& result) {
  std::string out = "{\"revoked\":";
  out += result.revoked ? "true" : "false";
  out += ",\"message\":";
  append_json_string(out, result.message);
  out += '}';
  return out;
}

}  // namespace vellarin
