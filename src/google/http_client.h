// The one HTTP client configuration of all Google traffic (libcurl): user
// agent "Vellarin/1.0", one total time-out per request, redirects never
// followed (a 3xx reply is handed back), TLS always verified, never verbose.
// Every operation builds its own client and drops it when it ends.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "google/endpoints.h"

namespace vellarin {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::optional<std::string> body;
};

struct HttpReply {
  long status = 0;
  std::string body;
};

class HttpClient {
 public:
  // The error is the library's description of why no client could be made.
  static Result<HttpClient> create(std::chrono::milliseconds timeout);

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // Any reply, whatever its status; the error is the library's description
  // of a transport failure (no connection, time-out, TLS).
  Result<HttpReply> send(const HttpRequest& request);

 private:
  struct Handle;
  explicit HttpClient(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// A client for the endpoints' time-out, or "Google通信用クライアントを準備できません: "
// followed by the cause.
Result<HttpClient> google_http_client(const GoogleEndpoints& endpoints);

// "Authorization: Bearer <token>"
std::string bearer_header(std::string_view access_token);

// The standard reason phrase of a status ("Not Found"), or
// kUnregisteredStatusPhrase for a code that has none.
inline constexpr std::string_view kUnregisteredStatusPhrase = "<unknown status code>";
std::string_view reason_phrase(long status);
// "HTTP 404 Not Found"
std::string http_status_text(long status);

}  // namespace vellarin
