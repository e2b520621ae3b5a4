/*
 * Registers four commands that check, connect, list and disconnect Google accounts. Each body
 * makes one call into the Google code and passes its result through answer_of, which turns it into
 * JSON or an error message. The bodies capture the same shared context, so it lives as long as the
 * table holds them. The status check runs as blocking and the other three as jobs. One overload
 * takes any context; the other supplies the default one.
 */
#include "app/commands/google_account_commands.h"

#include "google/calendars.h"
#include "google/connect.h"
#include "google/disconnect.h"
#include "google/token_store.h"
#include "platform/opener.h"
#include "records/record_io.h"

namespace vellarin {

namespace {

// With no text reader given, the client is parsed into a value tree first, and a refusal from
// read_value ends up after the key in the invalid-argument message.
Arg<GoogleOAuthClient> client_arg(std::string key) {
  return {std::move(key),
          [](const nlohmann::json& value) { return read_value<GoogleOAuthClient>(value); }};
}

}  // namespace

std::shared_ptr<const GoogleContext> default_google_context() {
  // Made on the first call and shared by later contexts, which receive just the bare pointer;
  // ownership stays with this static.
  static std::unique_ptr<CredentialStore> store = make_secret_service_store();
  auto context = std::make_shared<GoogleContext>();
  context->endpoints = GoogleEndpoints::from_environment();
  context->store = store.get();
  // An empty optional means the browser was opened; otherwise the opener's error code is passed
  // on.
  context->open_browser = [](const std::string& url) -> std::optional<int> {
    auto opened = open_url_in_browser(url);
    if (opened) return std::nullopt;
    return opened.error().code;
  };
  return context;
}

void register_google_account_commands(Dispatcher& dispatcher,
                                      std::shared_ptr<const GoogleContext> context) {
  // A keyring read is a round trip to another process, and a locked keyring
  // asks the user: never on the caller's thread.
  dispatcher.add(
      "google_credential_statuses", Runs::blocking,
      [context](const std::vector<std::string>& ids) {
        return answer_of(credential_statuses(*context->store, ids), credential_statuses_json);
      },
      text_list_arg("accountIds"));
  // The prefix is used when the body throws or the job cannot be queued. A failure returned as a
  // result keeps its own message.
  dispatcher.add_with_prefix(
      "google_connect_account", Runs::job, "Google接続処理を完了できません: ",
      [context](const GoogleOAuthClient& client) {
        return answer_of(google_connect_account(*context, client), connect_account_result_json);
      },
      client_arg("client"));
  // Arguments are read in the order listed, so a call lacking both is refused for `client`.
  dispatcher.add_with_prefix(
      "google_list_calendars", Runs::job, "Googleカレンダー一覧の取得を完了できません: ",
      [context](const GoogleOAuthClient& client, const std::string& account_id) {
        return answer_of(google_list_calendars(*context, client, account_id),
                         calendar_choices_json);
      },
      client_arg("client"), text_arg("accountId"));
  dispatcher.add_with_prefix(
      "google_disconnect_account", Runs::job, "Google接続の解除を完了できません: ",
      [context](const std::string& account_id) {
        return answer_of(google_disconnect_account(*context, account_id), disconnect_result_json);
      },
      text_arg("accountId"));
}

void register_google_account_commands(Dispatcher& dispatcher) {
  register_google_account_commands(dispatcher, default_google_context());
}

}  // namespace vellarin
