// The strict reader of the catalogue document, driven by the field tables of payload.hpp.
//
// A record reads from an object or from an array of its fields in declared order. In an object
// a key given twice keeps its last value, unknown keys are skipped, and the keys are read in
// ascending byte order, so of two faulty fields the smaller key is reported; absent fields are
// settled afterwards in declared order ("missing field `x`"). An array that ends early lets the
// defaulted fields take their defaults, and the first other field left off is reported by its
// position ("invalid length 15, expected struct PayloadDanza with 21 elements"); one that is too
// long fails with "expected fewer elements in array". Scalars never convert between JSON kinds.
#pragma once

#include <algorithm>
#include <array>
#include <bitset>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog_sync/apply_error.hpp"
#include "catalog_sync/payload.hpp"
#include "core/json_codec.hpp"

namespace marvolt::catalog_sync {

// The highest document version this client reads.
inline constexpr int64_t kMaxPayloadVersion = 2;
// Arrays and objects may nest this deep, the root counting as the first level.
inline constexpr size_t kMaxPayloadDepth = 127;

// The document text as it came in `payloadJson`. No side effects.
ApplyResult<CatalogPayload> parse_catalog_payload(std::string_view text);

namespace reader {

using codec::ReadResult;

template <class T>
ReadResult<T> read_value(const json& v);

template <class M>
struct is_vector : std::false_type {};
template <class E>
struct is_vector<std::vector<E>> : std::true_type {};
template <class M>
struct is_string_map : std::false_type {};
template <class E>
struct is_string_map<std::map<std::string, E>> : std::true_type {};

using Member = std::pair<const std::string, json>;

// The members of an object in ascending key order, one per key: the last value of a key
// given twice.
inline std::vector<const Member*> members_in_key_order(const json& object) {
  const auto& members = static_cast<const json::object_t::Container&>(object.get_ref<const json::object_t&>());
  std::vector<const Member*> order;
  order.reserve(members.size());
  for (const auto& m : members) order.push_back(&m);
  std::stable_sort(order.begin(), order.end(), [](const Member* a, const Member* b) { return a->first < b->first; });
  // Of equal keys the last one in text order stays.
  std::vector<const Member*> kept;
  kept.reserve(order.size());
  for (size_t i = 0; i < order.size(); ++i)
    if (i + 1 == order.size() || order[i + 1]->first != order[i]->first) kept.push_back(order[i]);
  return kept;
}

template <class T>
struct RecordReader {
  using Fields = std::decay_t<decltype(codec::Record<T>::fields)>;
  static constexpr size_t kCount = std::tuple_size_v<Fields>;

  static std::string struct_text() { return fmt::format("struct {}", codec::Record<T>::name); }

  template <size_t I>
  static bool read_field(const json& v, T& out, std::string& error) {
    const auto& f = std::get<I>(codec::Record<T>::fields);
    using M = std::decay_t<decltype(out.*(f.member))>;
    auto r = read_value<M>(v);
    if (!r) {
      error = std::move(r).error();
      return false;
    }
    out.*(f.member) = std::move(*r);
    return true;
  }

  template <size_t... I>
  static bool read_by_index(size_t index, const json& v, T& out, std::string& error, std::index_sequence<I...>) {
    bool ok = true;
    (void)((index == I ? (ok = read_field<I>(v, out, error), true) : false) || ...);
    return ok;
  }

  template <size_t... I>
  static size_t index_of(std::string_view key, std::index_sequence<I...>) {
    size_t found = kCount;
    (void)((std::get<I>(codec::Record<T>::fields).key == key ? (found = I, true) : false) || ...);
    return found;
  }

  // The first absent field that has neither a default nor room for none.
  template <size_t... I>
  static std::string first_missing(const std::bitset<kCount>& given, std::index_sequence<I...>) {
    std::string error;
    (([&] {
       const auto& f = std::get<I>(codec::Record<T>::fields);
       using M = std::decay_t<decltype(std::declval<T&>().*(f.member))>;
       if (given[I] || (f.flags & codec::kDefault) || codec::is_optional<M>::value) return true;
       error = fmt::format("missing field `{}`", f.key);
       return false;
     }()) &&
     ...);
    return error;
  }

  // The position of the first field an array of `size` elements lacks that needs a value.
  template <size_t... I>
  static size_t first_required_after(size_t size, std::index_sequence<I...>) {
    size_t at = kCount;
    (void)((I >= size && !(std::get<I>(codec::Record<T>::fields).flags & codec::kDefault) ? (at = I, true) : false) || ...);
    return at;
  }

  static ReadResult<T> read(const json& v) {
    constexpr auto seq = std::make_index_sequence<kCount>{};
    T out{};
    std::string error;
    if (v.is_object()) {
      std::bitset<kCount> given;
      for (const Member* m : members_in_key_order(v)) {
        const size_t i = index_of(m->first, seq);
        if (i == kCount) continue;
        if (!read_by_index(i, m->second, out, error, seq)) return codec::mismatch(std::move(error));
        given.set(i);
      }
      error = first_missing(given, seq);
      if (!error.empty()) return codec::mismatch(std::move(error));
      return out;
    }
    if (v.is_array()) {
      const size_t n = std::min(v.size(), kCount);
      for (size_t i = 0; i < n; ++i)
        if (!read_by_index(i, v[i], out, error, seq)) return codec::mismatch(std::move(error));
      if (v.size() > kCount)
        return codec::mismatch(fmt::format("invalid length {}, expected fewer elements in array", v.size()));
      if (const size_t at = first_required_after(v.size(), seq); at < kCount)
        return codec::mismatch(
            fmt::format("invalid length {}, expected {} with {} elements", at, struct_text(), kCount));
      return out;
    }
    return codec::mismatch(codec::invalid_type(v, struct_text()));
  }
};

template <class T>
ReadResult<T> read_value(const json& v) {
  if constexpr (codec::is_record<T>::value) {
    return RecordReader<T>::read(v);
  } else if constexpr (codec::is_optional<T>::value) {
    if (v.is_null()) return T{};
    return T(MV_TRY(read_value<typename T::value_type>(v)));
  } else if constexpr (is_vector<T>::value) {
    if (!v.is_array()) return codec::mismatch(codec::invalid_type(v, "a sequence"));
    T out;
    out.reserve(v.size());
    for (const auto& e : v) out.push_back(MV_TRY(read_value<typename T::value_type>(e)));
    return out;
  } else if constexpr (is_string_map<T>::value) {
    if (!v.is_object()) return codec::mismatch(codec::invalid_type(v, "a map"));
    T out;
    for (const Member* m : members_in_key_order(v))
      out.emplace(m->first, MV_TRY(read_value<typename T::mapped_type>(m->second)));
    return out;
  } else {
    return codec::Codec<T>::read(v);
  }
}

}  // namespace reader

// One record, or a list of them, from a parsed tree (the document's own pieces).
template <class T>
codec::ReadResult<T> read_catalog_value(const json& v) {
  return reader::read_value<T>(v);
}

}  // namespace marvolt::catalog_sync
