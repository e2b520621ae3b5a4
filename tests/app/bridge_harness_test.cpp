// The browser-test transport, run as the program it is.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "common/program.h"
#include "storage/support/storage_sandbox.h"

namespace vellarin {
namespace {

using nlohmann::json;
using testing::Program;
using testing::StorageSandbox;
using testing::TempDir;
using testing::write_text;

// Each test gets its own harness process, which serves a temporary folder of pages. The harness_
// member is declared after the two folders, so it is destroyed before them and the program's
// handle goes before its files do.
class BridgeHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(pages_.path() / "index.html",
               "<!doctype html><html><head><title>t</title></head>"
               "<body><script type=\"module\" src=\"/assets/app.js\"></script></body></html>");
    write_text(pages_.path() / "assets" / "app.js", "console.log(1);");
    write_text(sandbox_.root() / "secret.txt", "not served");
    // Port 0 lets the system pick a free port, so runs side by side do not collide. The real
    // number is then only known from the line the program prints, which has to be read before a
    // client can connect.
    harness_ = std::make_unique<Program>(
        VELLARIN_BRIDGE_HARNESS_BIN,
        std::vector<std::string>{"--root", pages_.path().string(), "--port", "0"});
    std::string line = harness_->read_line();
    ASSERT_TRUE(line.starts_with("listening on http://127.0.0.1:")) << line;
    port_ = std::stoi(line.substr(line.rfind(':') + 1));
  }

  // The result is empty when no response arrived, so callers assert it before they look at the
  // status or body.
  httplib::Result invoke(const std::string& body, httplib::Headers headers = {}) {
    httplib::Client client("127.0.0.1", port_);
    return client.Post("/invoke", headers, body, "application/json");
  }

  StorageSandbox sandbox_;
  TempDir pages_;
  std::unique_ptr<Program> harness_;
  int port_ = 0;
};

TEST_F(BridgeHarness, ServesThePageWithTheBridgeBeforeItsOwnScripts) {
  httplib::Client client("127.0.0.1", port_);
  auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  auto bridge = page->body.find("<script src=\"/__vellarin_bridge.js\"></script>");
  ASSERT_NE(bridge, std::string::npos);
  // The bridge has to stand earlier in the page than the page's own script, so that it is defined
  // by the time that script runs.
  EXPECT_LT(bridge, page->body.find("/assets/app.js"));

  auto script = client.Get("/__vellarin_bridge.js");
  ASSERT_TRUE(script);
  EXPECT_NE(script->body.find("__vellarinBridge"), std::string::npos);
  auto asset = client.Get("/assets/app.js");
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->body, "console.log(1);");
  EXPECT_EQ(asset->get_header_value("Content-Type"), "text/javascript; charset=utf-8");

  // Two paths climb with ".." and one names a file that does not exist. All three must get the
  // same 404.
  for (const char* outside : {"/../secret.txt", "/assets/../../secret.txt", "/missing.js"}) {
    auto r = client.Get(outside);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404) << outside;
  }
}

TEST_F(BridgeHarness, AnswersCommandsWithTheEnvelope) {
  auto load = invoke(R"({"cmd":"load_app_data","args":{}})");
  ASSERT_TRUE(load);
  auto answer = json::parse(load->body);
  EXPECT_EQ(answer.at("ok").at("directory"), sandbox_.default_dir().string());
  EXPECT_EQ(answer.at("ok").at("data").at("version"), 5);

  // The `data` argument is present but an empty object is not accepted as app data. Only the
  // prefix is compared, which leaves the reason after it free to change.
  auto refused = invoke(R"({"cmd":"save_app_data","args":{"data":{}}})");
  ASSERT_TRUE(refused);
  EXPECT_TRUE(json::parse(refused->body)
                  .at("error")
                  .get<std::string>()
                  .starts_with("save_app_data: invalid argument `data`: "))
      << refused->body;
  auto unknown = invoke(R"({"cmd":"nope"})");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->body, R"({"error":"unknown command: nope"})");
}

TEST_F(BridgeHarness, RefusesRequestsFromOtherOrigins) {
  const std::string body = R"({"cmd":"load_app_data","args":{}})";
  auto foreign = invoke(body, {{"Origin", "http://example.com"}});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
  // The harness's own origin includes the port, so it has to be built from the one read at start.
  auto own = invoke(body, {{"Origin", "http://127.0.0.1:" + std::to_string(port_)}});
  ASSERT_TRUE(own);
  EXPECT_EQ(own->status, 200);

  httplib::Client client("127.0.0.1", port_);
  // No Origin header is sent here, so the content type alone causes the refusal. Browsers let a
  // page post text/plain to another origin without a preflight request, which application/json
  // would need.
  auto plain = client.Post("/invoke", body, "text/plain");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 403);
}

}  // namespace
}  // namespace vellarin
