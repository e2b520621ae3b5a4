// Record descriptions: a Schema<R> names a record and lists its fields in
// declaration order, each with its key and whether it is required; a
// UnionSchema<U> names a tagged union, its tag key and its variants. The
// readers and the writers are driven by these descriptions alone.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace vellarin::record_codec {

// How one C++ type is read and written; the specialisations are in codecs.h.
template <class T, class Enable = void>
struct Codec;

// ---------------------------------------------------------------------------
// Records: a Schema<R> lists the fields in declaration order.

template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  bool required;
};

template <class R>
struct Schema;  // name, fields

#define VELLARIN_FIELD(R, name, required) \
  ::vellarin::record_codec::Field<R, decltype(R::name)> { #name, &R::name, required }

template <class R>
concept HasSchema = requires {
  Schema<R>::fields;
};

template <class R>
inline constexpr std::size_t field_count =
    std::tuple_size_v<std::remove_cvref_t<decltype(Schema<R>::fields)>>;

template <class R>
inline constexpr auto field_keys = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<std::string_view, sizeof...(I)>{std::get<I>(Schema<R>::fields).key...};
}
(std::make_index_sequence<field_count<R>>{});

template <class R>
inline constexpr auto field_required = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<bool, sizeof...(I)>{std::get<I>(Schema<R>::fields).required...};
}
(std::make_index_sequence<field_count<R>>{});

template <class R, std::size_t I>
using field_type =
    std::remove_cvref_t<decltype(std::declval<R&>().*(std::get<I>(Schema<R>::fields).member))>;

// ---------------------------------------------------------------------------
// Tagged unions: a tag key with the variant's name, beside the variant's
// fields. The whole object is buffered first, since the tag may come last.

template <class U>
struct UnionSchema;  // name, tag, names, always_numeric

template <class U>
inline constexpr std::size_t variant_count = std::variant_size_v<U>;

}  // namespace vellarin::record_codec
