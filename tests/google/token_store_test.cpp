// The refresh-token store and the credential statuses over the in-memory
// store (the Secret Service itself is exercised by the keyring tests).
#include <gtest/gtest.h>

#include "google/token_store.h"
#include "platform/credential_store.h"

namespace vellarin {
namespace {

using Op = MemoryCredentialStore::Operation;

// Ids go into the target name verbatim after a fixed prefix. Slashes, "..", non-ASCII text and
// even the empty id are neither escaped nor normalised, so "../x" cannot collapse onto another
// account's entry and five ids leave exactly five entries.
TEST(TokenStore, OneTargetPerAccountIdWhateverItHolds) {
  MemoryCredentialStore store;
  for (std::string id : {"123", "a/b", "../x", "", "予定"}) {
    ASSERT_TRUE(store_refresh_token(store, id, "token-" + id));
    EXPECT_EQ(store.raw("Vellarin/GoogleCalendar/" + id), "token-" + id);
    EXPECT_EQ(store.user_of("Vellarin/GoogleCalendar/" + id), "Vellarin");
  }
  EXPECT_EQ(store.size(), 5u);
  EXPECT_EQ(read_refresh_token(store, "a/b").value(), "token-a/b");
}

TEST(TokenStore, StoringReplacesDeletingTwiceSucceedsAndEmptyIsRefused) {
  MemoryCredentialStore store;
  ASSERT_TRUE(store_refresh_token(store, "u", "old"));
  ASSERT_TRUE(store_refresh_token(store, "u", "new"));
  EXPECT_EQ(read_refresh_token(store, "u").value(), "new");

  // The refusal must come before anything is written: the earlier token "new" is still readable
  // afterwards.
  EXPECT_EQ(store_refresh_token(store, "u", "").error(), "Googleの更新トークンが空です");
  EXPECT_EQ(read_refresh_token(store, "u").value(), "new");

  EXPECT_TRUE(delete_refresh_token(store, "u"));
  // Nothing is left to erase by now, and that still counts as success. The read that follows also
  // succeeds and holds nullopt, so an absent token is a value and not an error.
  EXPECT_TRUE(delete_refresh_token(store, "u"));
  EXPECT_EQ(read_refresh_token(store, "u").value(), std::nullopt);
}

TEST(TokenStore, StoreFailuresCarryTheStoresNumber) {
  MemoryCredentialStore store;
  ASSERT_TRUE(store_refresh_token(store, "u", "kept"));
  store.fail(Op::write, 5);
  EXPECT_EQ(store_refresh_token(store, "u", "lost").error(),
            "Windows資格情報マネージャーへGoogle認証情報を保存できません（エラー 5）");
  EXPECT_EQ(read_refresh_token(store, "u").value(), "kept");
  store.fail(Op::erase, 2);
  EXPECT_EQ(delete_refresh_token(store, "u").error(),
            "Windows資格情報マネージャーからGoogle認証情報を削除できません（エラー 2）");
  // Code 0 is still a failure, so the number may be reported but never used to decide whether the
  // call worked.
  store.fail(Op::read, 0);
  EXPECT_EQ(read_refresh_token(store, "u").error(),
            "Windows資格情報マネージャーからGoogle認証情報を読み込めません（エラー 0）");
}

TEST(CredentialStatuses, KeepOrderAndRepeatsAndFailAsAWhole) {
  MemoryCredentialStore store;
  ASSERT_TRUE(store_refresh_token(store, "a", "t"));
  // Written directly because store_refresh_token refuses an empty token. The entry exists all the
  // same, and its status below is available.
  store.put_raw("Vellarin/GoogleCalendar/empty", "");

  auto none = credential_statuses(store, {});
  ASSERT_TRUE(none);
  EXPECT_EQ(credential_statuses_json(*none), "[]");

  // "b" was never stored and "a" is asked for twice: the answer has one element per requested id,
  // in request order, without sorting or merging.
  auto some = credential_statuses(store, {"b", "a", "empty", "a"});
  ASSERT_TRUE(some);
  EXPECT_EQ(credential_statuses_json(*some),
            R"([{"accountId":"b","available":false},{"accountId":"a","available":true},)"
            R"({"accountId":"empty","available":true},{"accountId":"a","available":true}])");

  // The bytes FF and FE never occur in UTF-8. One such entry turns the whole answer into an error,
  // although "a" before it is readable.
  store.put_raw("Vellarin/GoogleCalendar/bad", "\xff\xfe");
  auto bad = credential_statuses(store, {"a", "bad"});
  EXPECT_EQ(bad.error(), "保存済みのGoogle認証情報を読み取れません");

  store.fail(Op::read, 1312, 1);
  EXPECT_EQ(credential_statuses(store, {"a"}).error(),
            "Windows資格情報マネージャーからGoogle認証情報を読み込めません（エラー 1312）");
}

}  // namespace
}  // namespace vellarin
