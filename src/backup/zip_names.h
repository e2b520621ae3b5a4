// Member names as an archive stores them. The ZIP library turns a NUL inside
// a stored name into a space, and refuses a whole archive in which a name is
// flagged UTF-8 but is not; the archive reader judges names on the stored
// bytes instead, read here from the central directory.
#pragma once

#include <zip.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vellarin {

struct CentralName {
  std::string raw;  // the stored bytes
  // The entry carries a Unicode path field, which the library reads instead
  // of the stored bytes.
  bool unicode_path_field = false;
};

struct CentralDirectory {
  std::vector<CentralName> names;  // in central-directory order
  // File offsets of the flag bytes that mark a name UTF-8 although it is
  // not (central and local headers): the library is shown them cleared.
  std::vector<std::uint64_t> false_utf8_flags;
};

// Reads the central directory of the archive open as `fd`, `size` bytes
// long. Fails with the library's text for an archive it cannot follow.
Result<CentralDirectory> read_central_directory(int fd, std::uint64_t size);

// The ZIP library's own text for one of its error codes.
std::string zip_error_text(int code);

// A stored name as text: itself when it is valid UTF-8, else decoded as
// code page 437, which decodes any bytes.
std::string zip_name_text(std::string_view raw);

// A read-only source over `fd`, which it takes over and closes, that shows
// the bytes at `clear_utf8_flags` without their UTF-8 flag. Null with
// `error` set (and `fd` closed) when it cannot be made.
zip_source_t* zip_source_without_flags(int fd, std::uint64_t size,
                                       std::vector<std::uint64_t> clear_utf8_flags,
                                       zip_error_t* error);

}  // namespace vellarin
