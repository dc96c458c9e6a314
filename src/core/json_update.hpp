// Additions to the record codec for the records sent to a server:
//
// - `Clearable<T>`, the member of an update record with three states kept apart: absent (left
//   out of the body: the receiver keeps its value), null (sent as null: it clears the value)
//   and a value. A record reads a missing member as absent; an array form that may stop early
//   marks its trailing members kDefault.
// - `write_body`: a record as a request body sends it: optional members that are none and
//   absent clearable members left out, at every level (the caller sorts the keys).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/json_codec.hpp"

namespace marvolt::codec {

template <class T>
struct Clearable {
  enum class State : uint8_t { Absent, Null, Value };
  State state = State::Absent;
  T value{};

  static Clearable null() { return {State::Null, T{}}; }
  static Clearable of(T v) { return {State::Value, std::move(v)}; }
  bool given() const { return state != State::Absent; }
  explicit operator bool() const { return given(); }
  bool operator==(const Clearable&) const = default;
};

// A record reads a missing clearable member as absent, as it reads a missing optional as none.
template <class M>
struct is_optional<Clearable<M>> : std::true_type {};

template <class M>
struct is_clearable : std::false_type {};
template <class M>
struct is_clearable<Clearable<M>> : std::true_type {};

template <class T>
struct Codec<Clearable<T>> {
  static ReadResult<Clearable<T>> read(const json& v) {
    if (v.is_null()) return Clearable<T>::null();
    auto inner = Codec<T>::read(v);
    if (!inner) return mismatch(std::move(inner).error());
    return Clearable<T>::of(std::move(*inner));
  }
  static json write(const Clearable<T>& v) {
    if (v.state != Clearable<T>::State::Value) return nullptr;
    return Codec<T>::write(v.value);
  }
};

template <class T>
json write_body(const T& value);

template <class T>
struct BodyWriter {
  static json write(const T& v) { return Codec<T>::write(v); }
};

template <class T>
struct BodyWriter<std::optional<T>> {
  static json write(const std::optional<T>& v) { return v ? write_body(*v) : json(nullptr); }
};

template <class T>
struct BodyWriter<Clearable<T>> {
  static json write(const Clearable<T>& v) {
    return v.state == Clearable<T>::State::Value ? write_body(v.value) : json(nullptr);
  }
};

template <class T>
struct BodyWriter<std::vector<T>> {
  static json write(const std::vector<T>& v) {
    json out = json::array();
    for (const auto& e : v) out.push_back(write_body(e));
    return out;
  }
};

template <class T>
  requires is_record<T>::value
struct BodyWriter<T> {
  static json write(const T& value) {
    json out = json::object();
    std::apply(
        [&](const auto&... f) {
          (([&] {
             const auto& member = value.*(f.member);
             using M = std::decay_t<decltype(member)>;
             if constexpr (is_clearable<M>::value) {
               if (!member.given()) return;
             } else if constexpr (is_optional<M>::value) {
               if (!member) return;
             }
             out[std::string(f.key)] = write_body(member);
           }()),
           ...);
        },
        Record<T>::fields);
    return out;
  }
};

template <class T>
json write_body(const T& value) {
  return BodyWriter<T>::write(value);
}

}  // namespace marvolt::codec
