// Encodings, URLs, the HTTP client's configuration and the one rule that
// turns a Google reply into a record or a message, against the fake server.
#include <gtest/gtest.h>

#include <algorithm>

#include "google/calendar_url.h"
#include "google/connect.h"
#include "google/encoding.h"
#include "google/http_client.h"
#include "google/reply.h"
#include "google/support/google_fixture.h"

namespace vellarin {
namespace {

using nlohmann::json;

TEST(GoogleEncoding, FormAndPathSegmentsEscapeWhatTheirRulesName) {
  // Form encoding writes a space as "+", so a real plus must be escaped; it keeps "*" but escapes
  // "~". Non-ASCII text is escaped byte by byte: é is C3 A9 in UTF-8.
  EXPECT_EQ(form_urlencode("a b+c~*-._/é"), "a+b%2Bc%7E*-._%2F%C3%A9");
  // Malformed escapes are kept as they are instead of failing, and that includes a lone "%" at the
  // end.
  EXPECT_EQ(form_urldecode("a+b%2Bc%7e%zz%"), "a b+c~%zz%");
  EXPECT_EQ(form_encode({{"scope", "openid email"}, {"x", "1&2"}}), "scope=openid+email&x=1%262");
  // In a path "+" stands for itself, so a space has to be %20 here.
  EXPECT_EQ(path_segment_encode("a#b/c d%?`{}\"<>予"),
            "a%23b%2Fc%20d%25%3F%60%7B%7D%22%3C%3E%E4%BA%88");
  EXPECT_EQ(path_segment_encode("a@b.c_~-!$&'()*+,;=:"), "a@b.c_~-!$&'()*+,;=:");
  EXPECT_EQ(base64(std::string_view("id:secret")), "aWQ6c2VjcmV0");
  // These bytes split into the six-bit values 62, 63, 62, 63, the two where the URL alphabet
  // differs from plain base64, which would give "+/+/".
  std::vector<std::uint8_t> bytes{0xfb, 0xff, 0xbf};
  EXPECT_EQ(base64url_unpadded(bytes), "-_-_");
}

TEST(GoogleEncoding, AnEventIdStaysOneSegmentOfTheCalendarUrl) {
  GoogleEndpoints endpoints;
  // Only the slashes between pieces separate segments; those inside an id are escaped. An
  // unescaped "x/y" would address a different resource.
  auto url = calendar_events_url(endpoints, "a#b/c d%", {"events", "x/y", "instances"});
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(*url,
            "https://www.googleapis.com/calendar/v3/calendars/a%23b%2Fc%20d%25/events/x%2Fy/"
            "instances");
}

TEST(GoogleEndpoints, PlainHttpOnlyToTheLoopbackHostsAndRefusedBeforeConnecting) {
  struct Case {
    const char* url;
    bool accepted;
  } cases[] = {
      {"https://www.googleapis.com", true},
      {"https://example.com:8443/x", true},
      {"http://127.0.0.1:9", true},
      {"http://[::1]:9", true},
      {"http://localhost:9", false},
      {"http://127.0.0.2:9", false},
      {"http://www.googleapis.com", false},
      {"ftp://127.0.0.1", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_google_url(c.url).has_value(), c.accepted) << c.url;

  GoogleEndpoints endpoints;
  endpoints.api_base = "http://example.com";
  // The failure comes from building the URL, so no client or connection is needed to reach it.
  auto url = calendar_events_url(endpoints, "c", {"events"});
  ASSERT_FALSE(url);
  EXPECT_TRUE(url.error().starts_with("Google Calendar APIのURLを準備できません: ")) << url.error();
}

TEST(GoogleEndpoints, TheEnvironmentReplacesTheBasesOnly) {
  ::setenv("VELLARIN_GOOGLE_API_URL", "http://127.0.0.1:4/", 1);
  auto endpoints = GoogleEndpoints::from_environment();
  ::unsetenv("VELLARIN_GOOGLE_API_URL");
  // The trailing slash of the variable is dropped, or the path would start with two. The other two
  // addresses keep their defaults because only the API base was replaced.
  EXPECT_EQ(endpoints.calendar_list_url(), "http://127.0.0.1:4/calendar/v3/users/me/calendarList");
  EXPECT_EQ(endpoints.token_url(), "https://oauth2.googleapis.com/token");
  EXPECT_EQ(endpoints.authorization_url(), "https://accounts.google.com/o/oauth2/v2/auth");
}

class GoogleReply : public ::testing::Test, protected testing::GoogleFixture {
 protected:
  // GET of the user-information endpoint read by the reply rule.
  Result<UserInfoResponse> fetch_userinfo() {
    auto http = google_http_client(context.endpoints);
    EXPECT_TRUE(http);
    HttpRequest request;
    request.url = context.endpoints.userinfo_url();
    request.headers.push_back(bearer_header("at"));
    auto reply = http->send(request);
    // The prefix marks failures where no reply arrived, so the tests can tell them from the
    // messages of decode_reply.
    if (!reply) return fail("transport: " + reply.error());
    const ReplyReader<UserInfoResponse> reader = read_userinfo_response;
    return decode_reply(*reply, reader);
  }
  void SetUp() override {
    fake.seed({{"accessTokens", {{"at", "u1"}}},
               {"users", {{{"id", "u1"}, {"email", "u1@example.com"}}}}});
  }
};

TEST_F(GoogleReply, ErrorRepliesGiveGooglesMessageOrTheStatusWithItsPhrase) {
  const std::string prefix = "Google Calendar APIでエラーが発生しました: ";
  // Google's own message is used only when error.message is present and is a string. An empty
  // body, HTML, a number or a bare error text falls back to the status and its standard phrase;
  // 599 has none, hence the placeholder.
  struct Case {
    int status;
    std::string body, detail;
  } cases[] = {
      {404, R"({"error":{"message":"Not Found Here"}})", "Not Found Here"},
      {404, "", "HTTP 404 Not Found"},
      {404, "<html>nope</html>", "HTTP 404 Not Found"},
      {404, R"({"error":{"message":7}})", "HTTP 404 Not Found"},
      {404, R"({"error":"text"})", "HTTP 404 Not Found"},
      {401, "", "HTTP 401 Unauthorized"},
      {429, R"({"error":{"code":429}})", "HTTP 429 Too Many Requests"},
      {599, "", "HTTP 599 <unknown status code>"},
  };
  for (const auto& c : cases) {
    fake.add_fault({{"route", "userinfo"}, {"status", c.status}, {"body", c.body}});
    auto got = fetch_userinfo();
    ASSERT_FALSE(got) << c.status;
    EXPECT_EQ(got.error(), prefix + c.detail) << c.body;
  }
}

TEST_F(GoogleReply, ARedirectIsReadAsAnErrorAndNotFollowed) {
  // The target is another route of the same fake server, so following the redirect would leave a
  // calendarList request in the log.
  fake.add_fault({{"route", "userinfo"},
                  {"status", 302},
                  {"location", fake.base_url() + "/calendar/v3/users/me/calendarList"}});
  auto got = fetch_userinfo();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Google Calendar APIでエラーが発生しました: HTTP 302 Found");
  EXPECT_TRUE(requests("calendarList").empty());
}

TEST_F(GoogleReply, SuccessRepliesMustFitTheRecord) {
  auto good = fetch_userinfo();
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(good->id, "u1");
  // The seeded user has no name. A missing name reads as empty text, whereas the null name below
  // is an error.
  EXPECT_EQ(good->name, "");

  // Invalid JSON, a repeated member, a missing id, a null name and text after the object. The
  // status is 200 throughout, so the failure can come only from reading the body.
  for (const char* body :
       {"not json", R"({"id":"u","email":"e","id":"v"})", R"({"email":"e"})",
        R"({"id":"u","email":"e","name":null})", R"({"id":"u","email":"e"} x)"}) {
    fake.add_fault({{"route", "userinfo"}, {"status", 200}, {"body", body}});
    auto got = fetch_userinfo();
    ASSERT_FALSE(got) << body;
    EXPECT_TRUE(got.error().starts_with("Google Calendar APIの応答を読み取れません: "))
        << got.error();
  }
}

TEST_F(GoogleReply, EveryRequestCarriesTheUserAgentAndTransportFailuresAreDescribed) {
  ASSERT_TRUE(fetch_userinfo());
  EXPECT_EQ(header(requests("userinfo").at(0), "User-Agent"), "Vellarin/1.0");

  // The server gives no reply at all, so the error comes from the client and carries the transport
  // prefix.
  fake.add_fault({{"route", "userinfo"}, {"drop", true}});
  auto dropped = fetch_userinfo();
  ASSERT_FALSE(dropped);
  EXPECT_TRUE(dropped.error().starts_with("transport: ")) << dropped.error();

  // The reply is delayed by 600 ms, well past this limit of 100 ms. Setting it here is early
  // enough because fetch_userinfo creates its client anew from the endpoints on each call.
  context.endpoints.request_timeout = std::chrono::milliseconds(100);
  fake.add_fault({{"route", "userinfo"}, {"delayMs", 600}, {"status", 0}});
  auto slow = fetch_userinfo();
  ASSERT_FALSE(slow);
  EXPECT_NE(slow.error().find("Timeout"), std::string::npos) << slow.error();
}

}  // namespace
}  // namespace vellarin
