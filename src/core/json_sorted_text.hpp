// A record's JSON text with the keys of every object in ascending byte order: the very text of
// sorted_keys(codec::write(v)).dump(), written straight from the record, without building the
// tree and its sorted copy. The outbox payloads of bulk writers are written this way.
//
//   const std::string datos = codec::to_sorted_text(cuota, {{"eliminado", false}, {"eliminado_at", nullptr}});
//
// Only the files that write such payloads include this header.
#pragma once

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json_codec.hpp"
#include "core/json_tree.hpp"

namespace marvolt::codec {

// A member written beside the record's own, as `payload[key] = value` on its tree would put it:
// in place of the record's member of the same key, if there is one. `left_out` leaves that
// member out instead, as `payload.erase(key)` would, without writing its value first.
struct ExtraMember {
  std::string_view key;
  json value;

  static ExtraMember left_out(std::string_view key) { return {key, json(json::value_t::discarded)}; }
};

namespace sorted_detail {

template <class M>
void write_value(TextWriter& w, const M& v);

// A record's members flattened (an inline member's fields in its place), each with the function
// that writes it: nothing for an empty optional left out, otherwise its key and value, after a
// comma unless it is the first.
template <class T>
struct Members {
  using Writer = void (*)(TextWriter&, const T&, bool& first);
  struct Entry {
    std::string_view key;
    Writer write;
  };
  static constexpr size_t kCount = std::tuple_size_v<std::decay_t<decltype(Record<T>::fields)>>;
  static constexpr size_t kWidth = detail::record_width<T>();
  using Entries = std::array<Entry, kWidth>;

  static const Entries& flat() {
    static const Entries entries = [] {
      Entries out{};
      size_t at = 0;
      [&]<size_t... I>(std::index_sequence<I...>) { (add<I>(out, at), ...); }(std::make_index_sequence<kCount>{});
      return out;
    }();
    return entries;
  }

  static const Entries& sorted() {
    static const Entries entries = [] {
      Entries out = flat();
      std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
      return out;
    }();
    return entries;
  }

 private:
  template <size_t I>
  static constexpr const auto& field_at() {
    return std::get<I>(Record<T>::fields);
  }

  template <size_t I>
  static void add(Entries& out, size_t& at) {
    using F = std::decay_t<decltype(field_at<I>())>;
    if constexpr (is_inline<F>::value) {
      using M = typename is_inline<F>::member_type;
      [&]<size_t... J>(std::index_sequence<J...>) {
        ((out[at++] = Entry{Members<M>::flat()[J].key, &write_inline<I, J>}), ...);
      }(std::make_index_sequence<Members<M>::kWidth>{});
    } else {
      out[at++] = Entry{field_at<I>().key, &write_field<I>};
    }
  }

  template <class F>
  struct is_inline : std::false_type {};
  template <class M>
  struct is_inline<InlineField<T, M>> : std::true_type {
    using member_type = M;
  };

  template <size_t I>
  static void write_field(TextWriter& w, const T& value, bool& first) {
    const auto& f = field_at<I>();
    if (detail::open_text_member(w, f, value, first)) write_value(w, value.*(f.member));
  }

  template <size_t I, size_t J>
  static void write_inline(TextWriter& w, const T& value, bool& first) {
    using M = typename is_inline<std::decay_t<decltype(field_at<I>())>>::member_type;
    Members<M>::flat()[J].write(w, value.*(field_at<I>().member), first);
  }
};

template <class T>
void write_record(TextWriter& w, const T& v, std::initializer_list<ExtraMember> extra) {
  const auto& members = Members<T>::sorted();
  std::vector<const ExtraMember*> extras;
  extras.reserve(extra.size());
  for (const ExtraMember& e : extra) extras.push_back(&e);
  std::stable_sort(extras.begin(), extras.end(), [](const auto* a, const auto* b) { return a->key < b->key; });
  w.put('{');
  bool first = true;
  auto next_extra = extras.begin();
  const auto write_extra = [&] {
    if ((*next_extra)->value.is_discarded()) {
      ++next_extra;
      return;
    }
    if (!first) w.put(',');
    first = false;
    w.key((*next_extra)->key);
    w.value(sorted_keys((*next_extra)->value));
    ++next_extra;
  };
  for (const auto& m : members) {
    while (next_extra != extras.end() && (*next_extra)->key < m.key) write_extra();
    if (next_extra != extras.end() && (*next_extra)->key == m.key) {
      write_extra();
      continue;
    }
    m.write(w, v, first);
  }
  while (next_extra != extras.end()) write_extra();
  w.put('}');
}

template <class M>
void write_value(TextWriter& w, const M& v) {
  if constexpr (is_record<M>::value) {
    write_record(w, v, {});
  } else if constexpr (is_optional<M>::value) {
    if (v) write_value(w, *v);
    else w.null();
  } else if constexpr (std::is_arithmetic_v<M> || std::is_enum_v<M> || std::is_same_v<M, std::string>) {
    codec::write_text(w, v);
  } else {
    // Lists, maps and trees keep no key order of their own: written through their sorted tree.
    w.value(sorted_keys(codec::write(v)));
  }
}

}  // namespace sorted_detail

// Throws json::type_error where the tree's dump does (a text that is not UTF-8).
template <class T>
std::string to_sorted_text(const T& v, std::initializer_list<ExtraMember> extra = {}) {
  static_assert(is_record<T>::value, "to_sorted_text writes records");
  std::string out;
  TextWriter w(out);
  sorted_detail::write_record(w, v, extra);
  return out;
}

}  // namespace marvolt::codec
