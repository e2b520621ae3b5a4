// Reading records under one set of rules, whatever holds the value: the
// streaming reader over JSON text, and the readers of parsed values and of
// buffered content. A failure is a message that names the key, the expected
// type or the record, and where it happened; the target may then be part
// filled. Use through records/codec.h, which brings each type's codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "nlohmann/json.hpp"
#include "records/codec/schema.h"
#include "records/content.h"

namespace vellarin::record_codec {

using json = nlohmann::json;

struct ReadOptions {
  // Tags of tagged unions may also be the position number of the variant;
  // only content that an outer reader buffered (tombstones) allows it.
  bool numeric_tags = false;
};

// ---------------------------------------------------------------------------
// Failure descriptions. They name the key, the expected type or the record.

inline Status missing_field(std::string_view key) {
  return fail("missing field `" + std::string(key) + "`");
}
inline Status duplicate_field(std::string_view key) {
  return fail("duplicate field `" + std::string(key) + "`");
}
inline Status invalid_type(std::string_view found, std::string_view expected) {
  return fail("invalid type: " + std::string(found) + ", expected " + std::string(expected));
}
inline Status invalid_value(std::string_view found, std::string_view expected) {
  return fail("invalid value: " + std::string(found) + ", expected " + std::string(expected));
}
inline Status invalid_length(std::size_t length, std::string_view expected) {
  return fail("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}
Status unknown_variant(std::string_view found, const std::string_view* names, std::size_t count);

// Where a failure happened travels inside the message behind kWhere, built
// from the inside out, and becomes " at events[3].title" at the boundary.
inline constexpr char kWhere = '\x1f';
// Puts `segment` (a key, or "[i]" for a list element) in front of the path.
Status at(Status status, std::string_view segment);
Status at_index(Status status, std::size_t index);
std::string located(std::string message);

// ---------------------------------------------------------------------------
// One JSON value, whatever holds it: a scalar met in the text stream, buffered
// content or a parsed nlohmann value. `Kind` is shared by all three.

using Kind = Content::Kind;

// A scalar event of the text stream. The string is moved out when taken.
struct Scalar {
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
  std::string* text = nullptr;  // String; for Float the number as written
};

std::string describe(const Scalar& value);
std::string describe(const Content& value);
std::string describe(const json& value);
Content content_of(Scalar& value);

inline Kind kind_of(const Scalar& v) { return v.kind; }
inline Kind kind_of(const Content& v) { return v.kind; }
inline Kind kind_of(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return Kind::Null;
    case json::value_t::boolean:
      return Kind::Bool;
    case json::value_t::number_unsigned:
      return Kind::Unsigned;
    case json::value_t::number_integer:
      return v.get_ref<const json::number_integer_t&>() >= 0 ? Kind::Unsigned : Kind::Signed;
    case json::value_t::string:
      return Kind::String;
    case json::value_t::array:
      return Kind::Array;
    case json::value_t::object:
      return Kind::Object;
    default:  // float, binary, discarded: never a valid field value
      return Kind::Float;
  }
}
inline bool boolean_of(const Scalar& v) { return v.boolean; }
inline bool boolean_of(const Content& v) { return v.boolean; }
inline bool boolean_of(const json& v) { return v.get<bool>(); }
inline std::uint64_t unsigned_of(const Scalar& v) { return v.unsigned_value; }
inline std::uint64_t unsigned_of(const Content& v) { return v.unsigned_value; }
inline std::uint64_t unsigned_of(const json& v) {
  return v.is_number_unsigned() ? v.get<std::uint64_t>()
                                : static_cast<std::uint64_t>(v.get<std::int64_t>());
}
inline const std::string& text_of(const Content& v) { return v.text; }
inline const std::string& text_of(const json& v) { return v.get_ref<const std::string&>(); }
inline const auto& members_of(const Content& v) { return v.members; }
inline const auto& members_of(const json& v) { return v.get_ref<const json::object_t&>(); }
inline const auto& elements_of(const Content& v) { return v.elements; }
inline const auto& elements_of(const json& v) { return v.get_ref<const json::array_t&>(); }

template <class V>
const V& deref(const V& v) {
  return v;
}
template <class V>
const V& deref(const V* v) {
  return *v;
}

// ---------------------------------------------------------------------------
// The streaming text reader. Each open object or array of the text has a
// frame that knows what it is filling; unknown keys are skipped without one.

class SaxReader;

class Frame {
 public:
  virtual ~Frame() = default;
  virtual Status key(std::string& key, SaxReader& reader);
  virtual Status scalar(Scalar& value, SaxReader& reader) = 0;
  virtual Status open(bool object, SaxReader& reader) = 0;
  // Answers true when the frame's own container closed.
  virtual Result<bool> close(SaxReader& reader) = 0;
  // The key or element of this container that is being read, if any.
  virtual std::string where() const { return {}; }
};

class SaxReader {
 public:
  explicit SaxReader(std::unique_ptr<Frame> root);

  void push(std::unique_ptr<Frame> frame) { stack_.push_back(std::move(frame)); }
  // Skips the container that is being opened, with everything inside it.
  void skip() { skip_depth_ = 1; }
  const std::string& error() const { return error_; }

  // The nlohmann SAX interface.
  bool null();
  bool boolean(bool value);
  bool number_integer(json::number_integer_t value);
  bool number_unsigned(json::number_unsigned_t value);
  bool number_float(json::number_float_t value, const std::string& text);
  bool string(std::string& value);
  bool binary(json::binary_t& value);
  bool start_object(std::size_t elements);
  bool key(std::string& value);
  bool end_object();
  bool start_array(std::size_t elements);
  bool end_array();
  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& ex);

 private:
  bool scalar(Scalar& value);
  bool open(bool object);
  bool close();
  bool check(const Status& status);

  std::vector<std::unique_ptr<Frame>> stack_;
  int skip_depth_ = 0;
  int depth_ = 0;
  std::string error_;
  std::string number_text_;
};

// Checks what the JSON parser lets through (a byte-order mark, NUL bytes) and
// runs it over `text` with `root` receiving the top-level value.
Status parse_text(std::string_view text, std::unique_ptr<Frame> root);

// Collects one whole value (the container just opened) as content, into
// `root` or, when that is null, into the frame's own, then hands it on
// through `finish`.
class ContentFrame : public Frame {
 public:
  ContentFrame(Content* root, bool object);
  Status key(std::string& key, SaxReader& reader) override;
  Status scalar(Scalar& value, SaxReader& reader) override;
  Status open(bool object, SaxReader& reader) override;
  Result<bool> close(SaxReader& reader) override;

 protected:
  virtual Status finish() { return {}; }
  Content& owned() { return owned_; }

 private:
  Content* slot();
  Content owned_;
  std::vector<Content*> open_;
};

template <class T>
class ListFrame : public Frame {
 public:
  ListFrame(std::vector<T>* list, const ReadOptions& options) : list_(list), options_(options) {}
  Status scalar(Scalar& value, SaxReader& reader) override {
    return Codec<T>::sax_scalar(list_->emplace_back(), value, reader, options_);
  }
  Status open(bool object, SaxReader& reader) override {
    return Codec<T>::sax_open(list_->emplace_back(), object, reader, options_);
  }
  Result<bool> close(SaxReader&) override { return true; }
  std::string where() const override { return "[" + std::to_string(list_->size() - 1) + "]"; }

 private:
  std::vector<T>* list_;
  ReadOptions options_;
};

// An object whose keys are data (names of things), in byte order. A key given
// twice keeps its last value.
template <class T>
class MapFrame : public Frame {
 public:
  MapFrame(std::map<std::string, T>* map, const ReadOptions& options)
      : map_(map), options_(options) {}
  Status key(std::string& key, SaxReader&) override {
    current_ = &(*map_)[key];
    *current_ = T{};
    key_ = std::move(key);
    return {};
  }
  Status scalar(Scalar& value, SaxReader& reader) override {
    return Codec<T>::sax_scalar(*current_, value, reader, options_);
  }
  Status open(bool object, SaxReader& reader) override {
    return Codec<T>::sax_open(*current_, object, reader, options_);
  }
  Result<bool> close(SaxReader&) override { return true; }
  std::string where() const override { return key_; }

 private:
  std::map<std::string, T>* map_;
  ReadOptions options_;
  T* current_ = nullptr;
  std::string key_;
};

template <class R>
int field_index(std::string_view key) {
  for (std::size_t i = 0; i < field_count<R>; ++i) {
    if (field_keys<R>[i] == key) return static_cast<int>(i);
  }
  return -1;
}

template <class R>
Status check_required(std::uint64_t seen) {
  for (std::size_t i = 0; i < field_count<R>; ++i) {
    if (field_required<R>[i] && !(seen & (std::uint64_t{1} << i)))
      return missing_field(field_keys<R>[i]);
  }
  return {};
}

template <class R>
std::string length_expectation() {
  return std::string(Schema<R>::name) + " with " + std::to_string(field_count<R>) + " elements";
}

template <class R, std::size_t I>
Status sax_scalar_field(R& rec, Scalar& v, SaxReader& r, const ReadOptions& o) {
  return Codec<field_type<R, I>>::sax_scalar(rec.*(std::get<I>(Schema<R>::fields).member), v, r, o);
}
template <class R, std::size_t I>
Status sax_open_field(R& rec, bool object, SaxReader& r, const ReadOptions& o) {
  return Codec<field_type<R, I>>::sax_open(rec.*(std::get<I>(Schema<R>::fields).member), object, r,
                                           o);
}
template <class R, class V, std::size_t I>
Status read_field(R& rec, const V& v, const ReadOptions& o) {
  return Codec<field_type<R, I>>::read(rec.*(std::get<I>(Schema<R>::fields).member), v, o);
}

template <class R>
struct SaxTables {
  using ScalarFn = Status (*)(R&, Scalar&, SaxReader&, const ReadOptions&);
  using OpenFn = Status (*)(R&, bool, SaxReader&, const ReadOptions&);
  static constexpr auto scalar = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<ScalarFn, sizeof...(I)>{&sax_scalar_field<R, I>...};
  }
  (std::make_index_sequence<field_count<R>>{});
  static constexpr auto open = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<OpenFn, sizeof...(I)>{&sax_open_field<R, I>...};
  }
  (std::make_index_sequence<field_count<R>>{});
};

template <class R, class V>
struct ReadTable {
  using Fn = Status (*)(R&, const V&, const ReadOptions&);
  static constexpr auto fns = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Fn, sizeof...(I)>{&read_field<R, V, I>...};
  }
  (std::make_index_sequence<field_count<R>>{});
};

// Object form: keys in the order given, unknown ones ignored, a field twice
// refused, required fields checked once all keys were met.
template <class R, class Members>
Status read_members(R& out, const Members& members, const ReadOptions& o) {
  std::uint64_t seen = 0;
  for (const auto& member : members) {
    int i = field_index<R>(member.first);
    if (i < 0) continue;
    std::uint64_t bit = std::uint64_t{1} << i;
    if (seen & bit) return duplicate_field(field_keys<R>[static_cast<std::size_t>(i)]);
    seen |= bit;
    const auto& value = deref(member.second);
    using V = std::remove_cvref_t<decltype(value)>;
    if (Status s = ReadTable<R, V>::fns[static_cast<std::size_t>(i)](out, value, o); !s) {
      return at(std::move(s), field_keys<R>[static_cast<std::size_t>(i)]);
    }
  }
  return check_required<R>(seen);
}

// Array form from element `from` on: positions are the fields in order; the
// array may end early only where every remaining field has a default.
template <class R, class Elements>
Status read_elements(R& out, const Elements& elements, std::size_t from, const ReadOptions& o) {
  std::size_t count = elements.size() - from;
  if (count > field_count<R>) return invalid_length(count, length_expectation<R>());
  for (std::size_t i = 0; i < count; ++i) {
    const auto& value = elements[from + i];
    using V = std::remove_cvref_t<decltype(value)>;
    if (Status s = ReadTable<R, V>::fns[i](out, value, o); !s)
      return at(std::move(s), field_keys<R>[i]);
  }
  for (std::size_t i = count; i < field_count<R>; ++i) {
    if (field_required<R>[i]) return invalid_length(i, length_expectation<R>());
  }
  return {};
}

template <class R>
class ObjectFrame : public Frame {
 public:
  ObjectFrame(R* record, const ReadOptions& options) : record_(record), options_(options) {}
  Status key(std::string& key, SaxReader&) override {
    current_ = field_index<R>(key);
    if (current_ < 0) return {};
    std::uint64_t bit = std::uint64_t{1} << current_;
    if (seen_ & bit) {
      current_ = -1;
      return duplicate_field(key);
    }
    seen_ |= bit;
    return {};
  }
  Status scalar(Scalar& value, SaxReader& reader) override {
    if (current_ < 0) return {};
    return SaxTables<R>::scalar[static_cast<std::size_t>(current_)](*record_, value, reader,
                                                                    options_);
  }
  Status open(bool object, SaxReader& reader) override {
    if (current_ < 0) {
      reader.skip();
      return {};
    }
    return SaxTables<R>::open[static_cast<std::size_t>(current_)](*record_, object, reader,
                                                                  options_);
  }
  Result<bool> close(SaxReader&) override {
    current_ = -1;
    if (Status s = check_required<R>(seen_); !s) return fail(s.error());
    return true;
  }
  std::string where() const override {
    return current_ < 0 ? std::string()
                        : std::string(field_keys<R>[static_cast<std::size_t>(current_)]);
  }

 private:
  R* record_;
  ReadOptions options_;
  std::uint64_t seen_ = 0;
  int current_ = -1;
};

// Elements beyond the record's fields are counted and skipped, so that the
// failure gives the array's length like the reader of parsed values.
template <class R>
class ArrayFrame : public Frame {
 public:
  ArrayFrame(R* record, const ReadOptions& options) : record_(record), options_(options) {}
  Status scalar(Scalar& value, SaxReader& reader) override {
    if (position_ >= field_count<R>) {
      ++position_;
      return {};
    }
    return SaxTables<R>::scalar[position_++](*record_, value, reader, options_);
  }
  Status open(bool object, SaxReader& reader) override {
    if (position_ >= field_count<R>) {
      ++position_;
      reader.skip();
      return {};
    }
    return SaxTables<R>::open[position_++](*record_, object, reader, options_);
  }
  std::string where() const override {
    if (closing_ || position_ == 0 || position_ > field_count<R>) return {};
    return std::string(field_keys<R>[position_ - 1]);
  }
  Result<bool> close(SaxReader&) override {
    closing_ = true;
    if (position_ > field_count<R>)
      return fail(invalid_length(position_, length_expectation<R>()).error());
    for (std::size_t i = position_; i < field_count<R>; ++i) {
      if (field_required<R>[i]) return fail(invalid_length(i, length_expectation<R>()).error());
    }
    return true;
  }

 private:
  R* record_;
  ReadOptions options_;
  std::size_t position_ = 0;
  bool closing_ = false;
};

template <class U, class V>
Result<std::size_t> union_tag(const V& tag, const ReadOptions& o) {
  using S = UnionSchema<U>;
  std::string expected = "variant identifier of " + std::string(S::name);
  switch (kind_of(tag)) {
    case Kind::String: {
      const std::string& text = text_of(tag);
      for (std::size_t i = 0; i < variant_count<U>; ++i) {
        if (S::names[i] == text) return i;
      }
      return fail(unknown_variant(text, S::names.data(), variant_count<U>).error());
    }
    case Kind::Unsigned:
      if (!(S::always_numeric || o.numeric_tags))
        return fail(invalid_type(describe(tag), expected).error());
      if (unsigned_of(tag) >= variant_count<U>) {
        return fail(invalid_value(describe(tag),
                                  "variant index 0 <= i < " + std::to_string(variant_count<U>))
                        .error());
      }
      return static_cast<std::size_t>(unsigned_of(tag));
    default:
      return fail(invalid_type(describe(tag), expected).error());
  }
}

template <class U, std::size_t I, class V>
Status read_variant_members(U& out, const V& members, const ReadOptions& o) {
  return read_members(out.template emplace<I>(), members, o);
}
template <class U, std::size_t I, class V>
Status read_variant_elements(U& out, const V& elements, const ReadOptions& o) {
  return read_elements(out.template emplace<I>(), elements, 1, o);
}

// The top-level value of a text.
template <class T>
class RootFrame : public Frame {
 public:
  explicit RootFrame(T* out) : out_(out) {}
  Status scalar(Scalar& value, SaxReader& reader) override {
    return Codec<T>::sax_scalar(*out_, value, reader, {});
  }
  Status open(bool object, SaxReader& reader) override {
    return Codec<T>::sax_open(*out_, object, reader, {});
  }
  Result<bool> close(SaxReader&) override { return fail("unbalanced JSON text"); }

 private:
  T* out_;
};

// Reads the whole text as one value of T: one JSON value, then nothing but
// white space.
template <class T>
Status read_text(std::string_view text, T& out) {
  return parse_text(text, std::make_unique<RootFrame<T>>(&out));
}

// Buffers a whole value, then reads it with the codec's content reader.
template <class T>
class BufferedFrame : public ContentFrame {
 public:
  BufferedFrame(T* target, bool object, const ReadOptions& options)
      : ContentFrame(nullptr, object), target_(target), options_(options) {}

 protected:
  Status finish() override { return Codec<T>::read(*target_, owned(), options_); }

 private:
  T* target_;
  ReadOptions options_;
};

// ---------------------------------------------------------------------------
// Whole documents, for records with a Schema of their own elsewhere.

// The whole text must be one value of T.
template <class T>
Result<T> read_document(std::string_view text) {
  T out{};
  if (Status s = read_text(text, out); !s) return fail(s.error());
  return out;
}

}  // namespace vellarin::record_codec
