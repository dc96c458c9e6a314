// A reply whose members are not looked at: any JSON object is accepted (a blank body reads as
// {}), and with `EmptyArrayToo` an empty array as well; a string, number, boolean or null is
// refused.
#pragma once

#include <string>

#include "core/json_codec.hpp"

namespace marvolt::session {

template <bool EmptyArrayToo>
struct IgnoredReply {};

using AnyObjectReply = IgnoredReply<false>;
using EmptyResponse = IgnoredReply<true>;

}  // namespace marvolt::session

template <bool EmptyArrayToo>
struct marvolt::codec::Codec<marvolt::session::IgnoredReply<EmptyArrayToo>> {
  static ReadResult<marvolt::session::IgnoredReply<EmptyArrayToo>> read(const json& v) {
    if (v.is_object() || (EmptyArrayToo && v.is_array() && v.empty()))
      return marvolt::session::IgnoredReply<EmptyArrayToo>{};
    return std::unexpected(std::string("invalid type: expected struct EmptyResponse"));
  }
  static json write(const marvolt::session::IgnoredReply<EmptyArrayToo>&) { return json::object(); }
};
