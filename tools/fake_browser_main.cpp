// vellarin-fake-browser URL
// A scripted browser for the consent page: GETs the URL, follows one
// redirect when it points at http://127.0.0.1 (the app's loopback
// listener), and appends the last raw reply (status line, headers, body) or
// the failure to the file VELLARIN_FAKE_BROWSER_OUT names, if any. Started
// through VELLARIN_TEST_BROWSER.
#include <curl/curl.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

struct Fetched {
  bool ok = false;
  long status = 0;
  std::string raw;  // headers and body, or the failure
  std::string location;
};

std::size_t append(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

Fetched fetch(const std::string& url) {
  Fetched out;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HEADER, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.raw);
  CURLcode code = curl_easy_perform(curl);
  if (code != CURLE_OK) {
    out.raw = std::string("error: ") + curl_easy_strerror(code);
  } else {
    out.ok = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
    char* location = nullptr;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
    if (location != nullptr) out.location = location;
  }
  curl_easy_cleanup(curl);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  Fetched reply = fetch(argv[1]);
  if (reply.ok && reply.status >= 300 && reply.status < 400 &&
      reply.location.rfind("http://127.0.0.1", 0) == 0)
    reply = fetch(reply.location);
  if (const char* out = std::getenv("VELLARIN_FAKE_BROWSER_OUT"); out != nullptr && *out != '\0') {
    std::ofstream file(out, std::ios::binary | std::ios::app);
    file << reply.raw;
  }
  curl_global_cleanup();
  return reply.ok ? 0 : 1;
}
