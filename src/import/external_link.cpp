/*
 * Loads the settings and the candidate songs, then takes the songs one at a time through
 * recognition, recording details, streaming links, cover and finally either a merge or an update
 * of the song's row. `PassContext` carries the clients, tokens and running counts from song to
 * song. Trouble with an outside service is logged and the pass goes on, whereas an error from the
 * pool or from writing the identifiers ends it. Connections are taken in short scopes between the
 * requests. No transaction spans the pass, so an early end keeps what was stored for earlier
 * songs.
 */
#include "import/external_link.hpp"

#include <chrono>

#include <fmt/format.h>

#include "core/time.hpp"
#include "db/queries/cancion_pool.hpp"
#include "db/queries/catalog_rehome.hpp"
#include "db/queries/configuracion_local.hpp"
#include "db/queries/song_imports.hpp"
#include "external/acoustid.hpp"
#include "external/cover_art.hpp"
#include "external/external_client.hpp"
#include "external/isrc_search.hpp"
#include "external/musicbrainz.hpp"
#include "external/spotify_token.hpp"
#include "import/external_link_ids.hpp"
#include "import/log_target.hpp"
#include "log/log.hpp"
#include "log/remembered_secrets.hpp"
#include "song_pool/song_merge.hpp"

namespace marvolt::import {

namespace {
// Least time between two progress events while songs are being worked on.
constexpr auto kProgressSpacing = std::chrono::milliseconds(100);

// What has been learned of one song so far. The recording id is set from the start; the others
// stay empty until a service supplies them, and the merge searches by whichever are present.
struct Found {
  std::string recording_id;
  std::optional<std::string> isrc;
  std::optional<std::string> uri_spotify;
  std::optional<std::string> uri_apple_music;
};

enum class MergeOutcome { Merged, NotMerged };

// Refuses a target that has a local file, then merges in one transaction, so a failure midway
// leaves both songs as they were. An error from here does not end the pass: the caller logs it and
// treats the song as unmerged.
Result<void> merge_into_target(db::Connection& c, const std::string& target, const std::string& donor) {
  const bool has_file = MV_TRY(db::cancion_has_local_file(c, target));
  if (has_file)
    return fail(AppError::validation(fmt::format(
        "merge_local_into_streaming_only: target {} already has a local file — merge aborted", target)));
  return db::in_transaction(c, [&] { return song_pool::merge_cancion_into(c, target, donor); },
                            db::Transaction::Kind::Immediate);
}

// Folds the song into a streaming-only song of the same recording when there is one.
Result<MergeOutcome> merge_local_into_streaming_only(db::Connection& c, const LinkCandidate& song, const Found& found,
                                                     ExternalLinkResult& counts) {
  // Without an ISRC or a streaming link there is nothing to match another song by.
  if (!found.isrc && !found.uri_spotify && !found.uri_apple_music) return MergeOutcome::NotMerged;
  auto target = db::find_streaming_only_cancion(c, song.id, found.isrc, found.uri_spotify, found.uri_apple_music);
  // A failed lookup and an empty result both leave the song unmerged, but just the failure is
  // counted as an error. In either case `link_one` still stores the identifiers on the song
  // itself.
  if (!target) {
    MV_WARN(kLogTarget, "Streaming-only match lookup failed; skipping merge", log::kv("titulo", song.titulo),
            log::kv("cancion_id", song.id), log::text("e", target.error().display()));
    ++counts.errors;
    return MergeOutcome::NotMerged;
  }
  if (!*target) return MergeOutcome::NotMerged;
  if (auto merged = merge_into_target(c, **target, song.id); !merged) {
    MV_WARN(kLogTarget, "Streaming merge failed; leaving the cancion unmerged", log::kv("titulo", song.titulo),
            log::kv("cancion_id", song.id), log::kv("target_id", **target), log::text("e", merged.error().display()));
    ++counts.errors;
    return MergeOutcome::NotMerged;
  }
  ++counts.streaming_merges;
  return MergeOutcome::Merged;
}

// The references are borrowed from the running pass and must outlive it. An empty `spotify` or
// `apple_token` switches that service's search off for every song.
struct PassContext {
  EventEmitter& app;
  db::DbPool& pool;
  external::ServiceLimiters& limiters;
  const http::Client& client;
  std::optional<external::SpotifyAccessToken> spotify;
  std::optional<std::string> apple_token;
  std::string storefront;
  ExternalLinkResult counts;
};

// One song; only a failure that ends the pass is an error.
Result<void> link_one(PassContext& p, const LinkCandidate& song) {
  // A song without a known length is looked up with 0.
  auto recordings = external::acoustid_lookup(p.client, p.limiters.acoustid, song.fingerprint,
                                              song.duracion_segundos.value_or(0.0));
  if (!recordings) {
    MV_WARN(kLogTarget, "AcoustID lookup failed", log::kv("titulo", song.titulo), log::text("e", recordings.error().display()));
    // Nothing is written here, so the song still has no recording id and can be a candidate in a
    // later pass.
    ++p.counts.errors;
    return {};
  }
  if (recordings->empty()) {
    auto conn = MV_TRY(p.pool.get());
    // The marker is stored in place of a recording id, which records that the lookup was answered
    // and found nothing, unlike the failure above.
    return db::update_cancion_external_ids(*conn, song.id, std::string(NO_RECORDING), std::nullopt, std::nullopt,
                                       std::nullopt, utc_now_iso());
  }
  ++p.counts.acoustid_matched;
  // The first recording is used and the rest are ignored. The match is counted before the next
  // request, so one song can add to both `acoustid_matched` and `errors`.
  Found found{recordings->front(), std::nullopt, std::nullopt, std::nullopt};

  auto info = external::musicbrainz_lookup(p.client, p.limiters.musicbrainz, found.recording_id);
  if (!info) {
    MV_WARN(kLogTarget, "MusicBrainz lookup failed", log::kv("titulo", song.titulo), log::text("e", info.error().display()));
    ++p.counts.errors;
    auto conn = MV_TRY(p.pool.get());
    // The recording id is already known and is kept even though its details could not be read.
    return db::update_cancion_external_ids(*conn, song.id, found.recording_id, std::nullopt, std::nullopt, std::nullopt,
                                       utc_now_iso());
  }
  found.isrc = info->isrc;
  if (found.isrc) ++p.counts.isrcs_found;

  // The search is by ISRC, so it needs both the token and a code from MusicBrainz. The answer has
  // three cases: a failure, which is logged without raising `errors`; no hit, which passes
  // silently; and a link.
  if (p.spotify && found.isrc) {
    auto uri = external::spotify_search_isrc(p.client, p.limiters.spotify, *p.spotify, *found.isrc);
    if (!uri)
      MV_WARN(kLogTarget, "Spotify search failed", log::kv("titulo", song.titulo), log::text("e", uri.error().display()));
    else if (*uri) {
      found.uri_spotify = **uri;
      ++p.counts.spotify_linked;
    }
  }
  if (p.apple_token && found.isrc) {
    auto link = external::apple_music_search_isrc(p.client, p.limiters.apple_music, *found.isrc, p.storefront,
                                                  *p.apple_token);
    if (!link)
      MV_WARN(kLogTarget, "Apple Music search failed", log::kv("titulo", song.titulo),
              log::text("e", link.error().display()));
    else if (*link) {
      found.uri_apple_music = **link;
      ++p.counts.apple_music_linked;
    }
  }
  // Asked for when the song has no cover and MusicBrainz names a release with a front image, which
  // spares requests that could bring nothing.
  if (!song.has_cover && info->release_id && info->has_front_cover) {
    auto image = external::fetch_cover_art(p.client, p.limiters.musicbrainz, *info->release_id);
    if (!image) {
      MV_DEBUG(kLogTarget, "Cover art fetch failed", log::text("e", image.error().display()));
    } else if (*image) {
      auto conn = MV_TRY(p.pool.get());
      // Counted only once the cover is stored and linked; a failed store is dropped.
      auto stored = store_cover_art(*conn, song.id, song.album, song.artista_id, (*image)->bytes, utc_now_iso());
      if (stored && *stored) ++p.counts.covers_fetched;
    }
  }
  {
    // The inner scope gives the connection back before the next one is taken; without it a song
    // would hold two at once. After a merge the function returns here, because the song was folded
    // into the target and its own row is not to be updated.
    auto conn = MV_TRY(p.pool.get());
    if (MV_TRY(merge_local_into_streaming_only(*conn, song, found, p.counts)) == MergeOutcome::Merged) return {};
  }
  auto conn = MV_TRY(p.pool.get());
  return db::update_cancion_external_ids(*conn, song.id, found.recording_id, found.isrc, found.uri_spotify,
                                     found.uri_apple_music, utc_now_iso());
}

}  // namespace

Result<ExternalLinkResult> run_external_link_pass(EventEmitter& app, db::DbPool& pool,
                                                  external::ServiceLimiters& limiters) {
  std::optional<std::string> apple_token;
  std::string storefront;
  std::vector<LinkCandidate> candidates;
  {
    auto conn = MV_TRY(pool.get());
    apple_token = MV_TRY(db::get_config_value(*conn, "apple_music_developer_token"));
    storefront = MV_TRY(db::get_config_value(*conn, "apple_music_storefront")).value_or("us");
    candidates = MV_TRY(db::list_link_candidates(*conn));
  }
  // With no candidates there are no requests and no progress events, not even the final one.
  if (candidates.empty()) return ExternalLinkResult{};

  const http::Client client = MV_TRY(external::build_external_api_client());
  // The searches' failures are logged with what the services answered, which may quote the
  // request back: neither token reaches the log, whatever text holds it.
  if (apple_token) log::remember_secret(*apple_token);
  PassContext pass{app, pool, limiters, client, std::nullopt, std::move(apple_token), std::move(storefront), {}};
  // Failing to get a token costs the Spotify links alone; the other steps run as usual.
  if (auto token = external::ensure_spotify_proxy_token(pool)) {
    log::remember_secret(token->access_token.view());
    pass.spotify = std::move(*token);
  } else {
    MV_WARN(kLogTarget, "Spotify auth failed, will skip Spotify linking", log::text("e", token.error().display()));
  }

  const auto total = static_cast<uint32_t>(candidates.size());
  auto last_progress = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < total; ++i) {
    const LinkCandidate& song = candidates[i];
    // The clock starts just before the loop, so a quick first song sends nothing. The event gives
    // the number of songs finished and the title about to start: at `i` = 4 of 10 it says 4 of 10
    // with the fifth song's title.
    if (const auto now = std::chrono::steady_clock::now(); now - last_progress >= kProgressSpacing) {
      app.emit(EXTERNAL_LINK_PROGRESS_EVENT, codec::write(ExternalLinkProgress{i, total, song.titulo}));
      last_progress = now;
    }
    // An error here leaves at once, without the closing event and without the counts gathered so
    // far.
    MV_TRYV(link_one(pass, song));
  }
  // Sent whatever the spacing, so a listener sees the pass reach its total even if the last songs
  // went by too fast to be reported.
  app.emit(EXTERNAL_LINK_PROGRESS_EVENT, codec::write(ExternalLinkProgress{total, total, ""}));
  // Counts the songs gone through, including those whose lookups failed.
  pass.counts.total_processed = total;
  const ExternalLinkResult& c = pass.counts;
  MV_INFO(kLogTarget, "External linking phase complete", log::kv("total_processed", c.total_processed),
          log::kv("acoustid_matched", c.acoustid_matched), log::kv("isrcs_found", c.isrcs_found),
          log::kv("streaming_merges", c.streaming_merges), log::kv("errors", c.errors));
  return pass.counts;
}

// Sharing the process's limiters makes this pass and other users of them keep to the same request
// rates.
Result<ExternalLinkResult> link_external_services(EventEmitter& app, db::DbPool& pool) {
  return run_external_link_pass(app, pool, external::process_limiters());
}

}  // namespace marvolt::import
