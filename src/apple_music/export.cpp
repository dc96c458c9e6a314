#include "apple_music/export.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <thread>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "apple_music/progress.hpp"
#include "session/tokens.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "db/queries/cancion_artistas.hpp"
#include "db/queries/configuracion_local.hpp"
#include "external/external_client.hpp"
#include "db/queries/streaming_canciones.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"

namespace marvolt::apple_music {

namespace {

constexpr const char* kExportTarget = "marvolt_lib::streaming::apple_export";
constexpr const char* kAuthTarget = "marvolt_lib::streaming::apple_auth";
constexpr std::string_view kAppleTrackPrefix = "apple:track:";
using Reason = streaming::UnimportableReason::Kind;

struct StorefrontResource {
  std::string id;
};
struct StorefrontEnvelope {
  std::vector<StorefrontResource> data;
};
struct IsrcSearchSong {
  std::string id;
};
struct IsrcSearchEnvelope {
  std::vector<IsrcSearchSong> data;
};
struct CreatedPlaylistResource {
  std::string id;
};
struct CreatePlaylistResponse {
  std::vector<CreatedPlaylistResource> data;
};
struct NewPlaylistTrack {
  std::string id;
  std::string type;  // "songs"
};
struct NewPlaylistTracks {
  std::vector<NewPlaylistTrack> data;
};
struct NewPlaylistRelationships {
  NewPlaylistTracks tracks;
};
struct NewPlaylistAttributes {
  std::string name;
  std::string description;
};
struct CreatePlaylistRequest {
  NewPlaylistAttributes attributes;
  NewPlaylistRelationships relationships;
};

}  // namespace
}  // namespace marvolt::apple_music

MV_RECORD(marvolt::apple_music::StorefrontResource, id);
MV_RECORD(marvolt::apple_music::StorefrontEnvelope, data);
MV_RECORD(marvolt::apple_music::IsrcSearchSong, id);
MV_RECORD(marvolt::apple_music::IsrcSearchEnvelope, (data, kDefault));
MV_RECORD(marvolt::apple_music::CreatedPlaylistResource, id);
MV_RECORD(marvolt::apple_music::CreatePlaylistResponse, data);
MV_RECORD(marvolt::apple_music::NewPlaylistTrack, id, type);
MV_RECORD(marvolt::apple_music::NewPlaylistTracks, data);
MV_RECORD(marvolt::apple_music::NewPlaylistRelationships, tracks);
MV_RECORD(marvolt::apple_music::NewPlaylistAttributes, name, description);
MV_RECORD(marvolt::apple_music::CreatePlaylistRequest, attributes, relationships);

namespace marvolt::apple_music {

namespace {

struct Candidate {
  std::string cancion_id;
  std::string titulo;
  std::optional<std::string> uri_apple_music;
  std::optional<std::string> isrc;
};

struct Lookup {
  std::string cancion_id;
  size_t index = 0;
  std::string isrc;
  std::string title;  // the song's title as the export read it, for the progress events
};

Result<std::string> live_sesion_title(db::Connection& c, std::string_view sesion_id) {
  auto title = MV_TRY(db::live_sesion_titulo(c, sesion_id));
  if (!title) return fail(AppError::not_found(fmt::format("Session not found: {}", sesion_id)));
  return std::move(*title);
}

Result<std::vector<Candidate>> read_candidates(db::DbPool& pool, std::string_view sesion_id) {
  auto conn = MV_TRY(pool.get());
  MV_TRY(live_sesion_title(*conn, sesion_id));
  auto songs = MV_TRY(db::list_sesion_canciones_export(*conn, sesion_id));
  std::vector<Candidate> rows;
  rows.reserve(songs.size());
  for (db::SesionCancionExport& song : songs)
    rows.push_back(Candidate{std::move(song.cancion_id), std::move(song.titulo), std::move(song.uri_apple_music),
                             std::move(song.isrc)});
  return rows;
}

// The artists are named only in the list of songs left out, so they are read for those alone:
// `from[k]` is the candidate the k-th excluded entry stands for.
Result<void> name_excluded_artists(db::DbPool& pool, const std::vector<Candidate>& candidates,
                                   const std::vector<size_t>& from, std::vector<streaming::UnimportableTrack>& excluded) {
  if (from.empty()) return {};
  auto conn = MV_TRY(pool.get());
  for (size_t k = 0; k < from.size(); ++k) {
    std::string artist =
        db::join_principal_artist_names(MV_TRY(db::list_cancion_artistas(*conn, candidates[from[k]].cancion_id)));
    if (!artist.empty()) excluded[k].artist = std::move(artist);
  }
  return {};
}

// How many characters (Unicode scalar values) the UTF-8 text holds, and where the first `n` end.
size_t utf8_prefix_bytes(std::string_view text, size_t n, size_t& count) {
  count = 0;
  size_t cut = text.size();
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count == n) cut = std::min(cut, i);
    ++count;
  }
  return cut;
}

std::optional<std::string> trimmed_code(const std::optional<std::string>& code) {
  if (!code || is_blank(*code)) return std::nullopt;
  return std::string(trim_unicode(*code));
}

// Stores the links found while the searches go on, on a thread of the export's own: every
// kLinkBatch links in one transaction (a commit per song would cost more than its search), the
// rest once the export closes it (they are written while the playlist is being created). Every
// link handed to it is written before finish() returns, and the destructor finishes it on any
// path out of the export, so no write outlives the export. A failed write is a warning; the
// songs still go into the playlist.
class LinkWriter {
 public:
  static constexpr size_t kLinkBatch = 32;

  explicit LinkWriter(db::DbPool& pool) : pool_(pool), thread_([this] { work(); }) {}
  ~LinkWriter() { finish(); }
  LinkWriter(const LinkWriter&) = delete;
  LinkWriter& operator=(const LinkWriter&) = delete;

  void add(std::string cancion_id, std::string_view track_id) {
    db::FoundAppleMusicLink link{std::move(cancion_id), fmt::format("{}{}", kAppleTrackPrefix, track_id)};
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(link));
    if (pending_.size() >= kLinkBatch) cv_.notify_one();
  }

  // No link comes after this: the thread writes what is left and ends, while the caller goes on.
  void close() {
    {
      std::lock_guard lock(mutex_);
      if (closing_) return;
      closing_ = true;
    }
    cv_.notify_one();
  }

  // Writes what is left and ends the thread.
  void finish() {
    close();
    if (thread_.joinable()) {
      runtime::BlockingScope waiting;
      thread_.join();
    }
  }

 private:
  void work() {
    for (;;) {
      std::vector<db::FoundAppleMusicLink> batch;
      bool last = false;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return closing_ || pending_.size() >= kLinkBatch; });
        batch.swap(pending_);
        last = closing_;
      }
      write(batch);
      if (last) return;
    }
  }

  void write(const std::vector<db::FoundAppleMusicLink>& links) noexcept {
    if (links.empty()) return;
    std::string error;
    try {
      auto written = [&]() -> Result<void> {
        auto conn = MV_TRY(pool_.get());
        return db::fill_blank_cancion_uris_apple_music(*conn, links, utc_now_iso());
      }();
      if (written) return;
      error = written.error().display();
    } catch (const std::exception& e) {
      error = e.what();
    } catch (...) {
      error = "unknown failure";
    }
    for (const auto& link : links)
      MV_WARN(kExportTarget, "apple_music: failed to persist enriched uri", log::text("cancion_id", link.cancion_id),
              log::text("e", error));
  }

  db::DbPool& pool_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<db::FoundAppleMusicLink> pending_;  // taken, not yet written
  bool closing_ = false;
  std::thread thread_;  // last: it starts once the rest is in place
};

// The ISRC searches, at most kExportSearchSlots at a time: the calling thread runs one slot
// and threads of the export's own the others (each search waits on Apple; runtime workers
// would each need a stand-in for it). Each outcome is handled by the thread whose search
// ended, under the run's lock, so outcomes are taken one at a time in the order the searches
// end: the link found goes to the writer and the progress event counts the finished searches.
// Handing every outcome to one thread instead would wake it once per search. Once the export
// stops taking outcomes (a 401, a fault) no further search starts, the outcomes of the ones
// under way are dropped, and the run returns when they have ended.
class SearchRun {
 public:
  SearchRun(shell::AppHandle& app, const http::AppleMusicClient& client, const std::string& storefront,
            const std::vector<Lookup>& lookups, LinkWriter& writer)
      : app_(app), client_(client), storefront_(storefront), lookups_(lookups), writer_(writer),
        found_(lookups.size()) {}
  ~SearchRun() { stop_and_join(); }
  SearchRun(const SearchRun&) = delete;
  SearchRun& operator=(const SearchRun&) = delete;

  // Every search, handled as it ends; the track id found per lookup.
  Result<std::vector<std::optional<std::string>>> run() {
    const size_t slots = std::min(kExportSearchSlots, lookups_.size());
    helpers_.reserve(slots - 1);
    for (size_t i = 1; i < slots; ++i) helpers_.emplace_back([this] { work(); });
    work();
    join();  // the searches still under way are the helpers' last ones
    if (stopped_) return fail(std::move(*stopped_));
    return std::move(found_);
  }

 private:
  void work() {
    for (;;) {
      size_t i = 0;
      {
        std::lock_guard lock(mutex_);
        if (aborted_ || next_ >= lookups_.size()) return;
        i = next_++;
      }
      Result<std::optional<std::string>> found = search(lookups_[i].isrc);
      std::lock_guard lock(mutex_);
      if (aborted_) continue;  // the export has stopped taking outcomes
      if (!found) {
        MV_INFO(kExportTarget, "apple_music: isrc searches stopped", log::text("e", found.error().display()));
        stopped_ = std::move(found.error());
        aborted_ = true;  // no search starts after it
        continue;
      }
      found_[i] = std::move(*found);
      if (found_[i]) writer_.add(lookups_[i].cancion_id, *found_[i]);
      emit_streaming_progress(app_, EXPORT_PROGRESS_EVENT,
                              {++done_, static_cast<uint32_t>(lookups_.size()), lookups_[i].title});
    }
  }

  Result<std::optional<std::string>> search(std::string_view isrc) const noexcept {
    try {
      return search_isrc_for_export(client_, storefront_, isrc);
    } catch (const std::exception& e) {
      return fail(AppError::network(fmt::format("isrc enrichment task panicked: {}", e.what())));
    } catch (...) {
      return fail(AppError::network("isrc enrichment task panicked: unknown failure"));
    }
  }

  void join() {
    runtime::BlockingScope waiting;
    for (auto& t : helpers_)
      if (t.joinable()) t.join();
  }

  // No new search starts; returns once the running ones have ended.
  void stop_and_join() {
    {
      std::lock_guard lock(mutex_);
      aborted_ = true;
    }
    join();
  }

  shell::AppHandle& app_;
  const http::AppleMusicClient& client_;
  const std::string& storefront_;
  const std::vector<Lookup>& lookups_;
  LinkWriter& writer_;
  std::mutex mutex_;  // guards what follows
  std::vector<std::optional<std::string>> found_;
  size_t next_ = 0;
  uint32_t done_ = 0;
  bool aborted_ = false;
  std::optional<AppError> stopped_;
  std::vector<std::thread> helpers_;  // last: they start once the rest is in place
};

// Written straight into its text: a tree of the 200 and more tracks would cost more than the
// writing. Text that is not UTF-8 fails as the tree's writer would.
Result<std::string> create_playlist_body(std::string_view name, std::string_view description,
                                         std::vector<std::string> track_ids) {
  CreatePlaylistRequest request{{std::string(name), std::string(description)}, {}};
  std::vector<NewPlaylistTrack>& data = request.relationships.tracks.data;
  data.reserve(track_ids.size());
  for (auto& id : track_ids) data.push_back({std::move(id), "songs"});
  try {
    return codec::to_text(request);
  } catch (const json::exception& e) {
    return fail(AppError::network(fmt::format("Failed to serialise POST body: {}", e.what())));
  }
}

}  // namespace

std::optional<std::string> apple_track_id(const std::optional<std::string>& link) {
  if (!link) return std::nullopt;
  const std::string_view trimmed = trim_unicode(*link);
  if (!trimmed.starts_with(kAppleTrackPrefix)) return std::nullopt;
  const std::string_view id = trim_unicode(trimmed.substr(kAppleTrackPrefix.size()));
  if (id.empty()) return std::nullopt;
  return std::string(id);
}

std::string cap_description(std::string_view description) {
  size_t chars = 0;
  const size_t cut = utf8_prefix_bytes(description, kDescriptionCap - 1, chars);
  if (chars <= kDescriptionCap) return std::string(description);
  MV_WARN(kExportTarget, "apple_music: description exceeded cap, truncated", log::kv("original_chars", chars),
          log::kv("truncated_chars", kDescriptionCap));
  return std::string(description.substr(0, cut)) + "\u2026";
}

Result<std::string> resolve_apple_storefront(db::DbPool& pool, const http::AppleMusicClient& client) {
  {
    auto conn = MV_TRY(pool.get());
    const auto cached = MV_TRY(db::get_config_value(*conn, STOREFRONT_KEY));
    if (cached && !is_blank(*cached)) return std::string(trim_unicode(*cached));
  }
  auto answer = http::apple_music_get<StorefrontEnvelope>(client, "/v1/me/storefront");
  if (!answer) {
    if (answer.error().kind() == AppError::Kind::Unauthorized) return fail(std::move(answer.error()));
    MV_WARN(kAuthTarget, "apple_music: storefront resolve failed, falling back to us",
            log::text("e", answer.error().display()));
    return std::string("us");
  }
  if (answer->data.empty()) {
    MV_WARN(kAuthTarget, "apple_music: /v1/me/storefront returned empty data, falling back to us");
    return std::string("us");
  }
  std::string storefront = answer->data.front().id;
  auto conn = MV_TRY(pool.get());
  if (auto stored = db::set_config_value(*conn, STOREFRONT_KEY, storefront, utc_now_iso()); !stored)
    MV_WARN(kAuthTarget, "apple_music: failed to cache storefront", log::text("e", stored.error().display()));
  return storefront;
}

Result<std::optional<std::string>> search_isrc_for_export(const http::AppleMusicClient& client,
                                                          std::string_view storefront, std::string_view isrc) {
  const std::string path = fmt::format("/v1/catalog/{}/songs?filter%5Bisrc%5D={}", external::percent_encode(storefront),
                                       external::percent_encode(isrc));
  auto answer = http::apple_music_get<IsrcSearchEnvelope>(client, path);
  if (!answer) {
    if (answer.error().kind() == AppError::Kind::Unauthorized) return fail(std::move(answer.error()));
    MV_WARN(kExportTarget, "apple_music: isrc search degraded to miss", log::text("isrc", std::string(isrc)),
            log::text("e", answer.error().display()));
    return std::optional<std::string>{};
  }
  if (answer->data.empty()) return std::optional<std::string>{};
  return std::optional<std::string>(std::move(answer->data.front().id));
}

Result<AppleExportPreview> preview_export_sesion(db::DbPool& pool, std::string_view sesion_id) {
  auto conn = MV_TRY(pool.get());
  AppleExportPreview preview{std::string(sesion_id), MV_TRY(live_sesion_title(*conn, sesion_id))};
  const auto songs = MV_TRY(db::list_sesion_canciones_export(*conn, sesion_id));
  for (const auto& s : songs) {
    if (apple_track_id(s.uri_apple_music))
      ++preview.count_with_apple_uri;
    else if (trimmed_code(s.isrc))
      ++preview.count_resolvable_by_isrc;
    else
      ++preview.count_excluded_no_isrc;
  }
  return preview;
}

Result<AppleExportResult> export_sesion_to_apple_music(db::DbPool& pool, shell::AppHandle& app,
                                                       const http::AppleMusicClient& client,
                                                       std::string_view sesion_id, std::string_view name,
                                                       std::string_view description) {
  const std::vector<Candidate> candidates = MV_TRY(read_candidates(pool, sesion_id));

  AppleExportResult result;
  std::vector<std::pair<size_t, std::string>> known;
  std::vector<Lookup> lookups;
  std::vector<size_t> excluded_from;  // the candidate of each excluded entry
  for (size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& c = candidates[i];
    // A link that names no catalogue song (a web address, "apple:track:" alone) counts as none.
    if (auto id = apple_track_id(c.uri_apple_music))
      known.emplace_back(i, std::move(*id));
    else if (auto code = trimmed_code(c.isrc))
      lookups.push_back({c.cancion_id, i, std::move(*code), c.titulo});
    else {
      result.excluded.push_back({c.titulo, std::nullopt, {Reason::no_isrc}});
      excluded_from.push_back(i);
    }
  }

  const std::string storefront = MV_TRY(resolve_apple_storefront(pool, client));
  // The links found are stored also when a 401 ends the searches, and when creating the
  // playlist fails: the writer finishes on every path out.
  std::optional<LinkWriter> writer;
  std::vector<std::optional<std::string>> found;
  if (!lookups.empty()) {
    writer.emplace(pool);
    found = MV_TRY(SearchRun(app, client, storefront, lookups, *writer).run());
    writer->close();
  }
  for (size_t k = 0; k < lookups.size(); ++k) {
    if (found[k]) {
      known.emplace_back(lookups[k].index, *found[k]);
      ++result.enriched;
    } else {
      const Candidate& c = candidates[lookups[k].index];
      result.excluded.push_back({c.titulo, std::nullopt, {Reason::isrc_no_match_in_apple_music}});
      excluded_from.push_back(lookups[k].index);
    }
  }
  MV_TRYV(name_excluded_artists(pool, candidates, excluded_from, result.excluded));
  std::stable_sort(known.begin(), known.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  if (known.empty()) return fail(AppError::validation("no_exportable_tracks"));

  std::vector<std::string> track_ids;
  track_ids.reserve(known.size());
  for (auto& [index, id] : known) track_ids.push_back(std::move(id));
  const auto included = static_cast<uint32_t>(track_ids.size());
  std::string body = MV_TRY(create_playlist_body(name, cap_description(description), std::move(track_ids)));
  auto created =
      MV_TRY(http::apple_music_post<CreatePlaylistResponse>(client, "/v1/me/library/playlists", std::move(body)));
  if (created.data.empty())
    return fail(AppError::network("Apple Music returned an empty data[] on playlist create"));
  result.playlist_id = std::move(created.data.front().id);
  result.included = included;
  return result;
}

}  // namespace marvolt::apple_music
