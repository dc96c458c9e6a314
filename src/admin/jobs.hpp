// What the administrator's account, media and link commands share: one request through the
// administration routine read back as the command's answer, either the server's value as it
// came (objects with their keys in byte order) or a typed record.
#pragma once

#include <string_view>
#include <type_traits>

#include "admin/request.hpp"

namespace marvolt::admin {

template <class T>
Result<T> admin_reply(const AdminMethod& method, std::string_view path, std::string_view label) {
  const http::Response reply = MV_TRY(admin_request(method, path));
  if constexpr (std::is_same_v<T, json>) {
    return decode_admin_json(reply, label);
  } else {
    return decode_admin_record<T>(reply, label);
  }
}

}  // namespace marvolt::admin

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

namespace marvolt::admin {
// TEMPORARY until the shared query builder lands.
inline std::string build_query_string(std::initializer_list<std::pair<std::string_view, std::optional<std::string>>> pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!value) continue;
    out += out.empty() ? '?' : '&';
    out.append(key);
    out += '=';
    out += percent_encode(*value);
  }
  return out;
}
}  // namespace marvolt::admin
