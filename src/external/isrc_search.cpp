/*
 * Finds a song on Spotify or Apple Music by its ISRC: take a slot from the limiter, send a GET
 * with a bearer token, read the JSON reply and pick the first entry. Both searches keep two
 * outcomes apart: an empty optional means the service gave no usable match, an error means that
 * the request or the reading failed. Only the Spotify search repeats a request, and only after a
 * 429.
 */
#include "external/isrc_search.hpp"

#include <fmt/format.h>

#include "external/external_client.hpp"
#include "external/json_reply.hpp"
#include "log/log.hpp"

namespace marvolt::external {

namespace {

constexpr uint64_t kSpotifyDefaultRetryAfter = 30;
constexpr int kSpotifyAttempts = 3;

}  // namespace

std::string form_encode(std::string_view text) {
  std::string out;
  // The loop variable is unsigned so that a byte above 127 formats as two hex digits: é in UTF-8
  // becomes "%C3%A9". The colon of "isrc:" becomes "%3A".
  for (const unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_')
      out += static_cast<char>(c);
    else if (c == ' ')
      out += '+';
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

Result<std::optional<std::string>> spotify_search_isrc(const http::Client& client, const RateLimiter& limiter,
                                                       const SpotifyAccessToken& token, std::string_view isrc) {
  log::SpanGuard span(log::Level::Info, kLogTarget, "spotify_search_isrc", {log::kv("isrc", std::string(isrc))});
  if (std::chrono::steady_clock::now() >= token.expires_at) return fail(AppError::network("Spotify token expired"));
  const std::string url = fmt::format("{}/search?q={}&type=track&limit=1", service_base_url(Service::Spotify),
                                      form_encode(fmt::format("isrc:{}", isrc)));

  std::optional<http::Response> reply;
  for (int attempt = 0; attempt < kSpotifyAttempts && !reply; ++attempt) {
    // Each attempt takes its own slot and builds a new request, since the previous one was moved
    // into send.
    limiter.wait();
    http::Request request;
    request.url = url;
    http::with_bearer(request, token.access_token.view());
    auto sent = client.send(std::move(request));
    if (!sent) return fail(AppError::network(fmt::format("Spotify request failed: {}", sent.error().text)));
    if (sent->status != 429) {
      reply = std::move(*sent);
      break;
    }
    const uint64_t seconds = parse_retry_after(sent->header("Retry-After")).value_or(kSpotifyDefaultRetryAfter);
    // Checked before sleeping, so the longest pause taken here is 120 s. For 3700 s the text reads
    // ~1h 1m: 3700 / 3600 is 1, and the remaining 100 s hold one full minute.
    if (seconds >= kRetryAfterBanSeconds)
      return fail(AppError::network(fmt::format(
          "Spotify rate limit ban: Retry-After is {}s (~{}h {}m). Stop all requests and try again later.", seconds,
          seconds / 3600, (seconds % 3600) / 60)));
    MV_WARN(kLogTarget, "Spotify 429 — waiting before retry", log::kv("attempt", attempt),
            log::kv("retry_after", seconds));
    limiter.clock().sleep_for(std::chrono::seconds(seconds));
  }
  if (!reply) return fail(AppError::network("Spotify rate limited after 3 retries"));
  if (!is_success(reply->status)) return std::optional<std::string>();
  auto found = read_json_reply<SpotifyIsrcSearchResponse>(*reply);
  if (!found) return fail(AppError::network(fmt::format("Spotify parse error: {}", found.error().message())));
  if (!found->tracks || found->tracks->items.empty()) return std::optional<std::string>();
  return std::optional<std::string>(found->tracks->items.front().uri);
}

Result<std::optional<std::string>> apple_music_search_isrc(const http::Client& client, const RateLimiter& limiter,
                                                           std::string_view isrc, std::string_view storefront,
                                                           std::string_view developer_token) {
  log::SpanGuard span(log::Level::Info, kLogTarget, "apple_music_search_isrc",
                      {log::kv("isrc", std::string(isrc)), log::kv("storefront", std::string(storefront))});
  limiter.wait();
  http::Request request;
  // The storefront is a path segment and the rest a query, hence two encoders: percent_encode
  // turns a space into %20, form_encode into +. The brackets of the parameter name go out as
  // filter%5Bisrc%5D.
  request.url = fmt::format("{}/catalog/{}/songs?{}={}", service_base_url(Service::AppleMusic),
                            percent_encode(storefront), form_encode("filter[isrc]"), form_encode(isrc));
  http::with_bearer(request, developer_token);
  auto sent = client.send(std::move(request));
  if (!sent) return fail(AppError::network(fmt::format("Apple Music search failed: {}", sent.error().text)));
  if (!is_success(sent->status)) return std::optional<std::string>();
  auto found = read_json_reply<AppleMusicIsrcResponse>(*sent);
  if (!found) return fail(AppError::network(fmt::format("Apple Music parse error: {}", found.error().message())));
  if (!found->data || found->data->empty()) return std::optional<std::string>();
  const auto& first = found->data->front();
  // Both levels may be absent from a reply; either gap gives none, and the songs after the first
  // are not consulted.
  if (!first.attributes || !first.attributes->url) return std::optional<std::string>();
  return std::optional<std::string>(*first.attributes->url);
}

}  // namespace marvolt::external
