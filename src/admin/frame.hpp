// What every remote administration command does around its one request: identifiers into the
// path, the body from the request record, and the reply read as one of three kinds: a free
// JSON value (object keys in byte order, the last of a repeated key kept), a typed record read
// strictly, or nothing read (answered null).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "admin/request.hpp"
#include "core/json_codec.hpp"
#include "core/json_update.hpp"

namespace marvolt::admin {

using PathIds = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// The template with each "{}" replaced in turn by its identifier, percent-encoded; an empty,
// "." or ".." identifier is refused before anything is sent (see path_id).
Result<std::string> admin_path(std::string_view tmpl, PathIds ids);

// The record as a request body: optional members that are none and absent clearable members
// left out, cleared ones null, the keys in byte order at every level.
template <class T>
json body_of(const T& record) {
  return sorted_keys(codec::write_body(record));
}

Result<json> free_reply(const AdminMethod& method, std::string_view path, std::string_view label);

template <class T>
Result<T> typed_reply(const AdminMethod& method, std::string_view path, std::string_view label) {
  const http::Response reply = MV_TRY(admin_request(method, path));
  return decode_admin_record<T>(reply, label);
}

// The body is not read; the command answers null.
Result<void> no_result(const AdminMethod& method, std::string_view path);

// The same reply kinds for a request the command builds itself.
Result<json> free_reply(const DirectRequest& request, std::string_view label);

template <class T>
Result<T> typed_reply(const DirectRequest& request, std::string_view label) {
  const http::Response reply = MV_TRY(direct_admin_request(request));
  return decode_admin_record<T>(reply, label);
}

}  // namespace marvolt::admin
