#pragma once
// Records as CBOR arrays: element k is the field with index k. A message type
// lists its fields once, in ascending index order, and gets both directions:
//
//   constexpr auto fields = std::tuple{field<0, &Vm::id>("Vm::id"), field<5, &Vm::ipv4>(), ...};
//   decode_record<Vm>(reader, fields);  encode_record(writer, vm, fields);
//
// A field whose member is std::optional is optional (null or missing means
// absent); any other field is required and needs its label. Elements at
// indices the record does not know are skipped whole.
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "rpc_wire/cbor/reader.hpp"
#include "rpc_wire/cbor/uuid.hpp"
#include "rpc_wire/cbor/writer.hpp"
#include "vessa/uuid.hpp"

namespace rpc_wire::cbor {

// A type with its own array layout. It may also offer
// `static Result<void> decode_into(Reader&, T&)`, decoding into a
// default-constructed value in place (used for list elements and nested
// records).
template <class T>
concept RecordType = requires(Reader& r, Writer& w, const T& t) {
  { T::decode(r) } -> std::same_as<Result<T>>;
  t.encode(w);
};

// An enumeration written as its code; its namespace declares
// `constexpr std::uint64_t cbor_enum_size(E)` (codes are 0 .. size-1).
template <class E>
concept CodedEnum = std::is_enum_v<E> && requires(E e) {
  { cbor_enum_size(e) } -> std::convertible_to<std::uint64_t>;
};

template <class T>
struct Codec;

template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>)
struct Codec<T> {
  static Result<void> read(Reader& r, T& out) {
    auto v = r.uint<T>();
    if (!v) return std::unexpected(v.error());
    out = *v;
    return {};
  }
  static void write(Writer& w, T v) { w.uint(v); }
};

template <std::signed_integral T>
struct Codec<T> {
  static Result<void> read(Reader& r, T& out) {
    auto v = r.integer<T>();
    if (!v) return std::unexpected(v.error());
    out = *v;
    return {};
  }
  static void write(Writer& w, T v) { w.integer(v); }
};

template <>
struct Codec<bool> {
  static Result<void> read(Reader& r, bool& out) {
    auto v = r.boolean();
    if (!v) return std::unexpected(v.error());
    out = *v;
    return {};
  }
  static void write(Writer& w, bool v) { w.boolean(v); }
};

template <>
struct Codec<std::string> {
  static Result<void> read(Reader& r, std::string& out) {
    auto v = r.text();
    if (!v) return std::unexpected(v.error());
    out.assign(v->data(), v->size());
    return {};
  }
  static void write(Writer& w, const std::string& v) { w.text(v); }
};

template <>
struct Codec<vessa_base::Uuid> {
  static Result<void> read(Reader& r, vessa_base::Uuid& out) {
    auto v = uuid::decode(r);
    if (!v) return std::unexpected(v.error());
    out = *v;
    return {};
  }
  static void write(Writer& w, const vessa_base::Uuid& v) { uuid::encode(w, v); }
};

template <CodedEnum E>
struct Codec<E> {
  static Result<void> read(Reader& r, E& out) {
    auto v = r.enum_code(static_cast<std::uint64_t>(cbor_enum_size(E{})));
    if (!v) return std::unexpected(v.error());
    out = static_cast<E>(*v);
    return {};
  }
  static void write(Writer& w, E v) { w.uint(static_cast<std::uint64_t>(v)); }
};

template <RecordType T>
struct Codec<T> {
  static Result<void> read(Reader& r, T& out) {
    // Records that can decode in place spare a move of every field.
    if constexpr (requires { { T::decode_into(r, out) } -> std::same_as<Result<void>>; }) {
      return T::decode_into(r, out);
    } else {
      auto v = T::decode(r);
      if (!v) return std::unexpected(std::move(v).error());
      out = std::move(*v);
      return {};
    }
  }
  static void write(Writer& w, const T& v) { v.encode(w); }
};

template <class T>
struct Codec<std::vector<T>> {
  static Result<void> read(Reader& r, std::vector<T>& out) {
    auto cur = r.array();
    if (!cur) return std::unexpected(cur.error());
    for (;;) {
      auto more = cur->next(r);
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
      // Grows with what has been read, never with the announced count; the
      // steep growth keeps moves of large records rare.
      if (out.size() == out.capacity()) out.reserve(out.size() < 4 ? 4 : out.size() * 4);
      auto st = Codec<T>::read(r, out.emplace_back());
      if (!st) return unwind(r, *cur, std::move(st).error());
    }
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.array(v.size());
    for (const auto& e : v) Codec<T>::write(w, e);
  }

  // An unknown code deep inside may still make an enclosing optional field
  // absent, so the rest of this item is consumed before reporting it.
  static Result<void> unwind(Reader& r, ArrayCursor& cur, DecodeError e) {
    if (e.kind == DecodeErrorKind::UnknownVariant) {
      if (auto s = cur.skip_rest(r); !s) return s;
    }
    return std::unexpected(e);
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static Result<void> read(Reader& r, std::optional<T>& out) {
    if (r.null()) {
      out.reset();
      return {};
    }
    auto st = Codec<T>::read(r, out.emplace());
    if (!st) {
      out.reset();
      if (st.error().kind == DecodeErrorKind::UnknownVariant) return {};
      return st;
    }
    return {};
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) Codec<T>::write(w, *v);
    else w.null();
  }
};

template <class M>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
  using record = C;
  using type = T;
};

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

template <std::uint32_t Index, auto Member>
struct Field {
  using value_type = typename MemberOf<decltype(Member)>::type;
  static constexpr std::uint32_t index = Index;
  static constexpr auto member = Member;
  static constexpr bool required = !is_optional_v<value_type>;
  std::string_view label;
};

template <std::uint32_t Index, auto Member>
constexpr Field<Index, Member> field(std::string_view label = {}) {
  return Field<Index, Member>{label};
}

// Missing required field `label` (index `index`) of the record at `record_start`.
inline DecodeError missing_field(std::uint64_t index, std::string_view label, std::size_t record_start) {
  return {DecodeErrorKind::MissingField, record_start, index, label};
}

template <class... F>
constexpr bool ascending_indices() {
  std::uint32_t idx[] = {0, F::index...};
  for (std::size_t i = 2; i <= sizeof...(F); ++i)
    if (idx[i] <= idx[i - 1]) return false;
  return true;
}

// Reads the fields in index order, skipping the elements at indices the
// record does not know, so that no per-element dispatch is needed.
template <class Rec, class... F>
Result<void> decode_record_into(Reader& r, Rec& rec, const std::tuple<F...>& fields) {
  static_assert(ascending_indices<F...>(), "fields must be listed in ascending index order");
  auto cur = r.array();
  if (!cur) return std::unexpected(cur.error());
  std::uint64_t count = 0;  // elements consumed
  bool ended = false;
  std::optional<DecodeError> failure;
  auto next = [&]() -> bool {
    auto more = cur->next(r);
    if (!more) {
      failure = more.error();
      return false;
    }
    if (!*more) {
      ended = true;
      return false;
    }
    return true;
  };
  auto step = [&](const auto& f) -> bool {
    for (; count < f.index; ++count) {
      if (!next()) return false;
      if (auto s = r.skip(); !s) {
        failure = s.error();
        return false;
      }
    }
    if (!next()) return false;
    using V = typename std::remove_cvref_t<decltype(f)>::value_type;
    if (auto s = Codec<V>::read(r, rec.*(f.member)); !s) {
      failure = s.error();
      return false;
    }
    ++count;
    return true;
  };
  std::apply([&](const auto&... f) { static_cast<void>((step(f) && ...)); }, fields);
  if (!failure && !ended) {
    // Fields of a newer server at indices we do not know.
    for (; next(); ++count) {
      if (auto s = r.skip(); !s) {
        failure = s.error();
        break;
      }
    }
  }
  if (failure) {
    // An unknown code deep inside may still make an enclosing optional field
    // absent, so the rest of this record is consumed before reporting it.
    if (failure->kind == DecodeErrorKind::UnknownVariant && !ended) {
      if (auto s = cur->skip_rest(r); !s) return s;
    }
    return std::unexpected(*failure);
  }
  std::optional<DecodeError> missing;
  std::apply(
      [&](const auto&... f) {
        ((!missing && f.required && f.index >= count ? (missing = missing_field(f.index, f.label, cur->start()), 0) : 0),
         ...);
      },
      fields);
  if (missing) return std::unexpected(*missing);
  return {};
}

template <class Rec, class... F>
Result<Rec> decode_record(Reader& r, const std::tuple<F...>& fields) {
  Rec rec{};
  if (auto s = decode_record_into(r, rec, fields); !s) return std::unexpected(s.error());
  return rec;
}

template <class T>
constexpr bool present(const T&) {
  return true;
}
template <class T>
constexpr bool present(const std::optional<T>& v) {
  return v.has_value();
}

// Writes the shortest array that holds every present field: absent optional
// fields after the last present one are left out, earlier gaps are null.
template <class Rec, class... F>
void encode_record(Writer& w, const Rec& rec, const std::tuple<F...>& fields) {
  static_assert(ascending_indices<F...>(), "fields must be listed in ascending index order");
  std::uint64_t length = 0;
  std::apply(
      [&](const auto&... f) {
        ((length = (f.required || present(rec.*(f.member))) ? std::uint64_t{f.index} + 1 : length), ...);
      },
      fields);
  w.array(length);
  std::uint64_t next = 0;
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              if (f.index >= length) return;
              for (; next < f.index; ++next) w.null();
              Codec<typename std::remove_cvref_t<decltype(f)>::value_type>::write(w, rec.*(f.member));
              next = f.index + 1;
            }(),
            ...);
      },
      fields);
}

}  // namespace rpc_wire::cbor
