/*
 * Searches Spotify's Web API for tracks and flattens the JSON reply into SpotifySearchTrack
 * values. A search passes through the query check, the sign-in check, the proxy token and the HTTP
 * client before one GET is sent, with rate-limit waits handled inside the retry helper. The reply
 * is decoded into the Wire structs, which mirror its nesting, and then copied field by field.
 * Problems with the request, the status or the decoding come back as network errors.
 */
#include "streaming/spotify_search.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "external/external_client.hpp"
#include "external/isrc_search.hpp"
#include "external/json_reply.hpp"
#include "external/spotify_token.hpp"
#include "log/log.hpp"
#include "security/keychain.hpp"

namespace marvolt::streaming {

namespace {

constexpr const char* kTarget = "marvolt_lib::streaming::spotify_playlist";
// Seconds to wait when the reply gives no usable Retry-After.
constexpr uint64_t kDefaultRetryAfter = 30;
// Longest wait accepted, in seconds: 120 is waited out, 121 ends the search with an error.
constexpr uint64_t kLongestWait = 120;
constexpr int kAttempts = 3;
// Serves as both the default and the upper limit for the number of results.
constexpr uint32_t kMaxResults = 10;

// The members of the Web API's answer that the search reads.
struct WireImage {
  std::string url;
};
struct WireAlbum {
  std::optional<std::string> name;
  std::optional<std::vector<WireImage>> images;
};
struct WireArtist {
  std::optional<std::string> name;
};
struct WireExternalIds {
  std::optional<std::string> isrc;
};
// The optional members let a track with missing details still be decoded; decode_spotify_search
// chooses what stands in for them.
struct WireTrack {
  std::optional<std::string> name;
  std::optional<uint64_t> duration_ms;
  std::optional<std::string> uri;
  std::vector<WireArtist> artists;
  std::optional<WireExternalIds> external_ids;
  std::optional<std::string> preview_url;
  std::optional<WireAlbum> album;
};
struct WirePage {
  std::vector<WireTrack> items;
};
struct WireSearch {
  WirePage tracks;
};

}  // namespace
}  // namespace marvolt::streaming

MV_RECORD(marvolt::streaming::WireImage, url);
MV_RECORD(marvolt::streaming::WireAlbum, name, images);
MV_RECORD(marvolt::streaming::WireArtist, name);
MV_RECORD(marvolt::streaming::WireExternalIds, isrc);
// A specialization of a marvolt::codec template cannot be written inside marvolt::streaming, which
// is why that namespace is closed above and reopened below. The Wire types, though in an unnamed
// namespace, can still be named through marvolt::streaming within this source file.
template <>
struct marvolt::codec::Record<marvolt::streaming::WireTrack> {
  using T = marvolt::streaming::WireTrack;
  static constexpr std::string_view name = "SpotifyTrack";
  static constexpr auto fields =
      std::tuple{field("name", &T::name),       field("duration_ms", &T::duration_ms),
                 field("uri", &T::uri),         field("artists", &T::artists, kDefault),
                 field("external_ids", &T::external_ids), field("preview_url", &T::preview_url),
                 field("album", &T::album)};
};
template <>
struct marvolt::codec::Record<marvolt::streaming::WirePage> {
  using T = marvolt::streaming::WirePage;
  static constexpr std::string_view name = "TracksPage";
  static constexpr auto fields = std::tuple{field("items", &T::items, kDefault)};
};
MV_RECORD(marvolt::streaming::WireSearch, tracks);

namespace marvolt::streaming {

// Repeats the GET only for status 429 or 503. Any other status, including an error such as 404, is
// returned as a normal reply, so the caller must check it. The wait blocks the calling thread
// through the given clock.
Result<http::Response> spotify_get_with_retry(const http::Client& client, const std::string& url,
                                              std::string_view access_token, const runtime::Clock& clock) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Built anew on each pass because the request is moved into send.
    http::Request request;
    request.url = url;
    http::with_bearer(request, access_token);
    auto sent = client.send(std::move(request));
    // A request that gets no reply at all is not retried.
    if (!sent) return fail(AppError::network(fmt::format("Spotify request failed: {}", sent.error().text)));
    if (sent->status != 429 && sent->status != 503) return std::move(*sent);
    const uint64_t seconds = external::parse_retry_after(sent->header("Retry-After")).value_or(kDefaultRetryAfter);
    // Gives up at once on a long ban instead of holding the caller. The message splits the seconds
    // for reading: 5000 gives 5000 / 3600 = 1 hour and 1400 / 60 = 23 minutes.
    if (seconds > kLongestWait)
      return fail(AppError::network(fmt::format(
          "Spotify rate limit ban: Retry-After is {}s (~{}h {}m). Stop all requests and try again later.", seconds,
          seconds / 3600, (seconds % 3600) / 60)));
    MV_WARN(kTarget, "Spotify rate limited — waiting before retry", log::kv("attempt", attempt),
            log::kv("retry_after", seconds), log::kv("status", sent->status));
    clock.sleep_for(std::chrono::seconds(seconds));
  }
  return fail(AppError::network("Spotify rate limited after 3 retries"));
}

Result<std::vector<SpotifySearchTrack>> decode_spotify_search(const http::Response& reply) {
  auto decoded = external::read_json_reply<WireSearch>(reply);
  if (!decoded) return fail(AppError::network(fmt::format("Spotify search decode failed: {}", decoded.error().message())));
  std::vector<SpotifySearchTrack> out;
  out.reserve(decoded->tracks.items.size());
  for (auto& t : decoded->tracks.items) {
    SpotifySearchTrack s;
    // A missing name or URI becomes empty text, so the track keeps its row and its place in the
    // results.
    s.title = t.name.value_or("");
    // Artists with no name are left out; the others keep the reply's order.
    for (auto& a : t.artists)
      if (a.name && !a.name->empty()) s.artist_names.push_back(std::move(*a.name));
    if (t.album) {
      s.album = t.album->name;
      // Takes the first image listed; the emptiness test must come first, since front() on an
      // empty vector is undefined.
      if (t.album->images && !t.album->images->empty()) s.cover_url = t.album->images->front().url;
    }
    // Milliseconds to seconds with the fraction kept: 215500 becomes 215.5.
    if (t.duration_ms) s.duration_secs = static_cast<double>(*t.duration_ms) / 1000.0;
    if (t.external_ids) s.isrc = t.external_ids->isrc;
    s.uri = t.uri.value_or("");
    s.preview_url = std::move(t.preview_url);
    out.push_back(std::move(s));
  }
  return out;
}

Result<std::vector<SpotifySearchTrack>> search_spotify(db::DbPool& pool, const std::string& query,
                                                       std::optional<uint32_t> limit,
                                                       const runtime::Clock& clock) {
  // A blank query succeeds with no results, even when signed out, and sends nothing.
  if (is_blank(query)) return std::vector<SpotifySearchTrack>{};
  // The cached token belongs to whoever was signed in when it was fetched: without a session
  // it is not used.
  const auto session = MV_TRY(security::get_access_token());
  if (!session || session->empty())
    return fail(AppError::unauthorized("Must be logged in to obtain a Spotify access token"));
  const auto token = MV_TRY(external::ensure_spotify_proxy_token(pool));
  const http::Client client = MV_TRY(external::build_external_api_client());
  // Encoding the query keeps a "&" or a space in it from being read as part of the URL's own
  // parameters. The limit is capped, not refused: none gives 10, 5 stays 5, and 50 becomes 10.
  const std::string url =
      fmt::format("{}/search?q={}&type=track&limit={}", external::service_base_url(external::Service::Spotify),
                  external::form_encode(query), std::min(limit.value_or(kMaxResults), kMaxResults));
  const http::Response reply = MV_TRY(spotify_get_with_retry(client, url, token.access_token.view(), clock));
  // Statuses the retry helper passed through are sorted out here, so the decoder sees only
  // successful replies.
  if (!external::is_success(reply.status))
    return fail(AppError::network(fmt::format("Spotify search failed ({}): {}", http::status_text(reply.status),
                                              http::quoted_body_text(reply, ""))));
  return decode_spotify_search(reply);
}

}  // namespace marvolt::streaming
