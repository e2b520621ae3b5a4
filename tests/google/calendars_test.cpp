// Listing an account's editable calendars page by page, and the command's
// body with its token refresh.
#include <gtest/gtest.h>

#include "google/calendars.h"
#include "google/support/google_fixture.h"
#include "google/token_store.h"

namespace vellarin {
namespace {

using nlohmann::json;

// An empty role leaves accessRole out altogether, which is a different case from a role with an
// unknown name.
json entry(const std::string& id, const std::string& role, bool primary = false) {
  json e{{"id", id}, {"summary", "name of " + id}, {"primary", primary}};
  if (!role.empty()) e["accessRole"] = role;
  return e;
}

class Calendars : public ::testing::Test, protected testing::GoogleFixture {
 protected:
  // The access token "at" is valid for u1 from the start, so listing can be tested without a
  // refresh. The page size decides how many requests a list takes.
  void seed_list(const json& list, int page_size = 3) {
    fake.seed({{"clientId", "cid"},
               {"accessTokens", {{"at", "u1"}}},
               {"refreshTokens", {{"rt", "u1"}}},
               {"calendarListPageSize", page_size},
               {"users", {{{"id", "u1"}, {"email", "e"}, {"calendarList", list}}}}});
  }
  std::vector<std::string> ids(const std::vector<CalendarChoice>& choices) {
    std::vector<std::string> out;
    for (const auto& c : choices) out.push_back(c.id);
    return out;
  }
};

TEST_F(Calendars, OnlyExactOwnerAndWriterRolesThatAreNotDeletedPrimaryFirst) {
  json deleted = entry("deleted-owner", "owner");
  deleted["deleted"] = true;
  // Nine entries at three a page make three requests. "Owner" with a capital must be dropped,
  // because roles are compared exactly.
  seed_list({entry("w1", "writer"), entry("reader", "reader"), entry("busy", "freeBusyReader"),
             entry("Owner", "Owner"), entry("no-role", ""), deleted, entry("o1", "owner"),
             entry("primary", "owner", true), entry("w2", "writer")});
  auto choices = list_editable_calendars(context.endpoints, "at");
  ASSERT_TRUE(choices) << choices.error();
  // The primary calendar moves to the front although it came eighth; the others keep the order of
  // the server.
  EXPECT_EQ(ids(*choices), (std::vector<std::string>{"primary", "w1", "o1", "w2"}));
  EXPECT_EQ(calendar_choices_json({(*choices)[0]}),
            R"([{"id":"primary","name":"name of primary","primary":true,"accessRole":"owner"}])");

  auto pages = requests("calendarList");
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0]["target"], "/calendar/v3/users/me/calendarList?maxResults=250");
  // The page token c:3 from the first answer is sent back percent-encoded.
  EXPECT_EQ(pages[1]["target"],
            "/calendar/v3/users/me/calendarList?maxResults=250&pageToken=c%3A3");
  EXPECT_EQ(header(pages[2], "Authorization"), "Bearer at");
}

TEST_F(Calendars, PagesThatDoNotReadOrFailEndTheWholeListing) {
  seed_list({entry("a", "owner"), entry("b", "owner")}, 1);
  // The first answer has a next page token but no items. It counts as an empty page, and the
  // listing goes on to the second entry, b.
  fake.add_fault(
      {{"route", "calendarList"}, {"status", 200}, {"body", R"({"nextPageToken":"c:1"})"}});
  auto no_items = list_editable_calendars(context.endpoints, "at");
  ASSERT_TRUE(no_items) << no_items.error();
  EXPECT_EQ(ids(*no_items), std::vector<std::string>{"b"});

  // Each case pairs a fault with the start of its message. The first two are status 200 answers
  // that still cannot be read: an item with just an id and a role, and an object with items twice.
  struct Case {
    json fault;
    std::string prefix;
  } cases[] = {
      {{{"status", 200}, {"body", R"({"items":[{"id":"x","accessRole":"owner"}]})"}},
       "Google Calendar APIの応答を読み取れません: "},
      {{{"status", 200}, {"body", R"({"items":[],"items":[]})"}},
       "Google Calendar APIの応答を読み取れません: "},
      {{{"status", 403}, {"body", R"({"error":{"message":"Insufficient Permission"}})"}},
       "Google Calendar APIでエラーが発生しました: Insufficient Permission"},
      {{{"drop", true}}, "Googleのカレンダー一覧を取得できません: "},
  };
  for (const auto& c : cases) {
    // The second page fails: what the first one gave is dropped.
    json fault = c.fault;
    fault["route"] = "calendarList";
    // Faults are used up in order, so this entry takes the first request and the real fault meets
    // the second.
    fake.add_fault({{"route", "calendarList"}, {"status", 0}});
    fake.add_fault(fault);
    auto got = list_editable_calendars(context.endpoints, "at");
    ASSERT_FALSE(got) << c.prefix;
    EXPECT_TRUE(got.error().starts_with(c.prefix)) << got.error();
  }
}

TEST_F(Calendars, TheCommandRefreshesTheTokenFirst) {
  // json::array is spelled out because braces around a single json value may copy it instead of
  // making a list of one.
  seed_list(json::array({entry("a", "owner", true)}));
  EXPECT_EQ(google_list_calendars(context, {"cid", "", ""}, "u1").error(),
            "このPCにはGoogleの認証情報がありません。再認証してください");
  // Without a stored refresh token the command stops before any calendar request.
  EXPECT_TRUE(requests("calendarList").empty());

  ASSERT_TRUE(store_refresh_token(store, "u1", "rt"));
  auto listed = google_list_calendars(context, {"cid", "", ""}, "u1");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(ids(*listed), std::vector<std::string>{"a"});
  // The prefix "at-" marks a token issued by the refresh, as the seeded one is plain "at".
  EXPECT_EQ(header(requests("calendarList").at(0), "Authorization").substr(0, 10), "Bearer at-");
}

}  // namespace
}  // namespace vellarin
