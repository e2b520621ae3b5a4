// Reading a record and writing it back compactly, as one text, so that table
// tests can compare either the output or the failure.
#pragma once

#include <string>
#include <string_view>

#include "records/record_io.h"

namespace vellarin::testing {

// "error: <description>" on failure, else the compact form of what was read.
template <class T>
std::string compact_or_error(const Result<T>& read) {
  if (!read) return "error: " + read.error();
  std::string out;
  write_compact(*read, out);
  return out;
}

template <class T>
std::string from_text(std::string_view text) {
  return compact_or_error(read_json<T>(text));
}

// The same text parsed by nlohmann first, then read as a parsed value.
template <class T>
std::string from_parsed_value(std::string_view text) {
  return compact_or_error(read_value<T>(nlohmann::json::parse(text)));
}

template <class T>
std::string from_buffered_content(const Content& content) {
  return compact_or_error(read_content<T>(content));
}

}  // namespace vellarin::testing
