/*
 * Wraps a libcurl easy handle as a movable client that sends one request at a time. create makes
 * sure the global set-up has run and takes a handle; send configures that handle from blank,
 * performs the transfer and blanks it again, so no option carries over from one request to the
 * next. A handle must not be used by two threads at once, and so neither must a client. The free
 * functions make the client for Google's endpoints, the token header and the texts for status
 * codes.
 */
#include "google/http_client.h"

#include <curl/curl.h>

#include <mutex>

namespace vellarin {

namespace {

// libcurl's global set-up is not thread-safe; it runs once, before the first
// handle, whichever thread asks first.
bool curl_ready() {
  // call_once makes other threads wait until the set-up has finished, so reading the code
  // afterwards is no race. A failed set-up is remembered and not tried again in this process.
  static std::once_flag once;
  static CURLcode code = CURLE_OK;
  std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return code == CURLE_OK;
}

// libcurl calls this for each chunk, so a body may arrive in several pieces, none of them
// null-terminated. Returning anything but the full byte count makes libcurl abort the transfer.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

// Owns the easy handle and frees it on destruction. The null check covers a create that fails
// because libcurl gave no handle.
struct HttpClient::Handle {
  CURL* curl = nullptr;
  long timeout_ms = 0;
  ~Handle() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

HttpClient::HttpClient(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
// The special members are defaulted here and not in the header, because unique_ptr can destroy a
// Handle only where the type is complete. A moved-from client holds no handle, so send must not be
// called on it.
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::create(std::chrono::milliseconds timeout) {
  if (!curl_ready()) return fail("the HTTP library could not be initialised");
  auto handle = std::make_unique<Handle>();
  handle->curl = curl_easy_init();
  if (handle->curl == nullptr) return fail("the HTTP library could not make a handle");
  // libcurl reads 0 as no time-out at all, so a limit needs a positive duration.
  handle->timeout_ms = static_cast<long>(timeout.count());
  return HttpClient(std::move(handle));
}

Result<HttpReply> HttpClient::send(const HttpRequest& request) {
  CURL* curl = handle_->curl;
  curl_easy_reset(curl);
  // The handle gets pointers to this buffer and to the reply's body, both local to this call. The
  // reset after the transfer drops them before they go out of scope.
  char error[CURL_ERROR_SIZE] = {};
  HttpReply reply;
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // A URL with another scheme, such as file:, ends as a transport failure.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Vellarin/1.0");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, handle_->timeout_ms);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 demands that the certificate names the host being called; verifying the peer alone checks
  // only the chain of trust.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // No signals from worker threads: name look-up time-outs use a thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // A local test server is never reached through a proxy.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1,::1");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);

  // GET is libcurl's default and needs no option. A custom request replaces only the method word:
  // PATCH is a POST-style transfer under another name, and a DELETE without a body runs like a
  // GET.
  if (request.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
  } else if (request.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    // The explicit size lets a body contain zero bytes. libcurl does not copy the data, so the
    // request must stay alive until the transfer ends. Setting the fields also switches the
    // transfer to POST unless a custom method is set, so a GET has to come without a body.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
  }
  curl_slist* headers = nullptr;
  // libcurl would otherwise announce "Expect: 100-continue" for larger bodies.
  headers = curl_slist_append(headers, "Expect:");
  for (const auto& header : request.headers) headers = curl_slist_append(headers, header.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

  CURLcode code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  // libcurl uses the list without copying it, so it can be freed only once the transfer is over.
  curl_slist_free_all(headers);
  // The headers may carry a token: nothing of the request stays in the handle.
  curl_easy_reset(curl);
  // Only transport trouble counts as an error. A 404 or 500 is a completed transfer and goes back
  // as a reply for the caller to judge. The buffer, when filled, adds detail to libcurl's general
  // text for the code.
  if (code != CURLE_OK) {
    std::string description = curl_easy_strerror(code);
    if (error[0] != '\0') description += " (" + std::string(error) + ")";
    return fail(description);
  }
  return reply;
}

Result<HttpClient> google_http_client(const GoogleEndpoints& endpoints) {
  auto client = HttpClient::create(endpoints.request_timeout);
  if (!client) return fail("Google通信用クライアントを準備できません: " + client.error());
  return client;
}

std::string bearer_header(std::string_view access_token) {
  return "Authorization: Bearer " + std::string(access_token);
}

// The returned views point at string literals and stay valid for the whole run.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    // Unlisted codes, such as 306 or 499, end here, so http_status_text(499) gives "HTTP 499
    // <unknown status code>".
    default:
      return kUnregisteredStatusPhrase;
  }
}

std::string http_status_text(long status) {
  return "HTTP " + std::to_string(status) + " " + std::string(reason_phrase(status));
}

}  // namespace vellarin
