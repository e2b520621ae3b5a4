// The refresh-token store on the session's real Secret Service, and the four
// commands end to end as a user meets them: the command-line transport, the
// fake Google program and the scripted browser. The keyring tests run only
// where scripts/test has started gnome-keyring under a session bus of its
// own (VELLARIN_KEYRING_TESTS=1).
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "common/program.h"
#include "google/http_client.h"
#include "google/token_store.h"
#include "platform/credential_store.h"
#include "storage/support/storage_sandbox.h"

namespace vellarin {
namespace {

using nlohmann::json;
using testing::run_program;

// Only the exact value "1" turns the keyring tests on; an unset variable, an empty one or "true"
// makes them skip. The null check must come first, because building a std::string from a null
// pointer is undefined.
bool keyring_available() {
  const char* flag = std::getenv("VELLARIN_KEYRING_TESTS");
  return flag != nullptr && std::string(flag) == "1";
}

// A process environment variable set for the length of a test.
class ScopedEnv {
 public:
  // The old value is copied before setenv runs, since the pointer getenv returns may point into
  // storage that setenv replaces.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // A variable that was not set before is removed again rather than left empty, because getenv
  // tells the two apart. Several guards in one scope unwind in reverse order, so even two for the
  // same name would restore the first value.
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Only the pointer is held, so the name must outlive the guard; the tests pass string literals.
  const char* name_;
  // Empty optional means the variable was not set at all, which is different from set to an empty
  // string.
  std::optional<std::string> old_;
};

TEST(SecretServiceStore, KeepsOneSecretPerTargetAsBytes) {
  if (!keyring_available()) GTEST_SKIP() << "needs the test keyring (scripts/test)";
  auto store = make_secret_service_store();
  // The process id keeps this run's target apart from one left by another run. The "/../" in the
  // middle shows whether an id is taken literally or resolved like a path.
  const std::string id = "keyring-test/../" + std::to_string(::getpid());
  // Deleting an absent token counts as success, so this gives a clean start whether or not
  // something was stored. The read that follows must then succeed with no value, which is not the
  // same as an error.
  ASSERT_TRUE(delete_refresh_token(*store, id));
  EXPECT_EQ(read_refresh_token(*store, id).value(), std::nullopt);

  ASSERT_TRUE(store_refresh_token(*store, id, "1//first"));
  // A second store under the same id replaces the first secret instead of adding one beside it.
  ASSERT_TRUE(store_refresh_token(*store, id, "1//second"));
  EXPECT_EQ(read_refresh_token(*store, id).value(), "1//second");
  // The parent of the id's "/.." is another target.
  EXPECT_EQ(read_refresh_token(*store, "keyring-test").value(), std::nullopt);
  EXPECT_EQ(store_refresh_token(*store, id, "").error(), "Googleの更新トークンが空です");

  // The byte 0xff never occurs in UTF-8, and the 0x00 in the middle would cut the value short if
  // it were handled as a C string. Writing through the store itself goes round
  // store_refresh_token, and the status query must then report an error, not an account without
  // credentials.
  std::vector<std::uint8_t> not_text{0xff, 0x00, 0xfe};
  ASSERT_TRUE(store->write(credential_target_name(id), "Vellarin", not_text));
  EXPECT_EQ(credential_statuses(*store, {id}).error(), "保存済みのGoogle認証情報を読み取れません");

  EXPECT_TRUE(delete_refresh_token(*store, id));
  // The second delete finds nothing and must still succeed, so that a repeated disconnect does no
  // harm.
  EXPECT_TRUE(delete_refresh_token(*store, id));
  auto statuses = credential_statuses(*store, {id});
  ASSERT_TRUE(statuses);
  EXPECT_FALSE(statuses->at(0).available);
}

TEST(SecretServiceStore, WithoutASessionBusTheReadFailsAtOnceWithTheErrorNumber) {
  // The guard must be in place before run_program, so that the command looks for the bus at a
  // socket that does not exist. No keyring is needed for this, which is why the test does not
  // skip.
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  auto ran =
      run_program(VELLARIN_INVOKE_BIN, {"google_credential_statuses", R"({"accountIds":["a"]})"});
  EXPECT_EQ(ran.code, 1);
  // The comparison stops just before the error number, so the number itself may vary. The leading
  // quote is there because the command prints its error as a JSON string.
  EXPECT_TRUE(ran.out.starts_with(
      "\"Windows資格情報マネージャーからGoogle認証情報を読み込めません（エラー "))
      << ran.out;
}

TEST(GoogleAccountsEndToEnd, ConnectListCheckAndDisconnectThroughTheCommands) {
  if (!keyring_available()) GTEST_SKIP() << "needs the test keyring (scripts/test)";
  testing::StorageSandbox sandbox;
  // Port 0 lets the system choose a free port, so the address is known only from the line the
  // server prints once it listens.
  testing::Program server(VELLARIN_FAKE_GOOGLE_BIN, {"--port", "0"});
  std::string line = server.read_line();
  ASSERT_TRUE(line.starts_with("listening on ")) << line;
  // "listening on " is 13 characters long, so what remains is the base address that every path is
  // appended to.
  std::string base = line.substr(13);

  auto http = HttpClient::create(std::chrono::seconds(5));
  auto post = [&](const std::string& path, const json& body) {
    HttpRequest request{"POST", base + path, {"Content-Type: application/json"}, body.dump()};
    auto reply = http->send(request);
    // An ASSERT inside a lambda leaves only the lambda: a failed seed marks the test as failed,
    // but the test body carries on.
    ASSERT_TRUE(reply && reply->status == 200);
  };
  post("/_fake/seed", {{"clientId", "cid"},
                       {"clientSecret", "sec"},
                       {"authorizeAs", "g-42"},
                       {"users",
                        {{{"id", "g-42"},
                          {"email", "hanako@example.com"},
                          {"name", "花子"},
                          {"calendarList",
                           {{{"id", "team"}, {"summary", "チーム"}, {"accessRole", "writer"}},
                            {{"id", "hanako@example.com"},
                             {"summary", "花子"},
                             {"accessRole", "owner"},
                             {"primary", true}}}}}}}});

  std::string browser_out = (sandbox.root() / "browser.txt").string();
  // The three services share the one fake server. The guards must be set before the first command
  // runs and stay alive until the last, since every command is started anew and reads its
  // addresses from the environment.
  ScopedEnv accounts("VELLARIN_GOOGLE_ACCOUNTS_URL", base);
  ScopedEnv oauth2("VELLARIN_GOOGLE_OAUTH2_URL", base);
  ScopedEnv api("VELLARIN_GOOGLE_API_URL", base);
  ScopedEnv browser("VELLARIN_TEST_BROWSER", VELLARIN_FAKE_BROWSER_BIN);
  ScopedEnv out("VELLARIN_FAKE_BROWSER_OUT", browser_out);
  const std::string client = R"({"clientId":"cid","clientSecret":"sec","projectId":"p"})";

  // The client record is already JSON text, so it is spliced in unquoted as an object and not as a
  // string.
  auto connected =
      run_program(VELLARIN_INVOKE_BIN, {"google_connect_account", "{\"client\":" + client + "}"});
  ASSERT_EQ(connected.code, 0) << connected.out;
  auto answer = json::parse(connected.out);
  EXPECT_EQ(answer["account"]["id"], "g-42");
  EXPECT_EQ(answer["account"]["calendarName"], "花子");
  EXPECT_EQ(answer["calendars"].size(), 2u);
  // The number is the exact byte length of a body the browser recorded, so an edit that changes
  // the length of that body has to change it here too.
  EXPECT_NE(testing::read_text(browser_out).find("Content-Length: 279"), std::string::npos);

  // There is one answer for each id asked, in the order asked: the repeated "g-42" is answered
  // twice, and the unknown "x" gives false rather than an error.
  auto statuses = run_program(
      VELLARIN_INVOKE_BIN, {"google_credential_statuses", R"({"accountIds":["g-42","x","g-42"]})"});
  EXPECT_EQ(statuses.out,
            R"([{"accountId":"g-42","available":true},{"accountId":"x","available":false},)"
            R"({"accountId":"g-42","available":true}])"
            "\n");

  auto listed =
      run_program(VELLARIN_INVOKE_BIN,
                  {"google_list_calendars", "{\"client\":" + client + ",\"accountId\":\"g-42\"}"});
  ASSERT_EQ(listed.code, 0) << listed.out;
  // The seed names "team" first, yet the primary calendar must lead the list.
  EXPECT_EQ(json::parse(listed.out)[0]["id"], "hanako@example.com");

  auto first =
      run_program(VELLARIN_INVOKE_BIN, {"google_disconnect_account", R"({"accountId":"g-42"})"});
  EXPECT_EQ(first.out, R"({"revoked":true,"message":"Googleとの接続を解除しました"})"
                       "\n");
  auto second =
      run_program(VELLARIN_INVOKE_BIN, {"google_disconnect_account", R"({"accountId":"g-42"})"});
  // With the token gone there is nothing left to revoke. Only the start is compared, so the
  // wording of the message is free here.
  EXPECT_TRUE(second.out.starts_with(R"({"revoked":false,)")) << second.out;

  auto gone =
      run_program(VELLARIN_INVOKE_BIN,
                  {"google_list_calendars", "{\"client\":" + client + ",\"accountId\":\"g-42\"}"});
  EXPECT_EQ(gone.out, "\"このPCにはGoogleの認証情報がありません。再認証してください\"\n");
}

}  // namespace
}  // namespace vellarin
