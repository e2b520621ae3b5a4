// Buffered JSON content: a value kept exactly as the text held it, repeated
// keys and member order included, so that a record can be read from it later
// by the same rules as from text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vellarin {

struct ContentMember;

struct Content {
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;    // Unsigned
  std::int64_t signed_value = 0;       // Signed (always negative when read from text)
  double float_value = 0;              // Float
  std::string text;                    // String; for Float the number as written
  std::vector<Content> elements;       // Array
  std::vector<ContentMember> members;  // Object, in document order
};

struct ContentMember {
  std::string first;  // the key
  Content second;     // its value
};

}  // namespace vellarin
