#include "platform/paths.h"

#include <stdlib.h>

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

bool path_less(const std::filesystem::path& a, const std::filesystem::path& b) {
  return components(a.native()) < components(b.native());
}

Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  std::unique_ptr<char, decltype(&free)> resolved(::realpath(path.c_str(), nullptr), &free);
  if (!resolved) return fail(last_os_error_text());
  return std::filesystem::path(resolved.get());
}

std::string lossy_utf8(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < bytes.size()) {
    unsigned char c = byte(i);
    size_t length = 0;
    unsigned min = 0;
    unsigned code = 0;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2, code = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3, code = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4, code = c & 0x07, min = 0x10000;
    }
    size_t k = 1;
    for (; length != 0 && k < length && i + k < bytes.size(); ++k) {
      unsigned char next = byte(i + k);
      if ((next & 0xC0) != 0x80) break;
      code = (code << 6) | (next & 0x3F);
    }
    bool valid = length != 0 && k == length && code >= min && code <= 0x10FFFF &&
                 !(code >= 0xD800 && code <= 0xDFFF);
    if (valid) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      // One replacement per maximal invalid prefix, as decoders usually do.
      out.append(kReplacement);
      i += (length == 0) ? 1 : k;
    }
  }
  return out;
}

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

}  // namespace vellarin
