// A fake Google server on a thread, an in-memory token store and a context
// pointing every endpoint at the server.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake_google/fake_google.h"
#include "google/context.h"
#include "platform/credential_store.h"

namespace vellarin::testing {

class GoogleFixture {
 public:
  GoogleFixture() {
    context.endpoints.accounts_base = fake.base_url();
    context.endpoints.oauth2_base = fake.base_url();
    context.endpoints.api_base = fake.base_url();
    context.endpoints.request_timeout = std::chrono::seconds(5);
    context.endpoints.browser_deadline = std::chrono::seconds(10);
    context.store = &store;
    context.open_browser = [](const std::string&) { return std::optional<int>(); };
  }

  // The logged requests of one route, in order.
  std::vector<nlohmann::json> requests(const std::string& route) const {
    std::vector<nlohmann::json> out;
    for (const auto& entry : fake.log())
      if (entry["route"] == route) out.push_back(entry);
    return out;
  }

  static std::string header(const nlohmann::json& entry, const std::string& name) {
    for (const auto& h : entry["headers"])
      if (h[0] == name) return h[1];
    return {};
  }

  fake::FakeGoogle fake;
  MemoryCredentialStore store;
  GoogleContext context;
};

}  // namespace vellarin::testing
