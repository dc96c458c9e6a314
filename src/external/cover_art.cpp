/*
 * Requests a release's front image and sorts the reply into an image, no image or an error.
 */
#include "external/cover_art.hpp"

#include <fmt/format.h>

#include "external/external_client.hpp"
#include "external/json_reply.hpp"
#include "log/log.hpp"

namespace marvolt::external {

Result<std::optional<CoverArtImage>> fetch_cover_art(const http::Client& client, const RateLimiter& limiter,
                                                     std::string_view release_id) {
  log::SpanGuard span(log::Level::Info, kLogTarget, "fetch_cover_art", {log::kv("release_id", std::string(release_id))});
  std::string url = fmt::format("{}/release/{}/front-500", service_base_url(Service::CoverArtArchive),
                                percent_encode(release_id));
  http::Response reply = MV_TRY(rate_limited_get(client, limiter, url));
  // The status is tested before the body error, so a 404 whose body broke off still counts as no
  // image instead of failing the call.
  if (!is_success(reply.status)) return std::optional<CoverArtImage>();
  if (reply.body_error)
    return fail(AppError::network(fmt::format("Cover art download failed: {}", reply.body_error->text)));
  if (reply.body.empty()) return std::optional<CoverArtImage>();
  // The address is moved out last, after the request has used it.
  return std::optional<CoverArtImage>(CoverArtImage{std::move(reply.body), std::move(url)});
}

}  // namespace marvolt::external
