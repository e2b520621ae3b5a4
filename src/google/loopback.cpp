/*
 * Receives a single browser request on a local port and builds the page to answer it with. The
 * listener is opened first, its port can then be asked for, and it must be made non-blocking
 * before accept_first, whose deadline a blocking accept would ignore. The accepted connection is
 * read once, and the request target is cut from the first line. Socket owns its descriptor and
 * hands it on by release, so no two objects close the same one.
 */
#include "google/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "platform/os_error.h"

namespace vellarin {

namespace {

// Bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto c = static_cast<unsigned char>(bytes[i]);
    // The lead byte fixes the length. 0x80 to 0xBF are stray continuation bytes, 0xC0 and 0xC1
    // could only start overlong forms, and 0xF5 upwards lies beyond U+10FFFF; all of them get 0. A
    // sequence cut off by the end of the input is invalid too.
    std::size_t length = c < 0x80                   ? 1
                         : (c >= 0xC2 && c <= 0xDF) ? 2
                         : (c >= 0xE0 && c <= 0xEF) ? 3
                         : (c >= 0xF0 && c <= 0xF4) ? 4
                                                    : 0;
    bool valid = length > 0 && i + length <= bytes.size();
    for (std::size_t k = 1; valid && k < length; ++k)
      valid = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
    if (valid && length > 1) {
      auto c1 = static_cast<unsigned char>(bytes[i + 1]);
      // Some lead bytes narrow the second byte: after E0 and F0 low values would be overlong,
      // after ED high ones would be surrogates, and after F4 high ones would pass U+10FFFF.
      if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) ||
          (c == 0xF4 && c1 > 0x8F))
        valid = false;
    }
    if (valid) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      // Skips one byte only, so that valid text after a broken lead survives: E3 41 becomes U+FFFD
      // followed by "A".
      ++i;
    }
  }
  return out;
}

bool is_white(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    // The old descriptor is closed before the new one is taken, or it would leak; the self-check
    // keeps an object from closing its own.
    close();
    fd_ = other.release();
  }
  return *this;
}

// The caller becomes the owner and has to close the descriptor.
int Socket::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void Socket::close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second close harmless; the number may by then belong to another open file.
  fd_ = -1;
}

Result<Socket> open_loopback_listener() {
  Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.fd() < 0) return fail(os_error_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0 lets the kernel pick a free port, which listener_port reads back after the bind.
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return fail(os_error_text(errno));
  if (::listen(listener.fd(), 8) != 0) return fail(os_error_text(errno));
  return listener;
}

Result<std::uint16_t> listener_port(const Socket& listener) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return fail(os_error_text(errno));
  return ntohs(address.sin_port);
}

Status set_non_blocking(const Socket& listener) {
  int flags = ::fcntl(listener.fd(), F_GETFL);
  // The current flags are read first so that adding O_NONBLOCK leaves the others set.
  if (flags < 0 || ::fcntl(listener.fd(), F_SETFL, flags | O_NONBLOCK) != 0)
    return fail(os_error_text(errno));
  return {};
}

Accepted accept_first(const Socket& listener, std::chrono::steady_clock::time_point start,
                      std::chrono::milliseconds deadline, std::chrono::milliseconds poll) {
  for (;;) {
    // Checked before every attempt, also after an interrupted one, so a deadline of 0 times out
    // without accepting. The time runs from the caller's start, and a wait can overrun by about
    // one poll interval.
    if (std::chrono::steady_clock::now() - start >= deadline)
      return {AcceptOutcome::timed_out, Socket(), {}};
    // The accepted socket does not take over the listener's non-blocking
    // mode on Linux: its one read waits, bounded by the read time-out.
    int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return {AcceptOutcome::accepted, Socket(fd), {}};
    // Saved at once, because later calls may overwrite errno.
    int code = errno;
    if (code == EINTR) continue;
    if (code != EAGAIN && code != EWOULDBLOCK)
      return {AcceptOutcome::failed, Socket(), os_error_text(code)};
    std::this_thread::sleep_for(poll);
  }
}

Result<std::string> read_request_once(const Socket& connection) {
  timeval timeout{};
  timeout.tv_sec = 10;
  // A failure to set the time-out is of no consequence to the read itself.
  (void)::setsockopt(connection.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::vector<char> buffer(16'384, '\0');
  ssize_t got;
  do {
    got = ::read(connection.fd(), buffer.data(), buffer.size());
  } while (got < 0 && errno == EINTR);
  // A browser that sends nothing for 10 seconds ends here as an error. One that closes the
  // connection yields 0 bytes and an empty string, which is no failure.
  if (got < 0) return fail(os_error_text(errno));
  return std::string(buffer.data(), static_cast<std::size_t>(got));
}

std::string request_target(std::string_view request) {
  std::string text = utf8_lossy(request);
  std::string_view line = text;
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::size_t i = 0;
  auto next_word = [&]() -> std::string_view {
    while (i < line.size() && is_white(line[i])) ++i;
    std::size_t begin = i;
    while (i < line.size() && !is_white(line[i])) ++i;
    return line.substr(begin, i - begin);
  };
  // Drops the method, so "GET /done?x=1 HTTP/1.1" gives "/done?x=1". A line with fewer than two
  // words gives an empty string. The result is a copy, since the views point into the local text.
  next_word();
  return std::string(next_word());
}

std::string_view success_page() {
  static const std::string page =
      "<!DOCTYPE html><html lang=\"ja\"><meta charset=\"utf-8\"><title>Vellarin</title>"
      "<body style=\"font-family:system-ui;padding:40px;background:#eef5f1;color:#23352e\">"
      "<h1>Vellarinと接続しました</h1><p>このタブを閉じて、Vellarinへ戻ってください。</p>"
      "</body></html>";
  return page;
}

std::string_view failure_page() {
  static const std::string page =
      "<!DOCTYPE html><html lang=\"ja\"><meta charset=\"utf-8\"><title>Vellarin</title>"
      "<body style=\"font-family:system-ui;padding:40px;background:#fff1f1;color:#613333\">"
      "<h1>接続を完了できませんでした</h1><p>Vellarinへ戻って、もう一度お試しください。</p>"
      "</body></html>";
  return page;
}

// size() counts bytes, as Content-Length requires, and not the fewer characters of the Japanese
// text. The status is 200 for either page; only the text tells success from failure.
std::string browser_reply(std::string_view page) {
  std::string reply =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
      std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n";
  reply += page;
  return reply;
}

}  // namespace vellarin
