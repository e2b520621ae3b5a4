/*
 * Reads, writes and deletes one refresh token per account through a credential store the caller
 * supplies, and reports which accounts have one. Each operation derives the target from the
 * account id in the same way, so a stored token is found again under that id. Store failures
 * become a message ending in the numeric code.
 */
#include "google/token_store.h"

#include <openssl/crypto.h>

#include <cstdint>

#include "base/json_text.h"
#include "base/utf8.h"

namespace vellarin {

namespace {

std::string with_code(std::string_view sentence, int code) {
  return std::string(sentence) + "（エラー " + std::to_string(code) + "）";
}

}  // namespace

std::string credential_target_name(std::string_view account_id) {
  return "Vellarin/GoogleCalendar/" + std::string(account_id);
}

Result<std::optional<std::string>> read_refresh_token(CredentialStore& store,
                                                      std::string_view account_id) {
  auto secret = store.read(credential_target_name(account_id));
  if (!secret)
    return fail(
        with_code("Windows資格情報マネージャーからGoogle認証情報を読み込めません", secret.error()));
  // The unreadable value is wiped before failing, and the message carries none of it.
  if (*secret && !valid_utf8(**secret)) {
    OPENSSL_cleanse((*secret)->data(), (*secret)->size());
    return fail("保存済みのGoogle認証情報を読み取れません");
  }
  // From here the caller holds the secret and has to wipe it, as credential_statuses does.
  return std::move(*secret);
}

Status store_refresh_token(CredentialStore& store, std::string_view account_id,
                           std::string_view refresh_token) {
  if (refresh_token.empty()) return fail("Googleの更新トークンが空です");
  std::vector<std::uint8_t> buffer(refresh_token.begin(), refresh_token.end());
  auto written = store.write(credential_target_name(account_id), "Vellarin", buffer);
  // Wiped before the result is checked, so the copy is cleared after a failed write too.
  // OPENSSL_cleanse is not optimised away as a plain memset could be.
  OPENSSL_cleanse(buffer.data(), buffer.size());
  if (!written)
    return fail(
        with_code("Windows資格情報マネージャーへGoogle認証情報を保存できません", written.error()));
  return {};
}

Status delete_refresh_token(CredentialStore& store, std::string_view account_id) {
  auto erased = store.erase(credential_target_name(account_id));
  if (!erased)
    return fail(
        with_code("Windows資格情報マネージャーからGoogle認証情報を削除できません", erased.error()));
  return {};
}

Result<std::vector<CredentialStatus>> credential_statuses(CredentialStore& store,
                                                          const std::vector<std::string>& ids) {
  std::vector<CredentialStatus> statuses;
  statuses.reserve(ids.size());
  for (const auto& id : ids) {
    auto token = read_refresh_token(store, id);
    if (!token) return fail(std::move(token.error()));
    bool available = token->has_value();
    // Only presence matters here, so the token is wiped as soon as the flag is known.
    if (available) OPENSSL_cleanse((*token)->data(), (*token)->size());
    statuses.push_back({id, available});
  }
  return statuses;
}

std::string credential_statuses_json(const std::vector<CredentialStatus>& statuses) {
  std::string out = "[";
  for (const auto& status : statuses) {
    // A length above 1 means an entry already follows the bracket; an empty list gives "[]".
    if (out.size() > 1) out += ',';
    out += "{\"accountId\":";
    append_json_string(out, status.accountId);
    out += ",\"available\":";
    out += status.available ? "true" : "false";
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace vellarin
