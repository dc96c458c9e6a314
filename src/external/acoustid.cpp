/*
 * Posts a fingerprint and its duration as JSON to the server's AcoustID proxy and reduces the
 * answer to a list of distinct recording ids. The rate limiter is waited on before the request is
 * built and the token read. Transport, status and parsing are then checked in that order, each
 * with its own error text.
 */
#include "external/acoustid.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "config/environment.hpp"
#include "external/json_reply.hpp"
#include "log/log.hpp"
#include "security/keychain.hpp"

namespace marvolt::external {

std::string acoustid_request_body(std::string_view fingerprint, double duration) {
  json body = json::object();
  // JSON has no NaN or infinity, so null is chosen explicitly.
  body["duration"] = std::isfinite(duration) ? json(duration) : json(nullptr);
  body["fingerprint"] = std::string(fingerprint);
  return body.dump();
}

Result<std::vector<std::string>> acoustid_lookup(const http::Client& client, const RateLimiter& limiter,
                                                 std::string_view fingerprint, double duration) {
  log::SpanGuard span(log::Level::Info, kLogTarget, "acoustid_lookup", {log::kv("duration", duration)});
  limiter.wait();

  http::Request request;
  request.method = "POST";
  request.url = config::api_base_url() + ACOUSTID_LOOKUP_PATH;
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = acoustid_request_body(fingerprint, duration);
  // Without a stored session the request still goes; the server's answer says what it thinks.
  // A keychain that cannot be read fails the lookup rather than send it as nobody's.
  if (const auto token = MV_TRY(security::get_access_token()); token && !token->empty())
    http::with_bearer(request, token->view());

  auto sent = client.send(std::move(request));
  if (!sent) return fail(AppError::network(fmt::format("AcoustID proxy request failed: {}", sent.error().text)));
  // Checked before parsing, so an error page is reported with its status and text, not as
  // malformed JSON.
  if (!is_success(sent->status))
    return fail(AppError::network(fmt::format("AcoustID proxy error ({}): {}", http::status_text(sent->status),
                                              http::quoted_body_text(*sent, ""))));
  auto reply = read_json_reply<AcoustIdResponse>(*sent);
  if (!reply) return fail(AppError::network(fmt::format("AcoustID proxy parse error: {}", reply.error().message())));

  std::vector<std::string> ids;
  // Results scored 0.9 with a and b, 0.4 with c, and 0.7 with b and d give a, b, d. The linear
  // search keeps the answer's order, which a set would lose.
  for (const auto& result : reply->results) {
    if (result.score < kMinAcoustIdScore) continue;
    for (const auto& rec : result.recordings)
      if (std::find(ids.begin(), ids.end(), rec.id) == ids.end()) ids.push_back(rec.id);
  }
  return ids;
}

}  // namespace marvolt::external
