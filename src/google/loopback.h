// The loopback end of a connection: a listener on 127.0.0.1 with a port the
// system picks, which takes the browser's one request and answers it with a
// small page. Plain POSIX sockets: one accept, one read, one fixed reply
// frame; nothing more of HTTP is needed.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vellarin {

// A socket descriptor closed when it goes.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept;
  ~Socket() { close(); }
  int fd() const { return fd_; }
  int release();
  void close();

 private:
  int fd_ = -1;
};

// Listening on 127.0.0.1:0; the error is the system's description.
Result<Socket> open_loopback_listener();
Result<std::uint16_t> listener_port(const Socket& listener);
Status set_non_blocking(const Socket& listener);

// Accepting the first connection, polling every `poll` while less than
// `deadline` has passed since `start`.
enum class AcceptOutcome { accepted, timed_out, failed };
struct Accepted {
  AcceptOutcome outcome;
  Socket connection;
  std::string error;  // the system's description when failed
};
Accepted accept_first(const Socket& listener, std::chrono::steady_clock::time_point start,
                      std::chrono::milliseconds deadline, std::chrono::milliseconds poll);

// One read of at most 16,384 bytes, waiting at most 10 seconds for it.
Result<std::string> read_request_once(const Socket& connection);

// The request target (second word of the first line) of the bytes read,
// decoded as UTF-8 with invalid sequences replaced; empty when there is none.
std::string request_target(std::string_view request);

// The two pages the browser is answered with, and the reply frame around one.
std::string_view success_page();
std::string_view failure_page();
std::string browser_reply(std::string_view page);

}  // namespace vellarin
