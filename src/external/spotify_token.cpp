/*
 * Supplies a Spotify access token, from the settings store if the cached one is fresh enough,
 * otherwise from the product server. The expiry arrives and is stored as text, is compared on the
 * wall clock once parsed, and then becomes a monotonic deadline that the search tests. A fetched
 * token is stored only after its expiry has parsed, so ensure_spotify_proxy_token does not write
 * an expiry it could not read back.
 */
#include "external/spotify_token.hpp"

#include <fmt/format.h>

#include "core/time.hpp"
#include "db/queries/configuracion_local.hpp"
#include "http/client.hpp"
#include "security/keychain.hpp"

namespace marvolt::external {

namespace {

constexpr uint64_t kFreshMarginMs = 60'000;
// About a century: the monotonic clock counts nanoseconds in 64 bits.
constexpr uint64_t kMaxDeadlineMs = 100ull * 365 * 86400 * 1000;

// A signed decimal of exactly `width` bytes; the first may be a sign.
std::optional<int64_t> fixed_field(std::string_view text, size_t at, size_t width) {
  if (at + width > text.size()) return std::nullopt;
  int64_t value = 0;
  bool negative = false;
  for (size_t i = 0; i < width; ++i) {
    const char c = text[at + i];
    // A sign uses up one of the width bytes: "-5" at width 2 gives -5. A sign alone has no digit,
    // hence the refusal at width 1.
    if (i == 0 && (c == '+' || c == '-')) {
      negative = c == '-';
      if (width == 1) return std::nullopt;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

uint64_t wall_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

Result<void> store_spotify_proxy_token(db::Connection& c, std::string_view token, std::string_view expires_at) {
  const std::string now = utc_now_iso();
  MV_TRYV(db::set_config_value(c, SPOTIFY_TOKEN_KEY, token, now));
  return db::set_config_value(c, SPOTIFY_TOKEN_EXPIRES_KEY, expires_at, now);
}

Result<void> delete_legacy_spotify_credentials(db::Connection& c) {
  return db::delete_config_values(c, "spotify_client_id", "spotify_client_secret");
}

}  // namespace

std::optional<uint64_t> parse_expiry_millis(std::string_view t) {
  // Twenty bytes is the shortest form, so the fixed indexes up to t[19] are in range after this
  // test.
  if (t.size() < 20 || t.back() != 'Z') return std::nullopt;
  if (t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':') return std::nullopt;
  const auto year = fixed_field(t, 0, 4), month = fixed_field(t, 5, 2), day = fixed_field(t, 8, 2);
  const auto hour = fixed_field(t, 11, 2), minute = fixed_field(t, 14, 2), second = fixed_field(t, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  int64_t millis = 0;
  if (t[19] == '.') {
    if (t.size() < 24 || t[23] != 'Z') return std::nullopt;
    const auto ms = fixed_field(t, 20, 3);
    if (!ms) return std::nullopt;
    millis = *ms;
  } else if (t[19] != 'Z') {
    return std::nullopt;
  }
  // Days from civil, counted from March so February's length does not matter; the fields are
  // taken as they are, unchecked.
  const int64_t y = *year - (*month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t mp = (*month + 9) % 12;
  const int64_t doy = (153 * mp + 2) / 5 + *day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = era * 146097 + doe - 719468;
  const int64_t total = ((days * 86400 + *hour * 3600 + *minute * 60 + *second) * 1000) + millis;
  if (total < 0) return std::nullopt;
  return static_cast<uint64_t>(total);
}

SpotifyAccessToken token_with_deadline(std::string_view access_token, uint64_t expiry_ms, uint64_t now_ms) {
  // The unsigned subtraction would wrap for a past expiry, so that case gives 0 and a deadline of
  // now, which spotify_search_isrc already treats as expired.
  const uint64_t remaining = expiry_ms > now_ms ? expiry_ms - now_ms : 0;
  // Far-future expiries are capped so the deadline stays representable.
  const uint64_t capped = std::min<uint64_t>(remaining, kMaxDeadlineMs);
  return SpotifyAccessToken{SecretString(access_token),
                            std::chrono::steady_clock::now() + std::chrono::milliseconds(capped)};
}

Result<SpotifyAccessToken> ensure_spotify_proxy_token(db::DbPool& pool) {
  {
    // This block ends before the network call, so its connection is not held while the server is
    // awaited.
    auto conn = MV_TRY(pool.get());
    const auto token = MV_TRY(db::get_config_value(*conn, SPOTIFY_TOKEN_KEY));
    const auto expires = MV_TRY(db::get_config_value(*conn, SPOTIFY_TOKEN_EXPIRES_KEY));
    if (token && expires)
      if (const auto expiry_ms = parse_expiry_millis(*expires)) {
        const uint64_t now_ms = wall_now_ms();
        // A cached token with exactly 60,000 ms left is not fresh and is replaced. A stored expiry
        // that does not parse also falls through to the fetch rather than failing the call.
        if (*expiry_ms > now_ms + kFreshMarginMs) return token_with_deadline(*token, *expiry_ms, now_ms);
      }
  }

  auto session = MV_TRY(security::get_access_token());
  if (!session || session->empty())
    return fail(AppError::unauthorized("Must be logged in to obtain a Spotify access token"));
  // The shared GET maps 401, 429 and the other statuses, records the send and decodes the body.
  const auto reply = MV_TRY(http::get_json<SpotifyProxyTokenResponse>(SPOTIFY_PROXY_TOKEN_PATH, session->view()));
  const auto expiry_ms = parse_expiry_millis(reply.expires_at);
  if (!expiry_ms)
    return fail(AppError::network(
        fmt::format("Spotify proxy-token response had unparsable expires_at: {}", reply.expires_at)));
  {
    auto conn = MV_TRY(pool.get());
    MV_TRYV(store_spotify_proxy_token(*conn, reply.access_token, reply.expires_at));
    MV_TRYV(delete_legacy_spotify_credentials(*conn));
  }
  // The clock is read again, since the fetch and the writes have used up some of the token's time.
  return token_with_deadline(reply.access_token, *expiry_ms, wall_now_ms());
}

}  // namespace marvolt::external
