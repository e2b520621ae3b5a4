#include "platform/paths.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "platform/os_error.h"

namespace vellarin {

namespace {

// Components of a path's text, ignoring empty ones; a leading "/" is kept as
// a component of its own so that "/a" and "a" differ.
std::vector<std::string_view> components(const std::string& text) {
  std::vector<std::string_view> parts;
  std::string_view rest(text);
  if (!rest.empty() && rest.front() == '/') parts.push_back("/");
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return parts;
}

}  // namespace

bool is_absolute_path(const std::string& text) { return !text.empty() && text.front() == '/'; }

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return components(a.native()) == components(b.native());
}

bool path_inside(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  const auto in = components(inner.native());
  const auto out = components(outer.native());
  return in.size() > out.size() && std::equal(out.begin(), out.end(), in.begin());
}

bool path_less(const std::filesystem::path& a, const std::filesystem::path& b) {
  return components(a.native()) < components(b.native());
}

Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  // A NUL would cut the path short and resolve another folder.
  if (path.native().find('\0') != std::string::npos) return fail(os_error_text(EINVAL));
  std::unique_ptr<char, decltype(&free)> resolved(::realpath(path.c_str(), nullptr), &free);
  if (!resolved) return fail(last_os_error_text());
  return std::filesystem::path(resolved.get());
}

std::string lossy_utf8(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char c = byte(i);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // Sequence length and the allowed range of the second byte, which rules
    // out overlong forms, surrogates and values above U+10FFFF.
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
      length = 2;
    else if (c == 0xE0)
      length = 3, low = 0xA0;
    else if (c == 0xED)
      length = 3, high = 0x9F;
    else if (c >= 0xE1 && c <= 0xEF)
      length = 3;
    else if (c == 0xF0)
      length = 4, low = 0x90;
    else if (c == 0xF4)
      length = 4, high = 0x8F;
    else if (c >= 0xF1 && c <= 0xF3)
      length = 4;
    // Take the longest valid prefix; an invalid one becomes one U+FFFD.
    size_t k = 1;
    while (length != 0 && k < length && i + k < bytes.size()) {
      const unsigned char next = byte(i + k);
      const bool ok = k == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
      if (!ok) break;
      ++k;
    }
    if (length != 0 && k == length) {
      out.append(bytes.substr(i, length));
    } else {
      out.append(kReplacement);
    }
    i += k;
  }
  return out;
}

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

}  // namespace vellarin
