// Writing records as JSON text, compact or with two-space indentation, and
// as parsed values: the fields of a record in declaration order. Writing
// never fails. Use through records/codec.h, which brings each type's codec.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "nlohmann/json.hpp"
#include "records/codec/schema.h"

namespace vellarin::record_codec {

using json = nlohmann::json;

template <bool Pretty>
struct Out {
  std::string& s;
  int depth;

  void line() {
    if constexpr (Pretty) {
      s.push_back('\n');
      s.append(static_cast<std::size_t>(depth) * 2, ' ');
    }
  }
  void key(std::string_view name, bool first) {
    if (!first) s.push_back(',');
    line();
    s.push_back('"');
    s.append(name);  // field names need no escapes
    s.push_back('"');
    s.push_back(':');
    if constexpr (Pretty) s.push_back(' ');
  }
};

template <class R, bool P>
void write_fields(const R& rec, Out<P>& out, bool first) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((out.key(std::get<I>(Schema<R>::fields).key, first && I == 0),
      Codec<field_type<R, I>>::write(rec.*(std::get<I>(Schema<R>::fields).member), out)),
     ...);
  }
  (std::make_index_sequence<field_count<R>>{});
}

template <class R>
void value_fields(const R& rec, json& object) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((object[std::string(std::get<I>(Schema<R>::fields).key)] =
          Codec<field_type<R, I>>::value(rec.*(std::get<I>(Schema<R>::fields).member))),
     ...);
  }
  (std::make_index_sequence<field_count<R>>{});
}

template <bool P>
void open_object(Out<P>& out) {
  out.s.push_back('{');
  ++out.depth;
}
template <bool P>
void close_object(Out<P>& out) {
  --out.depth;
  out.line();
  out.s.push_back('}');
}

// The object form of T, with two-space indentation or without white space.
template <class T>
std::string write_document(const T& record, bool pretty) {
  std::string text;
  if (pretty) {
    Out<true> out{text, 0};
    Codec<T>::write(record, out);
  } else {
    Out<false> out{text, 0};
    Codec<T>::write(record, out);
  }
  return text;
}

}  // namespace vellarin::record_codec
