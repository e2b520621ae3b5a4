// Disconnecting: revocation at Google, then the token deleted whatever
// Google answered.
#include <gtest/gtest.h>

#include "google/disconnect.h"
#include "google/support/google_fixture.h"
#include "google/token_store.h"

namespace vellarin {
namespace {

// The message expected whenever revoked is false. Having no stored token, a refusal and an
// unreachable server are told apart neither by the flag nor by this text.
const std::string kLong =
    "このPCの認証情報を削除しました。必要に応じてGoogleアカウント側でもアクセス権を解除してくださ"
    "い";

class Disconnect : public ::testing::Test, protected testing::GoogleFixture {
 protected:
  void SetUp() override {
    // The server and the store must hold the same token for the same user, or the revocation in
    // the first test could not succeed.
    fake.seed({{"refreshTokens", {{"rt-1", "u1"}}}});
    ASSERT_TRUE(store_refresh_token(store, "u1", "rt-1"));
  }
};

TEST_F(Disconnect, RevokesTheStoredTokenAndDeletesIt) {
  auto result = google_disconnect_account(context, "u1");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(disconnect_result_json(*result),
            R"({"revoked":true,"message":"Googleとの接続を解除しました"})");
  auto revoke = requests("revoke").at(0);
  EXPECT_EQ(revoke["method"], "POST");
  EXPECT_EQ(revoke["body"], "token=rt-1");
  EXPECT_EQ(header(revoke, "Authorization"), "");
  EXPECT_EQ(store.size(), 0u);

  // Again: no token, no request, still a success.
  auto again = google_disconnect_account(context, "u1");
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->revoked);
  EXPECT_EQ(again->message, kLong);
  EXPECT_EQ(requests("revoke").size(), 1u);
}

TEST_F(Disconnect, ARefusalOrNoNetworkStillDeletesTheToken) {
  fake.add_fault({{"route", "revoke"}, {"status", 400}, {"body", R"({"error":"invalid_token"})"}});
  auto refused = google_disconnect_account(context, "u1");
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->revoked);
  EXPECT_EQ(refused->message, kLong);
  EXPECT_EQ(store.size(), 0u);

  // The refused attempt already deleted the token. Without storing it again, the next call would
  // take the path for no token, and its result would say nothing about the network.
  ASSERT_TRUE(store_refresh_token(store, "u1", "rt-1"));
  // A loopback port where no server is expected, so the connection itself fails.
  context.endpoints.oauth2_base = "http://127.0.0.1:1";
  auto offline = google_disconnect_account(context, "u1");
  ASSERT_TRUE(offline);
  EXPECT_FALSE(offline->revoked);
  EXPECT_EQ(store.size(), 0u);
}

TEST_F(Disconnect, StoreFailuresAreAnsweredAndAFailedReadDeletesNothing) {
  // A token that can't be read is not known to be absent, so the call stops with an error before
  // any request or deletion.
  store.fail(MemoryCredentialStore::Operation::read, 4);
  EXPECT_EQ(google_disconnect_account(context, "u1").error(),
            "Windows資格情報マネージャーからGoogle認証情報を読み込めません（エラー 4）");
  EXPECT_TRUE(requests("revoke").empty());
  EXPECT_EQ(store.size(), 1u);

  // The earlier read failure no longer applies here: this call gets past the read and reports code
  // 7 from the deletion.
  store.fail(MemoryCredentialStore::Operation::erase, 7);
  EXPECT_EQ(google_disconnect_account(context, "u1").error(),
            "Windows資格情報マネージャーからGoogle認証情報を削除できません（エラー 7）");
}

}  // namespace
}  // namespace vellarin
