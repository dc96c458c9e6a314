#include "apple_music/song_writes.hpp"

#include <unordered_set>

#include <fmt/format.h>

#include "apple_music/catalog_match.hpp"
#include "core/digest.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "db/queries/cancion_pool.hpp"
#include "db/queries/elencos.hpp"
#include "db/queries/folder_import.hpp"
#include "db/queries/streaming_canciones.hpp"
#include "db/write_transaction.hpp"
#include "song_pool/pool_rows.hpp"
#include "db/outbox.hpp"

namespace marvolt::apple_music {

namespace {

constexpr std::string_view kAppleTrackPrefix = "apple:track:";

// An Apple Music link that names no track counts as none.
void drop_empty_apple_link(StreamingTrackInput& input) {
  if (!input.uri_apple_music) return;
  const std::string_view link = trim_unicode(*input.uri_apple_music);
  if (link.empty() || (link.starts_with(kAppleTrackPrefix) && is_blank(link.substr(kAppleTrackPrefix.size()))))
    input.uri_apple_music.reset();
}

bool both_set(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a && b && !is_blank(*a) && !is_blank(*b);
}

// Links the song to the set; a new link row is queued when the set is personal.
Result<bool> link_into_elenco(db::Connection& c, std::string_view elenco_id, std::string_view cancion_id) {
  if (!MV_TRY(db::add_elenco_cancion_link(c, elenco_id, cancion_id))) return false;
  if (get_elenco_tipo(c, elenco_id) == "personalizado")
    MV_TRYV(enqueue_elenco_cancion_change(c, elenco_id, cancion_id, false));
  return true;
}

Result<std::string> artist_id_for(db::Connection& c, std::string_view name, const std::string& key,
                                  std::string_view now) {
  if (auto found = MV_TRY(db::find_artista_by_normalized_name(c, key))) return std::move(found->id);
  std::string id = new_uuid_v4();
  MV_TRYV(db::insert_tag_artista(c, id, name, key, now));
  return id;
}

Result<void> write_new_song(db::Connection& c, const StreamingTrackInput& in, const std::optional<std::string>& elenco_id,
                            std::string_view id, std::string_view now) {
  MV_TRYV(db::insert_streaming_cancion(c, id, in.title, in.album, in.duration_secs, in.isrc, in.uri_spotify,
                                       in.uri_apple_music, now));
  if (both_set(in.album, in.cover_url)) {
    const std::string cover = MV_TRY(db::upsert_portada_album_url(c, *in.album, *in.cover_url, now));
    MV_TRYV(db::set_cancion_portada(c, id, cover, now));
  }
  std::unordered_set<std::string> seen;
  int64_t orden = 0;
  for (const auto& raw : in.artist_names) {
    const std::string_view name = trim_unicode(raw);
    if (name.empty()) continue;
    std::string key = normalize_name(name);
    if (!seen.insert(key).second) continue;
    const std::string artista_id = MV_TRY(artist_id_for(c, name, key, now));
    MV_TRYV(db::add_principal_cancion_artista(c, id, artista_id, orden));
    ++orden;
  }
  if (elenco_id) MV_TRY(link_into_elenco(c, *elenco_id, id));
  return {};
}

}  // namespace

Result<AddedTrack> create_or_link_song(db::Connection& c, StreamingTrackInput input,
                                       const std::optional<std::string>& elenco_id, std::string_view id) {
  drop_empty_apple_link(input);
  if (!input.uri_spotify && !input.uri_apple_music)
    return fail(AppError::validation("Streaming-only cancion requires at least one streaming URI"));
  if (is_blank(id)) return fail(AppError::validation("create_streaming_only_cancion requires a non-empty canonical_id"));
  const std::string now = utc_now_iso();
  // Immediate: the song's writes follow reads, and a transaction that began by reading could not
  // take the write lock once another connection had written since; it would fail at once as
  // "database is locked" instead of waiting its turn, as concurrent imports of one playlist do.
  // The check for the song is one of those reads: a caller's "not here" may be stale by now,
  // when another import of the same track has just created it.
  return db::in_write_transaction(c, [&]() -> Result<AddedTrack> {
    if (MV_TRY(db::is_cancion_live(c, id))) {
      if (elenco_id) MV_TRYV(fill_and_link_song(c, *elenco_id, input, id));
      return AddedTrack{std::string(id), false};
    }
    MV_TRYV(write_new_song(c, input, elenco_id, id, now));
    return AddedTrack{std::string(id), true};
  });
}

std::optional<std::string> apple_track_uri(const std::optional<std::string>& catalog_id) {
  if (!catalog_id || is_blank(*catalog_id)) return std::nullopt;
  return fmt::format("{}{}", kAppleTrackPrefix, trim_unicode(*catalog_id));
}

std::optional<std::string> get_elenco_tipo(db::Connection& c, std::string_view elenco_id) {
  auto tipo = db::live_elenco_tipo(c, elenco_id);
  return tipo ? std::move(*tipo) : std::nullopt;
}

Result<void> enqueue_elenco_cancion_change(db::Connection& c, std::string_view elenco_id, std::string_view cancion_id,
                                           bool removed) {
  MV_TRY(db::enqueue(c, "elenco_cancion", db::link_id(elenco_id, cancion_id),
                       removed ? db::SyncOperation::Delete : db::SyncOperation::Create,
                       json{{"cancion_id", cancion_id}, {"elenco_id", elenco_id}}));
  return {};
}

Result<void> require_own_personal_elenco(db::Connection& c, std::string_view elenco_id, std::string_view user_id) {
  auto row = db::get_elenco_by_id(c, elenco_id);
  if (!row) return fail(std::move(row.error()));
  // The kind first: a catalogue set has no owner, and is refused for what it is.
  if (row->tipo != "personalizado")
    return fail(AppError::validation("Streaming tracks can only be added to personal elencos"));
  MV_TRYV(db::refuse_foreign_personal_elenco(*row, user_id));
  MV_TRY(db::load_editable_elenco(c, elenco_id));
  return {};
}

Result<std::string> create_streaming_only_cancion(db::Connection& c, StreamingTrackInput input,
                                                  const std::optional<std::string>& elenco_id, std::string_view id) {
  const AddedTrack added = MV_TRY(create_or_link_song(c, std::move(input), elenco_id, id));
  return added.cancion_id;
}

Result<AddedTrack> add_streaming_track_to_elenco(db::Connection& c, std::string_view elenco_id,
                                                 StreamingTrackInput input, std::string_view new_id) {
  // The match is looked for under the write lock, beside the song it may lead to creating: two
  // adds of one track at once would otherwise both find none and create it twice.
  return db::in_write_transaction(c, [&]() -> Result<AddedTrack> {
    const auto tipo = MV_TRY(db::elenco_tipo(c, elenco_id));
    if (!tipo) return fail(AppError::not_found(fmt::format("Elenco not found: {}", elenco_id)));
    if (*tipo != "personalizado")
      return fail(AppError::validation("Streaming tracks can only be added to personal elencos"));
    drop_empty_apple_link(input);

    std::optional<std::string> found;
    if (input.isrc)
      found = MV_TRY(db::find_cancion_by_isrc(c, *input.isrc));
    if (!found && !input.artist_names.empty())
      found = MV_TRY(find_cancion_by_title_and_artist(c, input.title, input.artist_names.front()));
    if (!found) return create_or_link_song(c, std::move(input), std::string(elenco_id), new_id);

    MV_TRYV(fill_and_link_song(c, elenco_id, input, *found));
    return AddedTrack{std::move(*found), false};
  });
}

Result<void> fill_and_link_song(db::Connection& c, std::string_view elenco_id, const StreamingTrackInput& input,
                                std::string_view cancion_id) {
  const std::string now = utc_now_iso();
  if (input.uri_spotify)
    MV_TRYV(db::fill_cancion_uri_spotify(c, cancion_id, *input.uri_spotify, now));
  if (input.uri_apple_music)
    MV_TRYV(db::fill_cancion_uri_apple_music(c, cancion_id, *input.uri_apple_music, now));
  if (both_set(input.album, input.cover_url)) {
    const std::string cover = MV_TRY(db::upsert_portada_album_url(c, *input.album, *input.cover_url, now));
    MV_TRYV(db::fill_cancion_portada_if_blank(c, cancion_id, cover, now));
  }
  MV_TRY(link_into_elenco(c, elenco_id, cancion_id));
  return {};
}

}  // namespace marvolt::apple_music
