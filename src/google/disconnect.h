// Disconnecting a Google account: ask Google to revoke the stored refresh
// token, then delete it from this PC whatever Google answered.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "google/context.h"

namespace vellarin {

struct DisconnectResult {
  bool revoked = false;
  std::string message;
};

Result<DisconnectResult> google_disconnect_account(const GoogleContext& context,
                                                   std::string_view account_id);

// {"revoked":true,"message":"…"}
std::string disconnect_result_json(const DisconnectResult& result);

}  // namespace vellarin
