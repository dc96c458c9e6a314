#include "commands/admin_jobs.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "admin/frame.hpp"
#include "admin/query.hpp"
#include "admin/uploads.hpp"
#include "core/json_tree.hpp"
#include "dispatch/command_table.hpp"

namespace marvolt::commands::admin_jobs {

namespace {

using admin::AdminMethod;
using admin::free_reply;
using admin::typed_reply;

// A free value sent as the front end gave it: null members kept, keys in byte order.
AdminMethod post_as_given(const json& value) { return AdminMethod::post(sorted_keys(value)); }

Result<std::string> job_path(std::string_view base, std::string_view job_id) {
  return fmt::format("{}/{}", base, MV_TRY(admin::path_id("jobId", job_id)));
}

std::string export_path(std::string_view base, Text elenco_nombre) {
  return fmt::format("{}{}", base, admin::build_query_string({{"elencoNombre", std::move(elenco_nombre)}}));
}

// An image upload: the form built after the token was read and again for the repeat, and no
// device header.
template <class T>
Result<T> upload(std::string path, std::function<Result<http::FormBody>()> form, std::string_view label) {
  admin::DirectRequest post{"POST", std::move(path), std::nullopt, {}};
  post.device_header = false;
  post.build_body = [form = std::move(form)]() -> Result<admin::BuiltBody> {
    http::FormBody built = MV_TRY(form());
    return admin::BuiltBody{std::move(built.content_type), std::move(built.bytes)};
  };
  post.tag = "multipart";
  return admin::typed_reply<T>(post, label);
}

constexpr std::string_view kSongsLabel = "catalog songs for matching";

// A page checked as its record, with the parsed reply its songs are moved out of.
Result<std::pair<json, CatalogSongsForMatchingPagination>> read_page(const http::Response& reply) {
  json doc = MV_TRY(admin::parse_admin_reply(reply, kSongsLabel));
  const auto page = MV_TRY(admin::read_admin_record<CatalogSongsForMatchingPage>(doc, kSongsLabel));
  return std::pair{std::move(doc), page.pagination};
}

constexpr std::string_view kFetchMediaPath = "/api/admin/apple-music/fetch-media";
constexpr std::string_view kFetchMediaProgressPath = "/api/admin/apple-music/fetch-media/progress";

}  // namespace

Result<MediaDownloadJobStart> media_artist_photos_download(MediaDownloadRequest data) {
  return typed_reply<MediaDownloadJobStart>(AdminMethod::post(admin::body_of(data)), "/api/admin/media/artist-photos/download",
                                            "artist photos download (start)");
}

Result<ArtistPhotoDownloadJobState> media_artist_photos_download_job_status(std::string job_id) {
  const std::string path = MV_TRY(job_path("/api/admin/media/artist-photos/download/jobs", job_id));
  return typed_reply<ArtistPhotoDownloadJobState>(AdminMethod::get(), path, "artist photos download (poll)");
}

Result<admin::MediaIndex> get_media_export_index(Text elenco_nombre) {
  return typed_reply<admin::MediaIndex>(AdminMethod::get(),
                                        export_path("/api/admin/media/export-index", std::move(elenco_nombre)),
                                        "media export index");
}

Result<MediaDownloadJobStart> media_covers_download(MediaDownloadRequest data) {
  return typed_reply<MediaDownloadJobStart>(AdminMethod::post(admin::body_of(data)), "/api/admin/media/covers/download",
                                            "covers download (start)");
}

Result<CoverDownloadJobState> media_covers_download_job_status(std::string job_id) {
  const std::string path = MV_TRY(job_path("/api/admin/media/covers/download/jobs", job_id));
  return typed_reply<CoverDownloadJobState>(AdminMethod::get(), path, "covers download (poll)");
}

Result<CoverResetCheckedResult> media_covers_reset_checked() {
  return typed_reply<CoverResetCheckedResult>(AdminMethod::post(json(nullptr)), "/api/admin/media/covers/reset-checked",
                                              "covers reset-checked");
}

Result<SpotifyLinkJobStart> spotify_link(SpotifyLinkRequest data) {
  return typed_reply<SpotifyLinkJobStart>(AdminMethod::post(admin::body_of(data)), "/api/admin/spotify/link", "spotify link (start)");
}

Result<json> spotify_link_progress() {
  return free_reply(AdminMethod::get(), "/api/admin/spotify/link/progress", "spotify link progress");
}

Result<json> spotify_status() {
  return free_reply(AdminMethod::get(), "/api/admin/spotify/status", "spotify status");
}

Result<LinkResetNotFoundResult> spotify_reset_not_found() {
  return typed_reply<LinkResetNotFoundResult>(AdminMethod::post(json(nullptr)), "/api/admin/spotify/reset-not-found",
                                              "spotify reset-not-found");
}

Result<std::map<std::string, std::string>> spotify_export(Text elenco_nombre) {
  return typed_reply<std::map<std::string, std::string>>(
      AdminMethod::get(), export_path("/api/admin/spotify/export", std::move(elenco_nombre)), "spotify export");
}

Result<SpotifyLinkJobStart> apple_music_link(AppleMusicLinkRequest body) {
  // Every member goes out, null when not given.
  return typed_reply<SpotifyLinkJobStart>(post_as_given(codec::write(body)), "/api/admin/apple-music/link",
                                          "apple music link (start)");
}

Result<json> apple_music_link_progress() {
  return free_reply(AdminMethod::get(), "/api/admin/apple-music/link/progress", "apple music link progress");
}

Result<LinkResetNotFoundResult> apple_music_reset_not_found() {
  return typed_reply<LinkResetNotFoundResult>(AdminMethod::post(json(nullptr)),
                                              "/api/admin/apple-music/reset-not-found", "apple music reset-not-found");
}

Result<json> apple_music_export(Text elenco_nombre) {
  return free_reply(AdminMethod::get(), export_path("/api/admin/apple-music/export", std::move(elenco_nombre)),
                           "apple music export");
}

Result<PortadaByAlbumUploadResult> media_portada_by_album_upload(std::string artista_code, Text album,
                                                                 std::vector<uint8_t> bytes, std::string mimetype) {
  // The code travels as a form value, not in the path.
  return upload<PortadaByAlbumUploadResult>(
      "/api/admin/media/portada-by-album",
      [&] { return admin::portada_upload_form(bytes, mimetype, artista_code, album); }, "portada by album upload");
}

Result<ArtistPhotoUploadResult> media_artist_photo_upload(std::string artista_code, std::vector<uint8_t> bytes,
                                                          std::string mimetype) {
  std::string path = fmt::format("/api/admin/media/artist-photo/{}", MV_TRY(admin::path_id("artistaCode", artista_code)));
  return upload<ArtistPhotoUploadResult>(std::move(path), [&] { return admin::image_upload_form(bytes, mimetype); },
                                         "artist photo upload");
}

Result<CoverUploadResult> media_cover_upload(std::string cancion_code, std::vector<uint8_t> bytes,
                                             std::string mimetype) {
  std::string path = fmt::format("/api/admin/media/cover/{}", MV_TRY(admin::path_id("cancionCode", cancion_code)));
  return upload<CoverUploadResult>(std::move(path), [&] { return admin::image_upload_form(bytes, mimetype); },
                                   "cover upload");
}

Result<AppleMusicFetchMediaResult> fetch_media_start(const AppleMusicFetchMediaRequest& body,
                                                     std::chrono::milliseconds timeout) {
  // The scope goes out null when not given.
  admin::DirectRequest post{"POST", std::string(kFetchMediaPath), MV_TRY(admin::body_text(codec::write(body))), {}};
  post.timeout = timeout;
  return admin::typed_reply<AppleMusicFetchMediaResult>(post, "apple music fetch-media");
}

Result<std::optional<AppleMusicFetchMediaResult>> fetch_media_progress(std::chrono::milliseconds timeout) {
  admin::DirectRequest get{"GET", std::string(kFetchMediaProgressPath), std::nullopt, {}};
  get.timeout = timeout;
  // A null body: the server has no fetch to report.
  return admin::typed_reply<std::optional<AppleMusicFetchMediaResult>>(get, "apple music fetch-media progress");
}

Result<AppleMusicFetchMediaResult> apple_music_fetch_media(AppleMusicFetchMediaRequest body) {
  return fetch_media_start(body, kFetchMediaTimeout);
}

Result<std::optional<AppleMusicFetchMediaResult>> apple_music_fetch_media_progress() {
  return fetch_media_progress(kFetchMediaProgressTimeout);
}

Result<LinksStats> import_apple_music_links(json links) {
  return typed_reply<LinksStats>(post_as_given(links), "/api/admin/import/apple-music-links",
                                 "apple-music-links import");
}

Result<LinksStats> import_spotify_links(std::map<std::string, std::string> links) {
  return typed_reply<LinksStats>(post_as_given(codec::write(links)), "/api/admin/import/spotify-links",
                                 "spotify-links import");
}

Result<json> get_catalog_songs_for_matching() {
  json songs = json::array();
  // The server's `page` and `totalPages` end the loop; so does our own count reaching
  // `totalPages`, or an empty page, for a server whose `page` never moves on.
  for (int32_t page = 1;; ++page) {
    const std::string path =
        fmt::format("/api/admin/catalog/songs-for-matching?page={}&pageSize={}", page, kMatchingPageSize);
    const http::Response reply = MV_TRY(admin::admin_request(AdminMethod::get(), path));
    auto [doc, at] = MV_TRY(read_page(reply));
    json& data = doc.is_array() ? doc[0] : doc["data"];
    const bool empty = data.empty();
    for (auto& song : data) {
      collapse_and_sort_keys(song);
      songs.push_back(std::move(song));
    }
    if (at.total_pages == 0 || at.page >= at.total_pages || page >= at.total_pages || empty) break;
  }
  return songs;
}

Result<FingerprintMappingsStats> import_fingerprint_mappings(json mappings) {
  return typed_reply<FingerprintMappingsStats>(post_as_given(json{{"mappings", std::move(mappings)}}),
                                               "/api/admin/import/fingerprint-mappings", "fingerprint-mappings import");
}

Result<MatchFingerprintsResult> import_match_fingerprints(json elenco_json) {
  MatchFingerprintsResult result = MV_TRY(typed_reply<MatchFingerprintsResult>(
      post_as_given(elenco_json), "/api/admin/import/match-fingerprints", "match-fingerprints import"));
  result.rewritten_json = sorted_keys(result.rewritten_json);
  return result;
}

Result<AudioMetadataStats> import_audio_metadata(json body) {
  return typed_reply<AudioMetadataStats>(post_as_given(body), "/api/admin/import/audio-metadata",
                                         "audio-metadata import");
}

Result<ElencoImportStats> import_elenco_json(json files) {
  return typed_reply<ElencoImportStats>(post_as_given(json{{"files", std::move(files)}}),
                                        "/api/admin/import/elenco-json", "elenco-json import");
}

void register_admin_jobs(dispatch::CommandTable& t) {
  constexpr auto none = dispatch::SpanLevel::None;
  t.family("marvolt_lib::commands::admin_remote")
      .async("admin_remote_media_artist_photos_download", media_artist_photos_download, {"data"}, none)
      .async("admin_remote_media_artist_photos_download_job_status", media_artist_photos_download_job_status,
             {"jobId"}, none)
      .async("admin_remote_get_media_export_index", get_media_export_index, {"elencoNombre"}, none)
      .async("admin_remote_media_covers_download", media_covers_download, {"data"}, none)
      .async("admin_remote_media_covers_download_job_status", media_covers_download_job_status, {"jobId"}, none)
      .async("admin_remote_media_covers_reset_checked", media_covers_reset_checked, {}, none)
      .async("admin_remote_spotify_link", spotify_link, {"data"}, none)
      .async("admin_remote_spotify_link_progress", spotify_link_progress, {}, none)
      .async("admin_remote_spotify_status", spotify_status, {}, none)
      .async("admin_remote_spotify_reset_not_found", spotify_reset_not_found, {}, none)
      .async("admin_remote_spotify_export", spotify_export, {"elencoNombre"}, none)
      .async("admin_remote_apple_music_link", apple_music_link, {"body"}, none)
      .async("admin_remote_apple_music_link_progress", apple_music_link_progress, {}, none)
      .async("admin_remote_apple_music_reset_not_found", apple_music_reset_not_found, {}, none)
      .async("admin_remote_apple_music_export", apple_music_export, {"elencoNombre"}, none)
      .async("admin_remote_media_portada_by_album_upload", media_portada_by_album_upload,
             {"artistaCode", "album", "bytes", "mimetype"}, none)
      .async("admin_remote_media_artist_photo_upload", media_artist_photo_upload, {"artistaCode", "bytes", "mimetype"},
             none)
      .async("admin_remote_media_cover_upload", media_cover_upload, {"cancionCode", "bytes", "mimetype"}, none)
      .async("admin_remote_apple_music_fetch_media", apple_music_fetch_media, {"body"}, none)
      .async("admin_remote_apple_music_fetch_media_progress", apple_music_fetch_media_progress, {}, none)
      .async("admin_remote_import_apple_music_links", import_apple_music_links, {"links"}, none)
      .async("admin_remote_import_spotify_links", import_spotify_links, {"links"}, none)
      .async("admin_remote_get_catalog_songs_for_matching", get_catalog_songs_for_matching, {}, none)
      .async("admin_remote_import_fingerprint_mappings", import_fingerprint_mappings, {"mappings"}, none)
      .async("admin_remote_import_match_fingerprints", import_match_fingerprints, {"elencoJson"}, none)
      .async("admin_remote_import_audio_metadata", import_audio_metadata, {"body"}, none)
      .async("admin_remote_import_elenco_json", import_elenco_json, {"files"}, none);
}

}  // namespace marvolt::commands::admin_jobs
