// The administrator's media and link commands: the server's cover and artist photo downloads,
// its Spotify and Apple Music linking, the Apple Music media fetch, the media index, image
// uploads and the bulk imports of links, fingerprints, audio metadata and song-set documents.
// The jobs run on the server: one command starts one, another reads its state when the front
// end asks; nothing is kept on this device between calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "admin/media_index.hpp"
#include "core/error.hpp"
#include "core/json_codec.hpp"

namespace marvolt::dispatch {
class CommandTable;
}

namespace marvolt::commands::admin_jobs {

using Text = std::optional<std::string>;

struct MediaDownloadRequest {
  Text scope;
  std::optional<int32_t> limit;
  std::optional<bool> force;
};

struct MediaDownloadJobStart {
  std::string job_id;
  uint32_t total = 0;
  std::string started_at;
};

struct ArtistPhotoDownloadError {
  std::string artista_id;
  std::string reason;
};

struct ArtistPhotoDownloadJobState {
  std::string job_id;
  std::string status;
  std::string started_at;
  Text finished_at;
  uint32_t total = 0;
  uint32_t processed = 0;
  uint32_t downloaded = 0;
  uint32_t skipped = 0;
  uint32_t failed = 0;
  Text current_artist;
  std::vector<ArtistPhotoDownloadError> errors;
  Text error_message;
};

struct CoverDownloadError {
  std::string cancion_id;
  std::string reason;
};

struct CoverDownloadJobState {
  std::string job_id;
  std::string status;
  std::string started_at;
  Text finished_at;
  uint32_t total = 0;
  uint32_t processed = 0;
  uint32_t downloaded = 0;
  uint32_t skipped = 0;
  uint32_t failed = 0;
  Text current_title;
  std::vector<CoverDownloadError> errors;
  Text spotify_disabled;
  Text error_message;
};

struct CoverResetCheckedResult {
  uint32_t reset = 0;
};

struct SpotifyLinkRequest {
  Text scope;
  std::optional<int32_t> limit;
};

struct SpotifyLinkJobStart {
  std::string started_at;
  uint32_t total = 0;
};

// Both link resets answer the server's count as it is, negative ones too.
struct LinkResetNotFoundResult {
  int64_t reset = 0;
};

// Every member is sent, null when not given.
struct AppleMusicLinkRequest {
  Text scope;
  std::optional<uint32_t> limit;
  std::optional<std::vector<std::string>> storefronts;
};

struct AppleMusicFetchMediaRequest {
  Text scope;
};

struct AppleMusicFetchMediaError {
  std::string code;
  std::string kind;
  std::string reason;
};

struct AppleMusicFetchMediaResult {
  bool running = false;
  std::string started_at;
  Text finished_at;
  std::string phase;
  uint32_t total_albums = 0;
  uint32_t total_artists = 0;
  uint32_t covers_fetched = 0;
  uint32_t covers_skipped = 0;
  uint32_t covers_failed = 0;
  uint32_t artists_fetched = 0;
  uint32_t artists_skipped = 0;
  uint32_t artists_failed = 0;
  Text current_label;
  std::vector<AppleMusicFetchMediaError> errors;
};

struct LinksStats {
  uint32_t updated = 0;
  uint32_t skipped = 0;
  uint32_t not_found = 0;
};

struct CatalogSongsForMatchingPagination {
  int32_t page = 0;
  int32_t page_size = 0;
  int32_t total = 0;
  int32_t total_pages = 0;
};

// The songs of a page are only checked to be a list here; they are taken from the parsed
// reply whole, without a copy.
struct SongList {};

struct CatalogSongsForMatchingPage {
  SongList data;
  CatalogSongsForMatchingPagination pagination;
};

struct FingerprintMappingError {
  uint32_t index = 0;
  std::string reason;
};

struct FingerprintMappingsStats {
  uint32_t created = 0;
  uint32_t updated_fingerprints = 0;
  uint32_t skipped = 0;
  std::vector<FingerprintMappingError> errors;
};

struct MatchFingerprintsResult {
  uint32_t rewritten = 0;
  uint32_t unchanged = 0;
  uint32_t no_match = 0;
  json rewritten_json;
};

struct AudioMetadataStats {
  uint32_t matched = 0;
  uint32_t unmatched = 0;
};

struct ElencoImportStats {
  uint32_t elencos = 0;
  uint32_t danzas = 0;
  uint32_t canciones = 0;
  uint32_t artistas = 0;
  uint32_t asociaciones = 0;
  uint32_t bloques = 0;
  uint32_t versions = 0;
  uint32_t errors = 0;
  uint32_t warnings = 0;
  uint64_t duration_ms = 0;
};

struct PortadaByAlbumUploadResult {
  std::string url;
  std::string portada_album_id;
  uint32_t canciones_linked = 0;
};

struct ArtistPhotoUploadResult {
  std::string artista_id;
  std::string code;
  Text foto_url;
};

struct CoverUploadResult {
  std::string url;
};

// The page size the songs for matching are asked for in.
inline constexpr int32_t kMatchingPageSize = 2000;

// A start may wait for the whole fetch; progress calls run meanwhile and give up quickly.
inline constexpr std::chrono::milliseconds kFetchMediaTimeout = std::chrono::seconds(600);
inline constexpr std::chrono::milliseconds kFetchMediaProgressTimeout = std::chrono::seconds(15);

Result<MediaDownloadJobStart> media_artist_photos_download(MediaDownloadRequest data);
Result<ArtistPhotoDownloadJobState> media_artist_photos_download_job_status(std::string job_id);
Result<admin::MediaIndex> get_media_export_index(Text elenco_nombre);
Result<MediaDownloadJobStart> media_covers_download(MediaDownloadRequest data);
Result<CoverDownloadJobState> media_covers_download_job_status(std::string job_id);
Result<CoverResetCheckedResult> media_covers_reset_checked();
Result<SpotifyLinkJobStart> spotify_link(SpotifyLinkRequest data);
Result<json> spotify_link_progress();
Result<json> spotify_status();
Result<LinkResetNotFoundResult> spotify_reset_not_found();
Result<std::map<std::string, std::string>> spotify_export(Text elenco_nombre);
Result<SpotifyLinkJobStart> apple_music_link(AppleMusicLinkRequest body);
Result<json> apple_music_link_progress();
Result<LinkResetNotFoundResult> apple_music_reset_not_found();
Result<json> apple_music_export(Text elenco_nombre);
Result<PortadaByAlbumUploadResult> media_portada_by_album_upload(std::string artista_code, Text album,
                                                                 std::vector<uint8_t> bytes, std::string mimetype);
Result<ArtistPhotoUploadResult> media_artist_photo_upload(std::string artista_code, std::vector<uint8_t> bytes,
                                                          std::string mimetype);
Result<CoverUploadResult> media_cover_upload(std::string cancion_code, std::vector<uint8_t> bytes,
                                             std::string mimetype);
Result<AppleMusicFetchMediaResult> apple_music_fetch_media(AppleMusicFetchMediaRequest body);
Result<std::optional<AppleMusicFetchMediaResult>> apple_music_fetch_media_progress();
// The same exchanges with the time-out given.
Result<AppleMusicFetchMediaResult> fetch_media_start(const AppleMusicFetchMediaRequest& body,
                                                     std::chrono::milliseconds timeout);
Result<std::optional<AppleMusicFetchMediaResult>> fetch_media_progress(std::chrono::milliseconds timeout);
Result<LinksStats> import_apple_music_links(json links);
Result<LinksStats> import_spotify_links(std::map<std::string, std::string> links);
// Every song of every page, in order, as one JSON array.
Result<json> get_catalog_songs_for_matching();
Result<FingerprintMappingsStats> import_fingerprint_mappings(json mappings);
Result<MatchFingerprintsResult> import_match_fingerprints(json elenco_json);
Result<AudioMetadataStats> import_audio_metadata(json body);
Result<ElencoImportStats> import_elenco_json(json files);

void register_admin_jobs(dispatch::CommandTable& t);

}  // namespace marvolt::commands::admin_jobs

template <>
struct marvolt::codec::Codec<marvolt::commands::admin_jobs::SongList> {
  static ReadResult<marvolt::commands::admin_jobs::SongList> read(const json& v) {
    if (!v.is_array()) return mismatch(invalid_type(v, "a sequence"));
    return marvolt::commands::admin_jobs::SongList{};
  }
};

#define MV_JOBS_RECORD_(T, ...)                                            \
  template <>                                                              \
  struct marvolt::codec::Record<marvolt::commands::admin_jobs::T> {        \
    using R = marvolt::commands::admin_jobs::T;                            \
    static constexpr std::string_view name = #T;                           \
    static constexpr auto fields = std::tuple{__VA_ARGS__};                \
  }

MV_JOBS_RECORD_(MediaDownloadRequest, field("scope", &R::scope), field("limit", &R::limit), field("force", &R::force));
MV_JOBS_RECORD_(MediaDownloadJobStart, field("jobId", &R::job_id), field("total", &R::total),
                field("startedAt", &R::started_at));
MV_JOBS_RECORD_(ArtistPhotoDownloadError, field("artistaId", &R::artista_id), field("reason", &R::reason));
MV_JOBS_RECORD_(ArtistPhotoDownloadJobState, field("jobId", &R::job_id), field("status", &R::status),
                field("startedAt", &R::started_at), field("finishedAt", &R::finished_at), field("total", &R::total),
                field("processed", &R::processed), field("downloaded", &R::downloaded),
                field("skipped", &R::skipped), field("failed", &R::failed),
                field("currentArtist", &R::current_artist), field("errors", &R::errors),
                field("errorMessage", &R::error_message));
MV_JOBS_RECORD_(CoverDownloadError, field("cancionId", &R::cancion_id), field("reason", &R::reason));
MV_JOBS_RECORD_(CoverDownloadJobState, field("jobId", &R::job_id), field("status", &R::status),
                field("startedAt", &R::started_at), field("finishedAt", &R::finished_at), field("total", &R::total),
                field("processed", &R::processed), field("downloaded", &R::downloaded),
                field("skipped", &R::skipped), field("failed", &R::failed), field("currentTitle", &R::current_title),
                field("errors", &R::errors), field("spotifyDisabled", &R::spotify_disabled),
                field("errorMessage", &R::error_message));
MV_JOBS_RECORD_(CoverResetCheckedResult, field("reset", &R::reset));
MV_JOBS_RECORD_(SpotifyLinkRequest, field("scope", &R::scope), field("limit", &R::limit));
MV_JOBS_RECORD_(SpotifyLinkJobStart, field("startedAt", &R::started_at), field("total", &R::total));
MV_JOBS_RECORD_(LinkResetNotFoundResult, field("reset", &R::reset));
MV_JOBS_RECORD_(AppleMusicLinkRequest, field("scope", &R::scope), field("limit", &R::limit),
                field("storefronts", &R::storefronts));
MV_JOBS_RECORD_(AppleMusicFetchMediaRequest, field("scope", &R::scope));
MV_JOBS_RECORD_(AppleMusicFetchMediaError, field("code", &R::code), field("kind", &R::kind),
                field("reason", &R::reason));
MV_JOBS_RECORD_(AppleMusicFetchMediaResult, field("running", &R::running), field("startedAt", &R::started_at),
                field("finishedAt", &R::finished_at), field("phase", &R::phase),
                field("totalAlbums", &R::total_albums), field("totalArtists", &R::total_artists),
                field("coversFetched", &R::covers_fetched), field("coversSkipped", &R::covers_skipped),
                field("coversFailed", &R::covers_failed), field("artistsFetched", &R::artists_fetched),
                field("artistsSkipped", &R::artists_skipped), field("artistsFailed", &R::artists_failed),
                field("currentLabel", &R::current_label), field("errors", &R::errors));
MV_JOBS_RECORD_(LinksStats, field("updated", &R::updated), field("skipped", &R::skipped),
                field("notFound", &R::not_found));
MV_JOBS_RECORD_(CatalogSongsForMatchingPagination, field("page", &R::page), field("pageSize", &R::page_size),
                field("total", &R::total), field("totalPages", &R::total_pages));
MV_JOBS_RECORD_(CatalogSongsForMatchingPage, field("data", &R::data), field("pagination", &R::pagination));
MV_JOBS_RECORD_(FingerprintMappingError, field("index", &R::index), field("reason", &R::reason));
MV_JOBS_RECORD_(FingerprintMappingsStats, field("created", &R::created),
                field("updatedFingerprints", &R::updated_fingerprints), field("skipped", &R::skipped),
                field("errors", &R::errors));
MV_JOBS_RECORD_(MatchFingerprintsResult, field("rewritten", &R::rewritten), field("unchanged", &R::unchanged),
                field("noMatch", &R::no_match), field("rewrittenJson", &R::rewritten_json));
MV_JOBS_RECORD_(AudioMetadataStats, field("matched", &R::matched), field("unmatched", &R::unmatched));
MV_JOBS_RECORD_(ElencoImportStats, field("elencos", &R::elencos), field("danzas", &R::danzas),
                field("canciones", &R::canciones), field("artistas", &R::artistas),
                field("asociaciones", &R::asociaciones), field("bloques", &R::bloques),
                field("versions", &R::versions), field("errors", &R::errors), field("warnings", &R::warnings),
                field("durationMs", &R::duration_ms));
MV_JOBS_RECORD_(PortadaByAlbumUploadResult, field("url", &R::url), field("portadaAlbumId", &R::portada_album_id),
                field("cancionesLinked", &R::canciones_linked));
MV_JOBS_RECORD_(ArtistPhotoUploadResult, field("artistaId", &R::artista_id), field("code", &R::code),
                field("fotoUrl", &R::foto_url));
MV_JOBS_RECORD_(CoverUploadResult, field("url", &R::url));
