/*
 * Searches MusicBrainz for a recording and condenses one recording's reply into a flat record.
 * Both requests go through rate_limited_get, which handles 429 and 503 itself, so the status tests
 * here see other codes only. A search answered outside 2xx gives an empty optional, while a lookup
 * in the same place fails with the status and body in its text. condense_recording works on the
 * parsed reply alone and sends nothing.
 */
#include "external/musicbrainz.hpp"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "external/external_client.hpp"
#include "external/json_reply.hpp"
#include "log/log.hpp"

namespace marvolt::external {

namespace {

// The + signs go into the URL as they stand, not through percent_encode, which would make them
// %2B. The relation parts bring the works and their artists, from which condense_recording reads
// the composers.
constexpr const char* kLookupIncludes = "isrcs+releases+artist-credits+work-rels+work-level-rels+artist-rels";

// The reply read as T. A body that did not arrive whole (the read timed out, the connection
// broke off) is no parse failure: the error says what stopped the read.
template <class T>
Result<T> read_reply(const http::Response& reply, std::string_view parse_failure) {
  // read_json_reply looks at body_error too, but its error would come back under the parse_failure
  // label, so this test must come first.
  if (reply.body_error)
    return fail(AppError::network(fmt::format("MusicBrainz reply could not be read: {}", reply.body_error->text)));
  auto read = read_json_reply<T>(reply);
  if (!read) return fail(AppError::network(fmt::format("{}: {}", parse_failure, read.error().message())));
  return read;
}

}  // namespace

MbRecordingInfo condense_recording(const MbRecordingResponse& r) {
  MbRecordingInfo info;
  info.recording_id = r.id;
  info.title = r.title;
  // A credit lacking its name or its artist is skipped, so artist, artist_id and artists all rest
  // on the same credits; with none usable, the two optionals stay empty.
  for (const auto& credit : r.artist_credit)
    if (credit.name && credit.artist) info.artists.push_back({*credit.name, credit.artist->id});
  if (!info.artists.empty()) {
    std::string joined;
    for (const auto& a : info.artists) joined += (joined.empty() ? "" : ", ") + a.name;
    info.artist = std::move(joined);
    info.artist_id = info.artists.front().id;
  }
  if (!r.isrcs.empty()) info.isrc = r.isrcs.front();

  const auto with_front = std::find_if(r.releases.begin(), r.releases.end(), [](const MbRelease& rel) {
    return rel.cover_art_archive && rel.cover_art_archive->front;
  });
  // A release without a front cover is still used when no other has one, so has_front_cover is
  // worked out again below for the release chosen.
  const MbRelease* chosen = with_front != r.releases.end() ? &*with_front
                            : r.releases.empty()          ? nullptr
                                                          : &r.releases.front();
  if (chosen) {
    info.release_id = chosen->id;
    info.release_title = chosen->title;
    // "1997-05-21" gives "1997"; a date shorter than four characters is kept whole, since substr
    // stops at the end of the string.
    if (chosen->date) info.release_year = chosen->date->substr(0, 4);
    info.has_front_cover = chosen->cover_art_archive && chosen->cover_art_archive->front;
  }
  for (const auto& rel : r.releases) info.release_ids.push_back(rel.id);

  std::unordered_set<std::string> seen;
  for (const auto& relation : r.relations) {
    if (relation.type != "performance" || !relation.work) continue;
    for (const auto& wr : relation.work->relations) {
      if (wr.type != "composer" || !wr.artist) continue;
      // insert reports false for an id already seen, so a composer of two of the works is listed
      // once, at the place first met. Two artists who share a name but not an id both stay.
      if (!seen.insert(wr.artist->id).second) continue;
      info.composers.push_back({wr.artist->name.value_or(""), wr.artist->id});
    }
  }
  return info;
}

std::string musicbrainz_search_url(std::string_view title, std::string_view artist) {
  const std::string query = fmt::format("recording:\"{}\" AND artist:\"{}\"", title, artist);
  return fmt::format("{}/recording?query={}&fmt=json&limit=3", service_base_url(Service::MusicBrainz),
                     percent_encode(query));
}

Result<std::optional<std::string>> musicbrainz_search_recording(const http::Client& client, const RateLimiter& limiter,
                                                                std::string_view title, std::string_view artist,
                                                                uint32_t min_score) {
  log::SpanGuard span(log::Level::Info, kLogTarget, "musicbrainz_search_recording",
                      {log::kv("title", std::string(title)), log::kv("artist", std::string(artist)),
                       log::kv("min_score", min_score)});
  const http::Response reply = MV_TRY(rate_limited_get(client, limiter, musicbrainz_search_url(title, artist)));
  if (!is_success(reply.status)) return std::optional<std::string>();
  const MbSearchResponse found = MV_TRY(read_reply<MbSearchResponse>(reply, "MusicBrainz search parse error"));
  // Only the top hit counts: a weaker first hit means the search did not find the recording.
  if (found.recordings.empty() || found.recordings.front().score < min_score) return std::optional<std::string>();
  return std::optional<std::string>(found.recordings.front().id);
}

Result<MbRecordingInfo> musicbrainz_lookup(const http::Client& client, const RateLimiter& limiter,
                                           std::string_view recording_id) {
  log::SpanGuard span(log::Level::Info, kLogTarget, "musicbrainz_lookup",
                      {log::kv("recording_id", std::string(recording_id))});
  // The id is encoded so that it stays one path segment: a / in it would go out as %2F.
  const std::string url = fmt::format("{}/recording/{}?inc={}&fmt=json", service_base_url(Service::MusicBrainz),
                                      percent_encode(recording_id), kLookupIncludes);
  const http::Response reply = MV_TRY(rate_limited_get(client, limiter, url));
  if (!is_success(reply.status))
    return fail(AppError::network(fmt::format("MusicBrainz error ({}): {}", http::status_text(reply.status),
                                              http::quoted_body_text(reply, ""))));
  return condense_recording(MV_TRY(read_reply<MbRecordingResponse>(reply, "MusicBrainz parse error")));
}

}  // namespace marvolt::external
