/*
 * Chooses the base URLs for Google traffic and checks a URL before a request uses it. The
 * environment is read once per from_environment call, and parse_google_url separately decides
 * which schemes and hosts are allowed.
 */
#include "google/endpoints.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

namespace vellarin {

namespace {

void take_base(std::string& base, const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr || *value == '\0') return;
  base = value;
  // The fixed paths start with "/".
  while (!base.empty() && base.back() == '/') base.pop_back();
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

Result<std::string> part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  CURLUcode code = curl_url_get(url, which, &text, 0);
  if (code != CURLUE_OK) return fail(curl_url_strerror(code));
  std::string out = text;
  curl_free(text);
  return out;
}

}  // namespace

GoogleEndpoints GoogleEndpoints::from_environment() {
  GoogleEndpoints endpoints;
  take_base(endpoints.accounts_base, "VELLARIN_GOOGLE_ACCOUNTS_URL");
  take_base(endpoints.oauth2_base, "VELLARIN_GOOGLE_OAUTH2_URL");
  take_base(endpoints.api_base, "VELLARIN_GOOGLE_API_URL");
  return endpoints;
}

Result<std::string> parse_google_url(std::string_view text) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return fail("out of memory");
  std::string owned(text);
  // No flag asks curl to supply a scheme, so text without one is refused here.
  CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), 0);
  if (code != CURLUE_OK) return fail(curl_url_strerror(code));
  auto scheme = part(url.get(), CURLUPART_SCHEME);
  if (!scheme) return fail(scheme.error());
  auto host = part(url.get(), CURLUPART_HOST);
  if (!host) return fail(host.error());
  if (*scheme != "https") {
    // The host is compared as text and curl keeps the brackets of an IPv6 address, so "localhost"
    // over http is refused.
    bool loopback = *host == "127.0.0.1" || *host == "[::1]";
    if (*scheme != "http" || !loopback)
      return fail("only https, or http to 127.0.0.1 or [::1], is allowed: " + owned);
  }
  return owned;
}

}  // namespace vellarin
