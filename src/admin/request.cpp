#include "admin/request.hpp"

#include <mutex>

#include "admin/tokens.hpp"
#include "build_config.hpp"
#include "config/environment.hpp"
#include "config/paths.hpp"
#include "http/client.hpp"
#include "http/test_hooks.hpp"
#include "security/keychain.hpp"

namespace marvolt::admin {

namespace {

constexpr const char* kExpired = "admin session expired — please log in again";

// The send failure of the first request or of its resend, in the wording of the caller.
AppError send_failure(const DirectRequest& call, bool direct, bool repeated, std::string_view url,
                      std::string_view why) {
  std::string tag;
  if (!call.tag.empty()) tag = fmt::format("({}{}) ", call.tag, repeated ? " retry" : "");
  else if (direct && repeated) tag = "(retry) ";
  return AppError::network(fmt::format("{} {} {}failed: {}", call.method, url, tag, why));
}

// The routine itself; `direct` selects the wording of the requests commands build themselves.
// Every token in hand, the stored one and one a refresh gave, is a SecretString, wiped when
// released.
Result<http::Response> run(const DirectRequest& call, bool direct) {
  const std::string base = MV_TRY(admin_base_url());
  const std::string url = base + call.path;
  http::Client client = MV_TRY(admin_client());
  if (call.timeout) {
    http::ClientSettings settings = client.settings();
    settings.timeout = *call.timeout;
    client = http::Client(std::move(settings));
  }
  // Only the signed-in user's own administrator session is used.
  SecretString token = MV_TRY(require_admin_token(MV_TRY(usable_admin_token())));
  std::string device_id;
  if (call.device_header) device_id = MV_TRY(security::get_or_create_device_id());

  auto send = [&](std::string_view bearer, bool repeated) -> Result<http::Response> {
    http::Request request;
    request.method = call.method;
    request.url = url;
    http::with_bearer(request, bearer);
    request.headers = call.headers;
    if (call.build_body) {
      BuiltBody built = MV_TRY(call.build_body());
      request.headers.push_back(header("Content-Type", std::move(built.content_type)));
      request.body = std::move(built.bytes);
    } else if (call.body) {
      request.headers.push_back(header("Content-Type", "application/json"));
      request.body = *call.body;
    } else if (call.method != "GET") {
      // An empty value keeps libcurl from labelling the empty body as a form.
      request.headers.push_back(header("Content-Type", ""));
    }
    if (call.device_header) request.headers.push_back(header(kDeviceHeader, device_id));
    auto sent = client.send(std::move(request));
    if (!sent) return fail(send_failure(call, direct, repeated, url, sent.error().text));
    return std::move(*sent);
  };

  http::Response response = MV_TRY(send(token.view(), false));
  bool repeated = false;
  if (response.status == 401) {
    auto renewed = [&] {
      const security::AccountTurn turn;
      return renew_admin_session(turn, base, token.view());
    }();
    if (!renewed) return fail(AppError::unauthorized(kExpired));
    token = std::move(renewed->access_token);
    response = MV_TRY(send(token.view(), true));
    repeated = true;
  }
  if (call.check_status) return call.check_status(std::move(response), repeated);
  return check_admin_status_with_method(std::move(response), call.method, direct ? call.path : url);
}

bool same_settings(const http::ClientSettings& a, const http::ClientSettings& b) {
  return a.user_agent == b.user_agent && a.trust == b.trust && a.timeout == b.timeout && a.body_limit == b.body_limit &&
         a.allow_loopback_http == b.allow_loopback_http && a.connect_to == b.connect_to;
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string_view AdminMethod::text() const {
  switch (kind) {
    case Kind::Get: return "GET";
    case Kind::Delete: return "DELETE";
    case Kind::Post: return "POST";
    case Kind::Patch: return "PATCH";
  }
  return "GET";
}

namespace detail {
AppError invalid_response(std::string_view label, std::string_view why) {
  return AppError::network(fmt::format("invalid {} response: {}", label, why));
}
}  // namespace detail

Result<http::Client> admin_client() {
  // The settings build_api_client would give, read afresh; a client is made only when they
  // changed, so calls in a row share its connections.
  auto settings = http::program_client_settings(build::API_CA_FILE, std::chrono::seconds(30));
  if (!settings)
    return fail(AppError::network(fmt::format("Failed to build HTTP client: {}", settings.error().message())));
  static std::mutex mutex;
  static std::optional<http::Client> kept;
  std::lock_guard lock(mutex);
  if (kept && same_settings(kept->settings(), *settings)) return *kept;
  http::Client fresh = MV_TRY(http::build_api_client());
  kept = fresh;
  return fresh;
}

Result<std::string> admin_base_url() {
  if (config::APP_ROOT_DIR.get() == nullptr) return fail(AppError::io("app root dir not initialized"));
  return config::api_base_url();
}

Result<http::Response> admin_request(const AdminMethod& method, std::string_view path) {
  DirectRequest call{std::string(method.text()), std::string(path), std::nullopt, {}};
  if (method.body) call.body = MV_TRY(body_text(*method.body));
  return run(call, false);
}

Result<http::Response> direct_admin_request(const DirectRequest& request) { return run(request, true); }

Result<SecretString> require_admin_token(std::optional<SecretString> stored) {
  if (!stored) return fail(AppError::unauthorized("no admin session"));
  return std::move(*stored);
}

Result<http::Response> check_admin_status_with_method(http::Response response, std::string_view method,
                                                      std::string_view location) {
  if (response.status == 401) return fail(AppError::unauthorized(kExpired));
  if (response.status >= 200 && response.status <= 299) return response;
  const std::string body = http::quoted_body_text(response, "");
  return fail(AppError::network(
      fmt::format("{} {} returned {}: {}", method, location, http::status_text(response.status), body)));
}

Result<json> parse_admin_reply(const http::Response& response, std::string_view label) {
  if (response.body_error) return fail(detail::invalid_response(label, response.body_error->text));
  auto doc = parse_json(response.body);
  if (!doc) return fail(detail::invalid_response(label, detail::kDecodeFailure));
  return std::move(*doc);
}

Result<json> decode_admin_json(const http::Response& response, std::string_view label) {
  json doc = MV_TRY(parse_admin_reply(response, label));
  collapse_and_sort_keys(doc);
  return doc;
}

Result<std::string> body_text(const json& body) {
  auto bytes = http::detail::compact_json(body);
  if (!bytes) return fail(AppError::network(fmt::format("failed to serialize request body: {}", bytes.error().message())));
  return std::move(*bytes);
}

std::string percent_encode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

Result<std::string> path_id(std::string_view key, std::string_view value) {
  if (value.empty() || value == "." || value == "..")
    return fail(AppError::validation(fmt::format("invalid path identifier `{}`", key)));
  return percent_encode(value);
}

}  // namespace marvolt::admin
