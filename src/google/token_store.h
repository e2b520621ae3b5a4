// The refresh-token store: one secret per connected account, under the
// target "Vellarin/GoogleCalendar/" and the account's id, with the user name
// "Vellarin". Access tokens are never stored.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/credential_store.h"

namespace vellarin {

std::string credential_target_name(std::string_view account_id);

// The stored token, nothing when the account has none, or a message.
Result<std::optional<std::string>> read_refresh_token(CredentialStore& store,
                                                      std::string_view account_id);
// Replaces an earlier token of the account; the empty token is refused.
Status store_refresh_token(CredentialStore& store, std::string_view account_id,
                           std::string_view refresh_token);
// Deleting a token that is not there succeeds.
Status delete_refresh_token(CredentialStore& store, std::string_view account_id);

struct CredentialStatus {
  std::string accountId;
  bool available = false;
};

// One status per id, in order and with repeats; the first reading failure
// fails the whole list.
Result<std::vector<CredentialStatus>> credential_statuses(CredentialStore& store,
                                                          const std::vector<std::string>& ids);
// [{"accountId":"…","available":true},…]
std::string credential_statuses_json(const std::vector<CredentialStatus>& statuses);

}  // namespace vellarin
