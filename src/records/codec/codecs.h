// Codecs: how one C++ type is read and written. Specialised here for texts,
// booleans, unsigned integers, optionals, lists, maps, records and tagged
// unions, each binding the type's readers to its writers so that every form
// applies the same rules.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/json_text.h"
#include "base/result.h"
#include "nlohmann/json.hpp"
#include "records/codec/read.h"
#include "records/codec/schema.h"
#include "records/codec/write.h"
#include "records/content.h"

namespace vellarin::record_codec {

// The entry points here recur in the other codecs. Streamed text arrives through sax_scalar for a
// value without brackets and through sax_open at an opening bracket; read takes a whole value
// already in memory, write appends text, and value builds a JSON tree.
template <>
struct Codec<std::string> {
  static constexpr std::string_view expecting = "a string";
  static Status sax_scalar(std::string& out, Scalar& v, SaxReader&, const ReadOptions&) {
    // The kind must be checked first, because the next step dereferences the scalar's text.
    if (v.kind != Kind::String) return invalid_type(describe(v), expecting);
    // Moves the text out of the scalar, so the scalar's text must not be used after this call.
    out = std::move(*v.text);
    return {};
  }
  // Refuses at the opening bracket and pushes no frame, so none of the contents are read into
  // `out`.
  static Status sax_open(std::string&, bool object, SaxReader&, const ReadOptions&) {
    return invalid_type(object ? "map" : "sequence", expecting);
  }
  template <class V>
  static Status read(std::string& out, const V& v, const ReadOptions&) {
    if (kind_of(v) != Kind::String) return invalid_type(describe(v), expecting);
    out = text_of(v);
    return {};
  }
  template <bool P>
  static void write(const std::string& v, Out<P>& out) {
    append_json_string(out.s, v);
  }
  static json value(const std::string& v) { return v; }
};

template <>
struct Codec<bool> {
  static constexpr std::string_view expecting = "a boolean";
  static Status sax_scalar(bool& out, Scalar& v, SaxReader&, const ReadOptions& o) {
    // A scalar answers the same kind and value queries as a parsed value, so one rule serves both
    // routes.
    return read(out, v, o);
  }
  static Status sax_open(bool&, bool object, SaxReader&, const ReadOptions&) {
    return invalid_type(object ? "map" : "sequence", expecting);
  }
  template <class V>
  static Status read(bool& out, const V& v, const ReadOptions&) {
    if (kind_of(v) != Kind::Bool) return invalid_type(describe(v), expecting);
    out = boolean_of(v);
    return {};
  }
  template <bool P>
  static void write(bool v, Out<P>& out) {
    out.s.append(v ? "true" : "false");
  }
  static json value(bool v) { return v; }
};

// Matches exactly these three widths; signed integers and other unsigned types do not select this
// codec.
template <class U>
struct Codec<U,
             std::enable_if_t<std::is_same_v<U, std::uint8_t> || std::is_same_v<U, std::uint32_t> ||
                              std::is_same_v<U, std::uint64_t>>> {
  static constexpr std::string_view expecting =
      sizeof(U) == 1 ? "u8" : (sizeof(U) == 4 ? "u32" : "u64");
  static Status sax_scalar(U& out, Scalar& v, SaxReader&, const ReadOptions& o) {
    return read(out, v, o);
  }
  static Status sax_open(U&, bool object, SaxReader&, const ReadOptions&) {
    return invalid_type(object ? "map" : "sequence", expecting);
  }
  template <class V>
  static Status read(U& out, const V& v, const ReadOptions&) {
    switch (kind_of(v)) {
      case Kind::Unsigned: {
        std::uint64_t n = unsigned_of(v);
        // The range is checked before narrowing: for a u8, 255 passes, while 256 is refused where
        // the cast alone would have stored 0.
        if (n > std::numeric_limits<U>::max()) return invalid_value(describe(v), expecting);
        out = static_cast<U>(n);
        return {};
      }
      // A signed integer is reported as a wrong value, not a wrong type: it is a whole number, but
      // not one this field takes.
      case Kind::Signed:
        return invalid_value(describe(v), expecting);
      default:
        return invalid_type(describe(v), expecting);
    }
  }
  template <bool P>
  static void write(U v, Out<P>& out) {
    append_json_uint(out.s, v);
  }
  static json value(U v) { return static_cast<std::uint64_t>(v); }
};

// Null empties the optional; anything else is read by T's codec into a freshly made value, so
// refusals speak of T. After a failure the optional may still hold a partly read value, and the
// caller must not use it.
template <class T>
struct Codec<std::optional<T>> {
  static Status sax_scalar(std::optional<T>& out, Scalar& v, SaxReader& r, const ReadOptions& o) {
    if (v.kind == Kind::Null) {
      out.reset();
      return {};
    }
    return Codec<T>::sax_scalar(out.emplace(), v, r, o);
  }
  static Status sax_open(std::optional<T>& out, bool object, SaxReader& r, const ReadOptions& o) {
    // T's codec may push a frame that keeps a pointer to the value inside the optional, so the
    // optional must not be moved or reset until that frame has closed.
    return Codec<T>::sax_open(out.emplace(), object, r, o);
  }
  template <class V>
  static Status read(std::optional<T>& out, const V& v, const ReadOptions& o) {
    if (kind_of(v) == Kind::Null) {
      out.reset();
      return {};
    }
    return Codec<T>::read(out.emplace(), v, o);
  }
  template <bool P>
  static void write(const std::optional<T>& v, Out<P>& out) {
    if (v) {
      Codec<T>::write(*v, out);
    } else {
      out.s.append("null");
    }
  }
  static json value(const std::optional<T>& v) { return v ? Codec<T>::value(*v) : json(nullptr); }
};

template <class T>
struct Codec<std::vector<T>> {
  static constexpr std::string_view expecting = "a sequence";
  static Status sax_scalar(std::vector<T>&, Scalar& v, SaxReader&, const ReadOptions&) {
    return invalid_type(describe(v), expecting);
  }
  static Status sax_open(std::vector<T>& out, bool object, SaxReader& r, const ReadOptions& o) {
    if (object) return invalid_type("map", expecting);
    // Success here means only that the list has begun. The elements arrive later through the
    // frame, which holds a pointer to `out`, so `out` must stay where it is until the list closes.
    r.push(std::make_unique<ListFrame<T>>(&out, o));
    return {};
  }
  template <class V>
  static Status read(std::vector<T>& out, const V& v, const ReadOptions& o) {
    if (kind_of(v) != Kind::Array) return invalid_type(describe(v), expecting);
    const auto& elements = elements_of(v);
    out.reserve(elements.size());
    for (const auto& element : elements) {
      // The element is added first and then read in place, so a failed one stays at the end of
      // `out`. The reported index is right only if `out` began empty: a failure in the third
      // element then gives size 3 and index 2.
      if (Status s = Codec<T>::read(out.emplace_back(), element, o); !s) {
        return at_index(std::move(s), out.size() - 1);
      }
    }
    return {};
  }
  template <bool P>
  static void write(const std::vector<T>& v, Out<P>& out) {
    // Handled apart because the general path would put a line break between the brackets in the
    // pretty form.
    if (v.empty()) {
      out.s.append("[]");
      return;
    }
    out.s.push_back('[');
    // The depth rises before the first element's line and falls before the closing bracket's, so
    // elements sit one level in and the bracket lines up with the line that opened the list. In
    // the pretty form at depth 0, 1 and 2 take a line each, indented by two spaces, and the
    // bracket has no indent.
    ++out.depth;
    bool first = true;
    for (const T& element : v) {
      if (!first) out.s.push_back(',');
      first = false;
      out.line();
      Codec<T>::write(element, out);
    }
    --out.depth;
    out.line();
    out.s.push_back(']');
  }
  static json value(const std::vector<T>& v) {
    json array = json::array();
    // The JSON class has no reserve of its own, so the underlying array is reached to avoid
    // regrowing it.
    array.get_ref<json::array_t&>().reserve(v.size());
    for (const T& element : v) array.push_back(Codec<T>::value(element));
    return array;
  }
};

template <class T>
struct Codec<std::map<std::string, T>> {
  static constexpr std::string_view expecting = "a map";
  static Status sax_scalar(std::map<std::string, T>&, Scalar& v, SaxReader&, const ReadOptions&) {
    return invalid_type(describe(v), expecting);
  }
  static Status sax_open(std::map<std::string, T>& out, bool object, SaxReader& r,
                         const ReadOptions& o) {
    // Keys are free text here, so unlike a record a map has no array form.
    if (!object) return invalid_type("sequence", expecting);
    r.push(std::make_unique<MapFrame<T>>(&out, o));
    return {};
  }
  template <class V>
  static Status read(std::map<std::string, T>& out, const V& v, const ReadOptions& o) {
    if (kind_of(v) != Kind::Object) return invalid_type(describe(v), expecting);
    for (const auto& member : members_of(v)) {
      // Read into a temporary, so a member that fails leaves no entry behind; earlier members
      // remain in `out`. Should a key come twice, the later value replaces the earlier one.
      T value{};
      if (Status s = Codec<T>::read(value, deref(member.second), o); !s)
        return at(std::move(s), member.first);
      out[member.first] = std::move(value);
    }
    return {};
  }
  template <bool P>
  static void write(const std::map<std::string, T>& v, Out<P>& out) {
    if (v.empty()) {
      out.s.append("{}");
      return;
    }
    out.s.push_back('{');
    ++out.depth;
    bool first = true;
    // std::map iterates in key order, so equal maps give identical text however they were filled.
    for (const auto& [key, value] : v) {
      if (!first) out.s.push_back(',');
      first = false;
      out.line();
      append_json_string(out.s, key);
      out.s.push_back(':');
      if constexpr (P) out.s.push_back(' ');
      Codec<T>::write(value, out);
    }
    --out.depth;
    out.line();
    out.s.push_back('}');
  }
  static json value(const std::map<std::string, T>& v) {
    json object = json::object();
    for (const auto& [key, value] : v) object[key] = Codec<T>::value(value);
    return object;
  }
};

// Records can be read from an object, by field name, or from an array, by position, but are always
// written as objects.
template <class R>
struct Codec<R, std::enable_if_t<HasSchema<R>>> {
  static Status sax_scalar(R&, Scalar& v, SaxReader&, const ReadOptions&) {
    return invalid_type(describe(v), Schema<R>::name);
  }
  static Status sax_open(R& out, bool object, SaxReader& r, const ReadOptions& o) {
    if (object) {
      r.push(std::make_unique<ObjectFrame<R>>(&out, o));
    } else {
      r.push(std::make_unique<ArrayFrame<R>>(&out, o));
    }
    return {};
  }
  template <class V>
  static Status read(R& out, const V& v, const ReadOptions& o) {
    switch (kind_of(v)) {
      case Kind::Object:
        return read_members(out, members_of(v), o);
      case Kind::Array:
        // Fields start at element 0, since a plain record has no tag in front of them.
        return read_elements(out, elements_of(v), 0, o);
      default:
        return invalid_type(describe(v), Schema<R>::name);
    }
  }
  template <bool P>
  static void write(const R& v, Out<P>& out) {
    open_object(out);
    // True says that no member has been written yet, so the first field gets no leading comma.
    write_fields(v, out, true);
    close_object(out);
  }
  static json value(const R& v) {
    json object = json::object();
    value_fields(v, object);
    return object;
  }
};

// Reads and writes a value that is one of several record types, told apart by a tag: a member
// anywhere in the object form, the first element in the array form. The tag is resolved to a
// variant index before any of the variant's fields are read.
template <class U>
struct UnionCodec {
  using S = UnionSchema<U>;

  template <class V>
  static Status read(U& out, const V& v, const ReadOptions& o) {
    switch (kind_of(v)) {
      case Kind::Object: {
        const auto& members = members_of(v);
        // The expression inside decltype is never evaluated, so an empty object does no harm here
        // and is refused below for its missing tag.
        const std::remove_cvref_t<decltype(deref(members.begin()->second))>* tag = nullptr;
        for (const auto& member : members) {
          // The search goes on after the tag is found, so that a second one is refused even when
          // both have the same value.
          if (member.first != S::tag) continue;
          if (tag) return duplicate_field(S::tag);
          tag = &deref(member.second);
        }
        if (!tag) return missing_field(S::tag);
        Result<std::size_t> index = union_tag<U>(*tag, o);
        if (!index) return fail(index.error());
        return dispatch(
            *index, [&]<std::size_t I>() { return read_variant_members<U, I>(out, members, o); });
      }
      case Kind::Array: {
        const auto& elements = elements_of(v);
        // Must come before elements[0] is touched; an empty array counts as lacking its tag.
        if (elements.empty()) return missing_field(S::tag);
        Result<std::size_t> index = union_tag<U>(elements[0], o);
        if (!index) return fail(index.error());
        return dispatch(
            *index, [&]<std::size_t I>() { return read_variant_elements<U, I>(out, elements, o); });
      }
      default:
        return invalid_type(describe(v), S::name);
    }
  }

  // Turns an index known at run time into a template argument, which the variant readers need. The
  // index must be below the variant count: otherwise `f` is not called and the default Status, a
  // success, comes back.
  template <class F>
  static Status dispatch(std::size_t index, F&& f) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      Status result;
      (void)((index == I ? (result = f.template operator()<I>(), true) : false) || ...);
      return result;
    }
    (std::make_index_sequence<variant_count<U>>{});
  }

  template <bool P>
  static void write(const U& v, Out<P>& out) {
    open_object(out);
    // The tag goes first, which is why the fields after it are written with false: even the first
    // of them needs a comma.
    out.key(S::tag, true);
    // The names must stand in the same order as the variant's alternatives, since the index
    // selects both.
    append_json_string(out.s, S::names[v.index()]);
    std::visit([&](const auto& variant) { write_fields(variant, out, false); }, v);
    close_object(out);
  }
  static json value(const U& v) {
    json object = json::object();
    object[std::string(S::tag)] = std::string(S::names[v.index()]);
    std::visit([&](const auto& variant) { value_fields(variant, object); }, v);
    return object;
  }
};

// Chosen for types whose UnionSchema has a tag. Whole-value reading and both kinds of writing are
// inherited; only the two streaming entry points are added.
template <class U>
    struct Codec < U,
    std::enable_if_t < requires {
  UnionSchema<U>::tag;
} >> : UnionCodec<U>{static Status sax_scalar(U&, Scalar& v, SaxReader&, const ReadOptions&){
           return invalid_type(describe(v), UnionSchema<U>::name);
}  // namespace vellarin::record_codec
static Status sax_open(U& out, bool object, SaxReader& r, const ReadOptions& o) {
  // The tag may follow other members, so the type to fill is unknown at the opening bracket. The
  // content is therefore buffered, with `object` recording which bracket opened it, instead of
  // being streamed into fields.
  r.push(std::make_unique<BufferedFrame<U>>(&out, object, o));
  return {};
}
}
;

}  // namespace vellarin::record_codec
