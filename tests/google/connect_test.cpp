// Connecting an account end to end in-process: the loopback listener, the
// scripted browser program, the fake Google server and the in-memory token
// store; the account limit reads a real data folder.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "google/connect.h"
#include "google/loopback.h"
#include "google/support/google_fixture.h"
#include "google/token_store.h"
#include "records/app_data.h"
#include "storage/atomic_writer.h"
#include "storage/lock_file.h"
#include "storage/support/storage_sandbox.h"

extern char** environ;

namespace vellarin {
namespace {

using nlohmann::json;

// The primary calendar stands last and a read-only one first, so a right answer needs both
// filtering and reordering.
const json kCalendars = json::array({
    {{"id", "ro@x"}, {"summary", "Holidays"}, {"accessRole", "reader"}},
    {{"id", "team@x"}, {"summary", "Team"}, {"accessRole", "writer"}},
    {{"id", "u1@example.com"}, {"summary", "Aiko"}, {"accessRole", "owner"}, {"primary", true}},
});

std::string browser_reply_text(bool success) {
  return browser_reply(success ? success_page() : failure_page());
}

// Runs the whole connection in this process, apart from the browser, which is a child program that
// follows the authorisation URL and writes the reply it got to a file. The fake server is reseeded
// to vary its behaviour, and the recorded URLs, requests and stored tokens show what the flow did.
class Connect : public ::testing::Test, protected testing::GoogleFixture {
 protected:
  void SetUp() override {
    seed(json::object());
    browser_out_ = (sandbox_.root() / "browser.txt").string();
    context.open_browser = [this](const std::string& url) -> std::optional<int> {
      std::lock_guard lock(mutex_);
      urls_.push_back(url);
      // The child learns from this variable where to write. The string must outlive posix_spawn,
      // since the environment array holds a pointer into it.
      std::string out = "VELLARIN_FAKE_BROWSER_OUT=" + browser_out_;
      std::vector<char*> env;
      for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
      env.push_back(out.data());
      env.push_back(nullptr);
      std::string program = VELLARIN_FAKE_BROWSER_BIN;
      std::string arg = url;
      char* argv[] = {program.data(), arg.data(), nullptr};
      pid_t pid;
      // A returned number means that the browser did not open and ends up in the error message;
      // nullopt means it started.
      if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, env.data()) != 0) return 99;
      browsers_.push_back(pid);
      return std::nullopt;
    };
  }
  // Waits for the remaining browsers while the sandbox folder they write to still exists.
  void TearDown() override { browser_reply(); }

  // Page size 2 splits the three calendars of u1 over two requests.
  void seed(const json& extra) {  // members replace the defaults'
    json state = {
        {"clientId", "cid"},
        {"clientSecret", "sec"},
        {"authorizeAs", "u1"},
        {"calendarListPageSize", 2},
        {"users",
         {{{"id", "u1"},
           {"email", "u1@example.com"},
           {"name", "Aiko"},
           {"calendarList", kCalendars}},
          {{"id", "u4"},
           {"email", "u4@example.com"},
           {"calendarList", {{{"id", "c4"}, {"summary", "Four"}, {"accessRole", "owner"}}}}},
          {{"id", "ro"},
           {"email", "ro@example.com"},
           {"calendarList", {{{"id", "c"}, {"summary", "C"}, {"accessRole", "reader"}}}}}}}};
    // The update replaces whole top-level members, so passing "users" would drop all the default
    // users.
    state.update(extra);
    fake.seed(state);
  }

  Result<ConnectAccountResult> connect(GoogleOAuthClient client = {"cid", "sec", "p"}) {
    return google_connect_account(context, client);
  }

  // What the browser was answered, once it has finished.
  std::string browser_reply() {
    // The reply file is complete only after its writer has exited. Clearing the list lets TearDown
    // call this again without waiting twice for one process.
    for (pid_t pid : browsers_) waitpid(pid, nullptr, 0);
    browsers_.clear();
    return testing::read_text(browser_out_);
  }

  // Stores accounts as the data file would hold them, which is what the account limit counts.
  void write_accounts(const std::vector<std::string>& ids) {
    AppData data = default_app_data();
    for (const auto& id : ids) {
      GoogleAccount account;
      account.id = id;
      account.email = id + "@example.com";
      data.settings.google.accounts.push_back(account);
    }
    ASSERT_TRUE(write_app_data_file(sandbox_.default_dir() / "calendar-data.json", data));
  }

  testing::StorageSandbox sandbox_;
  std::string browser_out_;
  std::mutex mutex_;
  std::vector<std::string> urls_;
  std::vector<pid_t> browsers_;
};

TEST_F(Connect, AConsentingUserIsConnectedWithTheirEditableCalendars) {
  auto result = connect();
  ASSERT_TRUE(result) << result.error();
  std::string answer = connect_account_result_json(*result);
  // The connection time varies, so a pattern is used: the fraction of a second may be missing or
  // have 3, 6 or 9 digits, and the offset is written +00:00, not Z.
  std::regex shape(
      R"(\{"account":\{"id":"u1","email":"u1@example.com","displayName":"Aiko",)"
      R"("calendarId":"u1@example.com","calendarName":"Aiko","syncEnabled":true,"syncToken":"",)"
      R"("connectedAt":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00",)"
      R"("lastSyncAt":"","lastError":"","needsReauth":false\},)"
      R"("calendars":\[\{"id":"u1@example.com","name":"Aiko","primary":true,"accessRole":"owner"\},)"
      R"(\{"id":"team@x","name":"Team","primary":false,"accessRole":"writer"\}\]\})");
  EXPECT_TRUE(std::regex_match(answer, shape)) << answer;

  // The refresh token the exchange issued, stored under the account.
  auto stored = read_refresh_token(store, "u1");
  ASSERT_TRUE(stored && *stored);
  EXPECT_TRUE((*stored)->starts_with("rt-"));

  std::string reply = browser_reply();
  EXPECT_EQ(reply, browser_reply_text(true));

  // The authorisation request: parameters in order, fresh random values.
  ASSERT_EQ(urls_.size(), 1u);
  // Base64url without padding gives 22 characters for 16 bytes of state, and 43 for the 32-byte
  // SHA-256 challenge. The whole URL must match, so the order of parameters counts.
  std::regex auth(
      "http://127\\.0\\.0\\.1:\\d+/o/oauth2/v2/auth\\?response_type=code&client_id=cid&"
      "state=[A-Za-z0-9_-]{22}&code_challenge=[A-Za-z0-9_-]{43}&code_challenge_method=S256&"
      "redirect_uri=http%3A%2F%2F127\\.0\\.0\\.1%3A\\d+&"
      "scope=openid\\+email\\+https%3A%2F%2Fwww\\.googleapis\\.com%2Fauth%2Fcalendar\\.events\\+"
      "https%3A%2F%2Fwww\\.googleapis\\.com%2Fauth%2Fcalendar\\.calendarlist\\.readonly&"
      "access_type=offline&prompt=consent\\+select_account");
  EXPECT_TRUE(std::regex_match(urls_[0], auth)) << urls_[0];
  // The fake checked the verifier against the challenge and the redirect URI.
  auto exchange = requests("token").at(0);
  EXPECT_TRUE(
      exchange["body"].get<std::string>().starts_with("grant_type=authorization_code&code="));
  EXPECT_EQ(header(requests("userinfo").at(0), "Authorization").substr(0, 10), "Bearer at-");
}

// The page shown and the result returned are separate decisions. With both a code and an error in
// the redirect, the browser sees the success page while the connection still fails as refused.
TEST_F(Connect, TheBrowsersAnswerDecidesThePageAndTheOutcome) {
  struct Case {
    std::string mode;
    bool success_page;
    std::string message;
  } cases[] = {
      {"deny", false, "Google認証がキャンセルされたか拒否されました: access_denied"},
      {"code_and_error", true, "Google認証がキャンセルされたか拒否されました: access_denied"},
      {"wrong_state", false, "Google認証の安全確認に失敗しました。もう一度接続してください"},
      {"no_code", false, "Googleから認証コードを受け取れませんでした"},
      {"stray_first", false, "Google認証の安全確認に失敗しました。もう一度接続してください"},
      {"silent", false, "Google認証結果の形式が正しくありません"},
  };
  for (const auto& c : cases) {
    seed({{"authMode", c.mode}});
    // Otherwise the reply from the previous case could be read as this one's.
    std::filesystem::remove(browser_out_);
    auto result = connect();
    ASSERT_FALSE(result) << c.mode;
    EXPECT_EQ(result.error(), c.message) << c.mode;
    // None of these answers may lead to a code exchange, so no token is requested or stored.
    EXPECT_TRUE(requests("token").empty()) << c.mode;
    EXPECT_EQ(store.size(), 0u);
    std::string reply = browser_reply();
    if (c.mode == "stray_first" || c.mode == "silent") {
      // The real redirect came after the listener had closed.
      EXPECT_TRUE(reply.starts_with("error: ")) << reply;
    } else {
      EXPECT_EQ(reply, browser_reply_text(c.success_page)) << c.mode;
    }
  }
}

TEST_F(Connect, NoAnswerWithinTheDeadlineClosesThePort) {
  std::string url;
  // Records the URL and reports success without starting anything, so no redirect ever arrives.
  context.open_browser = [&url](const std::string& u) {
    url = u;
    return std::optional<int>();
  };
  // Shortens the wait to 300 ms; the message is a fixed sentence and still speaks of three
  // minutes.
  context.endpoints.browser_deadline = std::chrono::milliseconds(300);
  auto result = connect();
  EXPECT_EQ(result.error(), "Google認証が3分以内に完了しませんでした");

  std::smatch port;
  // The encoded colon %3A picks the port out of the redirect URI. The address of the fake server
  // in the same URL has a plain colon and does not match.
  ASSERT_TRUE(std::regex_search(url, port, std::regex("127\\.0\\.0\\.1%3A(\\d+)")));
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port[1])));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A refused connection proves that the listener was closed when the wait ran out.
  EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

TEST_F(Connect, EarlyFailuresEndTheFlowBeforeAnythingIsStored) {
  // The client id is a single ideographic space, which counts as empty.
  EXPECT_EQ(connect({"\u3000", "sec", ""}).error(), "OAuthクライアントIDが空です");

  context.open_browser = [](const std::string&) { return std::optional<int>(5); };
  EXPECT_EQ(connect().error(), "既定のブラウザーを開けませんでした（エラー 5）");
  // Puts back the scripted browser that the line above replaced; the cases below need a real
  // redirect.
  SetUp();

  seed({{"omitRefreshToken", true}});
  EXPECT_EQ(connect().error(),
            "Googleから更新トークンを受け取れませんでした。接続を解除して再度お試しください");

  // The one calendar of this user has the reader role, so nothing is left after filtering.
  seed({{"authorizeAs", "ro"}});
  EXPECT_EQ(connect().error(), "編集可能なGoogleカレンダーがありません");

  seed(json::object());
  fake.add_fault({{"route", "token"},
                  {"status", 400},
                  {"body", R"({"error":"invalid_grant","error_description":"Bad Request"})"}});
  EXPECT_EQ(connect().error(), "Googleの認証コードを交換できません: invalid_grant: Bad Request");

  seed(json::object());
  // With no error body to quote, the message falls back to the status line.
  fake.add_fault({{"route", "userinfo"}, {"status", 500}});
  EXPECT_EQ(connect().error(),
            "Google Calendar APIでエラーが発生しました: HTTP 500 Internal Server Error");

  seed(json::object());
  fake.add_fault({{"route", "userinfo"}, {"drop", true}});
  EXPECT_TRUE(connect().error().starts_with("Googleアカウント情報を取得できません: "));
  // Checked before the store is made to fail, so it covers all the failures above.
  EXPECT_EQ(store.size(), 0u);

  seed(json::object());
  // The flow gets as far as saving the token here, and the error number of the store is carried
  // into the message.
  store.fail(MemoryCredentialStore::Operation::write, 1783);
  EXPECT_EQ(connect().error(),
            "Windows資格情報マネージャーへGoogle認証情報を保存できません（エラー 1783）");
}

// The limit is on different accounts: u4 would be the fourth, while u1 is already among the three
// and may connect again.
TEST_F(Connect, AFourthAccountIsRefusedButAReconnectionPasses) {
  write_accounts({"u1", "u2", "u3"});
  seed({{"authorizeAs", "u4"}});
  EXPECT_EQ(connect().error(), "Googleアカウントは3件まで接続できます");
  EXPECT_EQ(store.size(), 0u);
  // The refusal comes before the calendars are requested.
  EXPECT_TRUE(requests("calendarList").empty());

  seed(json::object());
  auto again = connect();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->account.id, "u1");
}

TEST_F(Connect, AnUnreadableDataFolderCountsNoAccounts) {
  write_accounts({"u1", "u2", "u3"});
  // Another process holds the data folder: the limit check gives up on it.
  auto held = acquire_data_lock(sandbox_.default_dir() / "calendar-data.json");
  ASSERT_TRUE(held);
  seed({{"authorizeAs", "u4"}});
  auto result = connect();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->account.calendarId, "c4");
  // The user u4 is seeded without a name, which gives an empty display name and no error.
  EXPECT_EQ(result->account.displayName, "");
}

TEST(LoopbackPages, AreTheFixedFramesOfTheirLengths) {
  // The sizes are in bytes, as Content-Length needs; the header checked below repeats 279.
  EXPECT_EQ(success_page().size(), 279u);
  EXPECT_EQ(failure_page().size(), 286u);
  EXPECT_TRUE(
      browser_reply(success_page())
          .starts_with(
              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 279\r\n"
              "Connection: close\r\n\r\n<!DOCTYPE html>"));
}

TEST(LoopbackRequest, TheTargetIsTheSecondWordOfTheFirstLine) {
  EXPECT_EQ(request_target("GET /?code=1 HTTP/1.1\r\nHost: x\r\n\r\n"), "/?code=1");
  // A tab and a space together separate the words once, and the invalid byte FF becomes the
  // replacement character U+FFFD, written EF BF BD in UTF-8.
  EXPECT_EQ(request_target("GET\t /a\xff HTTP/1.1"), "/a\xEF\xBF\xBD");
  // The first line ends at the line break, so /x on the next line is not taken as the target.
  EXPECT_EQ(request_target("GET\r\n/x"), "");
  EXPECT_EQ(request_target(""), "");
  // The first of two equal names wins, with + read as a space and %2F as a slash.
  EXPECT_EQ(redirect_query_param("code=a+b%2F&code=2&state=", "code"), "a b/");
  // A name without an equals sign is present with an empty value, unlike the absent one below.
  EXPECT_EQ(redirect_query_param("state", "state"), "");
  // The # does not start a new parameter, so no code is found.
  EXPECT_EQ(redirect_query_param("x=1#code=2", "code"), std::nullopt);
}

}  // namespace
}  // namespace vellarin
