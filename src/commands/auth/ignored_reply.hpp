// A reply whose members are not looked at: any JSON object is accepted (a blank body reads as
// {}), and with `EmptyArrayToo` an empty array as well; a string, number, boolean or null is
// refused.
#pragma once

#include <string>

#include "core/json_codec.hpp"

namespace marvolt::commands::auth {

template <bool EmptyArrayToo>
struct IgnoredReply {};

using AnyObjectReply = IgnoredReply<false>;
using EmptyResponse = IgnoredReply<true>;

}  // namespace marvolt::commands::auth

template <bool EmptyArrayToo>
struct marvolt::codec::Codec<marvolt::commands::auth::IgnoredReply<EmptyArrayToo>> {
  static ReadResult<marvolt::commands::auth::IgnoredReply<EmptyArrayToo>> read(const json& v) {
    if (v.is_object() || (EmptyArrayToo && v.is_array() && v.empty()))
      return marvolt::commands::auth::IgnoredReply<EmptyArrayToo>{};
    return std::unexpected(std::string("invalid type: expected struct EmptyResponse"));
  }
  static json write(const marvolt::commands::auth::IgnoredReply<EmptyArrayToo>&) { return json::object(); }
};
