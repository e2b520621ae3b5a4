// The four account commands in the dispatcher: where they run and what a
// job that ends abnormally answers.
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "app/commands/dispatcher.h"
#include "app/commands/google_account_commands.h"
#include "common/program.h"
#include "google/support/google_fixture.h"

namespace vellarin {
namespace {

// A store whose every call fails by throwing: the only way to end a job
// abnormally from outside.
class ThrowingStore final : public CredentialStore {
 public:
  // The exception leaves the store by throwing instead of through the error value, so the command
  // cannot turn it into one of its ordinary error answers.
  std::expected<std::optional<std::string>, int> read(std::string_view) override {
    throw std::runtime_error("store gone");
  }
  std::expected<void, int> write(std::string_view, std::string_view,
                                 std::span<const std::uint8_t>) override {
    throw std::runtime_error("store gone");
  }
  std::expected<void, int> erase(std::string_view) override {
    throw std::runtime_error("store gone");
  }
};

// Turns the callback of the dispatcher into a plain return value. The call blocks until an
// envelope arrives, from whichever thread, so a command that never answers would hang the test
// here.
std::string call(Dispatcher& dispatcher, std::string_view name, std::string_view args) {
  std::promise<std::string> answer;
  auto done = answer.get_future();
  dispatcher.dispatch(name, args, [&](std::string envelope) { answer.set_value(envelope); });
  return done.get();
}

TEST(GoogleAccountCommands, AbnormalEndsAnswerEachCommandsSentence) {
  ThrowingStore store;
  auto context = std::make_shared<GoogleContext>();
  context->store = &store;
  context->open_browser = [](const std::string&) -> std::optional<int> {
    throw std::runtime_error("browser gone");
  };
  Dispatcher dispatcher;
  register_google_account_commands(dispatcher, context);

  // The same arguments serve two commands: connecting needs the client, and listing needs the
  // account id as well.
  const std::string client = R"({"client":{"clientId":"c"},"accountId":"a"})";
  // The message names the browser and not the store, which shows that connecting opens the browser
  // before it touches the store.
  EXPECT_EQ(call(dispatcher, "google_connect_account", client),
            R"({"error":"Google接続処理を完了できません: job ended abnormally: browser gone"})");
  EXPECT_EQ(
      call(dispatcher, "google_list_calendars", client),
      R"({"error":"Googleカレンダー一覧の取得を完了できません: job ended abnormally: store gone"})");
  EXPECT_EQ(call(dispatcher, "google_disconnect_account", R"({"accountId":"a"})"),
            R"({"error":"Google接続の解除を完了できません: job ended abnormally: store gone"})");
  // This command has no sentence of its own, so the bare job error is the whole answer.
  EXPECT_EQ(call(dispatcher, "google_credential_statuses", R"({"accountIds":["a"]})"),
            R"({"error":"job ended abnormally: store gone"})");
}

TEST(GoogleAccountCommands, StatusesRunOffTheCallersThread) {
  MemoryCredentialStore store;
  auto context = std::make_shared<GoogleContext>();
  context->store = &store;
  Dispatcher dispatcher;
  register_google_account_commands(dispatcher, context);
  // The callback passes its thread id through a promise, because it may run after dispatch has
  // returned.
  std::promise<std::thread::id> answered_on;
  dispatcher.dispatch("google_credential_statuses", R"({"accountIds":[]})",
                      [&](std::string envelope) {
                        EXPECT_EQ(envelope, R"({"ok":[]})");
                        // Set after the envelope check, so that check is finished by the time the
                        // test thread goes on.
                        answered_on.set_value(std::this_thread::get_id());
                      });
  EXPECT_NE(answered_on.get_future().get(), std::this_thread::get_id());
}

TEST(GoogleAccountCommands, RefuseAnUnreadableClientBeforeRunning) {
  // Runs the real command-line program. The client has a secret but no clientId, so the arguments
  // are refused with exit code 1 and no account is contacted.
  auto ran = testing::run_program(VELLARIN_INVOKE_BIN,
                                  {"google_connect_account", R"({"client":{"clientSecret":"s"}})"});
  EXPECT_EQ(ran.code, 1);
  EXPECT_NE(ran.out.find("client"), std::string::npos) << ran.out;
  // Here the client is complete and accountId is absent, so the message has to name that member.
  auto missing = testing::run_program(VELLARIN_INVOKE_BIN,
                                      {"google_list_calendars", R"({"client":{"clientId":"c"}})"});
  EXPECT_NE(missing.out.find("accountId"), std::string::npos) << missing.out;
}

}  // namespace
}  // namespace vellarin
