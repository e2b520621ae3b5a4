// The OAuth client built from the user's client record and the refresh of
// an account's access token, against the fake token endpoint.
#include <gtest/gtest.h>

#include "google/encoding.h"
#include "google/oauth.h"
#include "google/support/google_fixture.h"
#include "google/token_store.h"

namespace vellarin {
namespace {

using nlohmann::json;

TEST(OAuthClient, BlankIdsAreRefusedAndBlankSecretsAreNotSent) {
  GoogleEndpoints endpoints;
  // Blank means empty or only white space, with the ideographic space U+3000 counted as such. A
  // value that is not blank is used exactly as given: "id " keeps its trailing space and " s "
  // both of its own.
  struct Case {
    std::string id, secret;
    bool built;
    bool has_secret;
  } cases[] = {
      {"", "s", false, false},        {" \t\u3000", "s", false, false}, {"id ", "s", true, true},
      {"id", " \u3000", true, false}, {"id", "", true, false},          {"id", " s ", true, true},
  };
  for (const auto& c : cases) {
    auto client = build_oauth_client({c.id, c.secret, ""}, endpoints);
    // This has to be an ASSERT, because the lines below read the client's fields whenever one was
    // built.
    ASSERT_EQ(client.has_value(), c.built) << c.id;
    if (!client) {
      EXPECT_EQ(client.error(), "OAuthクライアントIDが空です");
      continue;
    }
    EXPECT_EQ(client->client_id, c.id);
    EXPECT_EQ(client->client_secret.has_value(), c.has_secret) << c.secret;
    if (c.has_secret) {
      EXPECT_EQ(*client->client_secret, c.secret);
    }
  }
}

TEST(OAuthClient, UnusableUrlsGiveTheirOwnMessages) {
  GoogleEndpoints endpoints;
  endpoints.accounts_base = "http://example.com";
  EXPECT_TRUE(build_oauth_client({"id", "", ""}, endpoints)
                  .error()
                  .starts_with("Google認証URLを準備できません: "));
  // The endpoints go back to their defaults before the next one is spoilt, so each message can
  // only come from the one bad address.
  endpoints = {};
  endpoints.oauth2_base = "http://example.com";
  EXPECT_TRUE(build_oauth_client({"id", "", ""}, endpoints)
                  .error()
                  .starts_with("GoogleトークンURLを準備できません: "));
  endpoints = {};
  EXPECT_TRUE(build_oauth_client({"id", "", ""}, endpoints, "http://example.com:80")
                  .error()
                  .starts_with("Google認証の戻り先URLを準備できません: "));
}

class Refresh : public ::testing::Test, protected testing::GoogleFixture {
 protected:
  void SetUp() override {
    // The id and secret hold a colon, a space, a letter outside ASCII, an ampersand and a slash,
    // each of which changes under form encoding. The same refresh token goes to the server and
    // into the store; a refresh works only while the two agree.
    fake.seed({{"clientId", "id:1 ü"},
               {"clientSecret", "p&s/w"},
               {"refreshTokens", {{"rt-stored", "u1"}}}});
    ASSERT_TRUE(store_refresh_token(store, "u1", "rt-stored"));
  }
  const GoogleOAuthClient client{"id:1 ü", "p&s/w", ""};
};

TEST_F(Refresh, SendsTheRefreshGrantWithBasicAuthenticationAndNoScope) {
  auto token = refresh_access_token(context, client, "u1");
  ASSERT_TRUE(token) << token.error();
  EXPECT_TRUE(token->starts_with("at-"));
  auto sent = requests("token").at(0);
  // Comparing the whole body also shows what is absent: no scope, and no client id, which travels
  // in the header here.
  EXPECT_EQ(sent["body"], "grant_type=refresh_token&refresh_token=rt-stored");
  // Id and secret are form-encoded before they are joined. The colon becomes %3A, the space a plus
  // and "ü" its two UTF-8 bytes C3 BC, so the one colon left is the separator.
  EXPECT_EQ(header(sent, "Authorization"),
            "Basic " + base64(std::string_view("id%3A1+%C3%BC:p%26s%2Fw")));
  EXPECT_EQ(header(sent, "Content-Type"), "application/x-www-form-urlencoded");
}

TEST_F(Refresh, WithoutASecretTheFormCarriesTheClientId) {
  // Seeding replaces what the fake server knew, so this client has no secret on the server's side
  // either.
  fake.seed({{"clientId", "id"}, {"refreshTokens", {{"rt-stored", "u1"}}}});
  // U+3000 is a blank secret and is treated as none. The client then names itself in the form, and
  // no Authorization header is sent.
  auto token = refresh_access_token(context, {"id", "\u3000", ""}, "u1");
  ASSERT_TRUE(token) << token.error();
  auto sent = requests("token").at(0);
  EXPECT_EQ(sent["body"], "grant_type=refresh_token&refresh_token=rt-stored&client_id=id");
  EXPECT_EQ(header(sent, "Authorization"), "");
}

TEST_F(Refresh, ANewRefreshTokenInTheReplyIsNotStored) {
  fake.seed({{"clientId", "id:1 ü"},
             {"clientSecret", "p&s/w"},
             {"rotateRefreshToken", true},
             {"refreshTokens", {{"rt-stored", "u1"}}}});
  ASSERT_TRUE(refresh_access_token(context, client, "u1"));
  // The bytes in the store are compared, not a token read back through a refresh: even when the
  // server hands out a new refresh token, the stored one stays.
  EXPECT_EQ(store.raw(credential_target_name("u1")), "rt-stored");
}

TEST_F(Refresh, FailuresNameTheirCause) {
  // No token: before the client is even looked at.
  auto none = refresh_access_token(context, {"  ", "", ""}, "u2");
  EXPECT_EQ(none.error(), std::string(kNoStoredToken));

  // This seed leaves out the refresh tokens, so the stored "rt-stored" is now unknown to the
  // server. The message joins the error code and its description with a colon.
  fake.seed({{"clientId", "id:1 ü"}, {"clientSecret", "p&s/w"}});
  auto revoked = refresh_access_token(context, client, "u1");
  EXPECT_EQ(revoked.error(),
            "Googleの認証を更新できません: invalid_grant: Token has been expired or revoked.");

  auto wrong_client = refresh_access_token(context, {"other", "p&s/w", ""}, "u1");
  EXPECT_EQ(wrong_client.error(), "Googleの認証を更新できません: invalid_client: Unauthorized");

  fake.add_fault(
      {{"route", "token"}, {"status", 400}, {"body", R"({"error":"unauthorized_client"})"}});
  // The reply has no description, so the message ends after the code, without a trailing colon.
  EXPECT_EQ(refresh_access_token(context, client, "u1").error(),
            "Googleの認証を更新できません: unauthorized_client");

  // Status 200 is not enough: a reply without an access token is a failure too.
  fake.add_fault({{"route", "token"}, {"status", 200}, {"body", R"({"token_type":"Bearer"})"}});
  EXPECT_TRUE(refresh_access_token(context, client, "u1")
                  .error()
                  .starts_with("Googleの認証を更新できません: "));

  // An answer that is no JSON is described without the bytes it holds.
  for (const char* body :
       {R"({"access_token":"ya29.SECRET)", "{\"access_token\":\"ya29.SECRET\n\"}",
        R"({"access_token":ya29.SECRET})", R"({"access_token":"a","x":1e99999SECRET})",
        R"({"access_token":"a"} SECRET)"}) {
    fake.add_fault({{"route", "token"}, {"status", 200}, {"body", body}});
    std::string message = refresh_access_token(context, client, "u1").error();
    EXPECT_TRUE(message.starts_with("Googleの認証を更新できません: unreadable token reply: "))
        << message;
    EXPECT_EQ(message.find("SECRET"), std::string::npos) << message;
    EXPECT_EQ(message.find("ya29"), std::string::npos) << message;
  }
  fake.add_fault(
      {{"route", "token"}, {"status", 200}, {"body", R"({"access_token":"ya29.SECRET)"}});
  // The body is 28 bytes long: 16 up to and including the colon, one quote and the 11 characters
  // of the value. The error is therefore placed at byte 29, just past the end.
  EXPECT_EQ(refresh_access_token(context, client, "u1").error(),
            "Googleの認証を更新できません: unreadable token reply: parse error at line 1, column "
            "29: syntax error while parsing value - invalid string: missing closing quote at "
            "byte 29");

  // A failing store keeps its own message, with the error number in decimal, and does not get the
  // prefix of a failed refresh.
  store.fail(MemoryCredentialStore::Operation::read, 1312);
  EXPECT_EQ(refresh_access_token(context, client, "u1").error(),
            "Windows資格情報マネージャーからGoogle認証情報を読み込めません（エラー 1312）");
}

}  // namespace
}  // namespace vellarin
