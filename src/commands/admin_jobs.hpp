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

MV_RECORD(marvolt::commands::admin_jobs::MediaDownloadRequest, scope, limit, force);
MV_RECORD_CAMEL(marvolt::commands::admin_jobs::MediaDownloadJobStart, job_id, total, started_at);
MV_RECORD_CAMEL(marvolt::commands::admin_jobs::ArtistPhotoDownloadError, artista_id, reason);
MV_RECORD_CAMEL(marvolt::commands::admin_jobs::ArtistPhotoDownloadJobState, job_id, status, started_at, finished_at,
                total, processed, downloaded, skipped, failed, current_artist, errors, error_message);
MV_RECORD_CAMEL(marvolt::commands::admin_jobs::CoverDownloadError, cancion_id, reason);
MV_RECORD_CAMEL(marvolt::commands::admin_jobs::CoverDownloadJobState, job_id, status, started_at, finished_at, total,
                processed, downloaded, skipped, failed, current_title, errors, spotify_disabled, error_message);
MV_RECORD(marvolt::commands::admin_jobs::CoverResetCheckedResult, reset);
MV_RECORD(marvolt::commands::admin_jobs::SpotifyLinkRequest, scope, limit);
MV_RECORD_CAMEL(marvolt::commands::admin_jobs::SpotifyLinkJobStart, started_at, total);
MV_RECORD(marvolt::commands::admin_jobs::LinkResetNotFoundResult, reset);
MV_RECORD(marvolt::commands::admin_jobs::AppleMusicLinkRequest, scope, limit, storefronts);
MV_RECORD(marvolt::commands::admin_jobs::AppleMusicFetchMediaRequest, scope);
MV_RECORD(marvolt::commands::admin_jobs::AppleMusicFetchMediaError, code, kind, reason);
MV_RECORD_CAMEL(marvolt::commands::admin_jobs::AppleMusicFetchMediaResult, running, started_at, finished_at, phase,
                total_albums, total_artists, covers_fetched, covers_skipped, covers_failed, artists_fetched,
                artists_skipped, artists_failed, current_label, errors);
MV_RECORD_CAMEL(marvolt::commands::admin_jobs::LinksStats, updated, skipped, not_found);
MV_RECORD_CAMEL(marvolt::commands::admin_jobs::CatalogSongsForMatchingPagination, page, page_size, total, total_pages);
MV_RECORD(marvolt::commands::admin_jobs::CatalogSongsForMatchingPage, data, pagination);
MV_RECORD(marvolt::commands::admin_jobs::FingerprintMappingError, index, reason);
MV_RECORD_CAMEL(marvolt::commands::admin_jobs::FingerprintMappingsStats, created, updated_fingerprints, skipped, errors);
MV_RECORD_CAMEL(marvolt::commands::admin_jobs::MatchFingerprintsResult, rewritten, unchanged, no_match, rewritten_json);
MV_RECORD(marvolt::commands::admin_jobs::AudioMetadataStats, matched, unmatched);
MV_RECORD_CAMEL(marvolt::commands::admin_jobs::ElencoImportStats, elencos, danzas, canciones, artistas, asociaciones,
                bloques, versions, errors, warnings, duration_ms);
MV_RECORD_CAMEL(marvolt::commands::admin_jobs::PortadaByAlbumUploadResult, url, portada_album_id, canciones_linked);
MV_RECORD_CAMEL(marvolt::commands::admin_jobs::ArtistPhotoUploadResult, artista_id, code, foto_url);
MV_RECORD(marvolt::commands::admin_jobs::CoverUploadResult, url);
