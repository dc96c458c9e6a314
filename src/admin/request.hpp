// The one routine every remote administration request goes through: the server chosen by the
// environment setting on each call, the administrator token and the device identifier as
// headers, one refresh and one resend after a 401, and every failure named after the request.
// These requests stay out of the recent-request log.
//
// `admin_request` serves the methods whose requests differ only by method, path and body;
// `direct_admin_request` is the same routine for the requests that need more (PUT, a DELETE
// with a body, extra headers): their status failures name the path instead of the full URL and
// a failed resend says "(retry)".
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "http/transport.hpp"

namespace marvolt::admin {

struct AdminMethod {
  enum class Kind { Get, Delete, Post, Patch };
  Kind kind = Kind::Get;
  std::optional<json> body;  // Post and Patch only

  static AdminMethod get() { return {Kind::Get, std::nullopt}; }
  static AdminMethod del() { return {Kind::Delete, std::nullopt}; }
  static AdminMethod post(std::optional<json> body) { return {Kind::Post, std::move(body)}; }
  static AdminMethod patch(std::optional<json> body) { return {Kind::Patch, std::move(body)}; }
  std::string_view text() const;
};

// A body built by its command, with its Content-Type.
struct BuiltBody {
  std::string content_type;
  std::string bytes;
};

// One request built by its command: the method text, the path under "/api/admin/", the body as
// JSON bytes (sent with "Content-Type: application/json") and headers sent after the bearer.
struct DirectRequest {
  std::string method;
  std::string path;
  std::optional<std::string> body;
  std::vector<http::Header> headers;

  // Where a request departs from the usual steps:
  // the device header is left out;
  bool device_header = true;
  // the body and its Content-Type are built for every send (a form gets a fresh boundary), after
  // the token is read; a failure ends the call before that send;
  std::function<Result<BuiltBody>()> build_body;
  // the whole request may take this long instead of the client's time-out;
  std::optional<std::chrono::milliseconds> timeout;
  // the send failures read "{method} {url} ({tag}) failed" and "({tag} retry) failed";
  std::string tag;
  // the caller reads the status itself (`repeated`: the answer to the resend after a refresh).
  std::function<Result<http::Response>(http::Response, bool repeated)> check_status;
};

// The 2xx answer (its body read whole but not looked at), or the AppError.
Result<http::Response> admin_request(const AdminMethod& method, std::string_view path);
Result<http::Response> direct_admin_request(const DirectRequest& request);

// The token, or Unauthorized "no admin session".
Result<SecretString> require_admin_token(std::optional<SecretString> stored);

// The response when its status is 2xx; 401 "admin session expired — please log in again"; any
// other "{method} {location} returned {status}: {body}".
Result<http::Response> check_admin_status_with_method(http::Response response, std::string_view method,
                                                      std::string_view location);

// The whole body as one JSON value of any kind; Network "invalid {label} response: {}", the
// transport's text when the body could not be read whole, "error decoding response body" when
// it is not one JSON value.
Result<json> decode_admin_json(const http::Response& response, std::string_view label);

// The body read as the reply record T; the same failure as decode_admin_json, also when the value
// does not fit the record.
template <class T>
Result<T> decode_admin_record(const http::Response& response, std::string_view label);

// The two steps of decode_admin_record, for a command that takes parts of the parsed value
// before the record is read: the body's one JSON value as parsed (a key given twice is two
// members), and the record read from it, each failing as decode_admin_record does.
Result<json> parse_admin_reply(const http::Response& response, std::string_view label);
template <class T>
Result<T> read_admin_record(const json& doc, std::string_view label);

// The usual text when a request body cannot be written: Network "failed to serialize request body: {}".
Result<std::string> body_text(const json& body);

// An identifier percent-encoded for a path segment: ASCII letters, digits and "-._~" kept,
// every other byte as %XX. Empty, "." and ".." would leave or climb the path and are refused:
// Validation "invalid path identifier `{key}`".
Result<std::string> path_id(std::string_view key, std::string_view value);
std::string percent_encode(std::string_view value);

// The product-server client for one administrator call: its settings built afresh, its
// connections those of the previous call whenever the settings are the same.
Result<http::Client> admin_client();

// The base URL of the current environment; Io "app root dir not initialized" before set-up.
Result<std::string> admin_base_url();

}  // namespace marvolt::admin

#include <fmt/format.h>

#include "core/json_tree.hpp"

namespace marvolt::admin::detail {
inline constexpr std::string_view kDecodeFailure = "error decoding response body";
AppError invalid_response(std::string_view label, std::string_view why);
}

template <class T>
marvolt::Result<T> marvolt::admin::read_admin_record(const json& doc, std::string_view label) {
  auto record = codec::read<T>(doc);
  if (!record) return fail(detail::invalid_response(label, detail::kDecodeFailure));
  return std::move(*record);
}

template <class T>
marvolt::Result<T> marvolt::admin::decode_admin_record(const http::Response& response, std::string_view label) {
  const json doc = MV_TRY(parse_admin_reply(response, label));
  return read_admin_record<T>(doc, label);
}
