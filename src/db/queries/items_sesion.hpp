// The items of a class session: the `item_sesion` row as the back end reads it, its JSON
// forms, the list of a session's items with the facts of their dances and songs, and the
// session's duration estimate computed from them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"
#include "db/outbox.hpp"
#include "db/queries/archivos_audio.hpp"
#include "db/queries/catalogo.hpp"
#include "db/queries/item_playback.hpp"
#include "db/queries/item_sesion_order.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

// One session item. The declared order is the key order of its JSON answer; the playback
// settings are its two inline records, where their keys have always stood.
struct ItemSesion {
  std::string id;
  std::string sesion_id;
  int32_t posicion = 0;
  std::optional<std::string> danza_id;
  std::optional<std::string> cancion_id;
  bool es_sin_musica = false;
  std::optional<std::string> notas;
  ItemPlayback playback;
  std::optional<int32_t> fase_curva_id;
  ItemMuestra muestra;
  ItemPlaybackTiming timing;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> playback_source_override;

  bool operator==(const ItemSesion&) const = default;
};

// Reads the first 33 columns of a row laid out as ITEM_SESION_COLUMNS.
ItemSesion item_sesion_from_row(const Row& r);

// The live item; NotFound "Session item not found: {}" otherwise.
Result<ItemSesion> load_item_sesion(Connection& c, std::string_view id);

// The live items of a session in their order (ITEM_SESION_ORDER).
Result<std::vector<ItemSesion>> load_items_by_posicion(Connection& c, std::string_view sesion_id);

// The outbox payload of an item: the record with its keys in byte order.
json item_sesion_to_json(const ItemSesion& item);
// Its text, item_sesion_to_json(item).dump(), written without the trees.
std::string item_sesion_payload_text(const ItemSesion& item);

// Records the item as given in the outbox with the operation.
Result<void> enqueue_item_record(Connection& c, const ItemSesion& item, SyncOperation operation);

// Reads the item back and records it in the outbox with the operation.
Result<ItemSesion> enqueue_item_sesion(Connection& c, std::string_view item_id, SyncOperation operation);

// One live item with what the session editor shows of its dance and song.
struct ItemSesionView {
  ItemSesion item;
  std::optional<std::string> danza_nombre;
  std::optional<std::string> cancion_titulo;
  std::optional<std::string> cancion_artista;
  std::optional<double> cancion_duracion_segundos;
  std::optional<std::string> fase_curva_nombre;
  std::optional<double> cancion_energia;
  std::optional<double> cancion_bpm;
  std::optional<double> cancion_densidad;
  std::vector<std::string> vivencia_codes;
  bool has_local_file = false;
  bool has_unavailable_local_file = false;
  std::optional<std::string> uri_spotify;
  std::optional<std::string> uri_apple_music;
  std::optional<std::string> uri_tidal;
};

// The session's live items with their facts, in their order (ITEM_SESION_ORDER), from one
// statement.
Result<std::vector<ItemSesionView>> load_items_of_sesion(Connection& c, std::string_view sesion_id);

// What the items' music plays, in whole seconds; none when nothing counts.
std::optional<int32_t> estimate_duracion(const std::vector<ItemSesionView>& items);

// Stores the session's estimate and records the session in the outbox.
Result<std::optional<int32_t>> recompute_sesion_duracion(Connection& c, std::string_view sesion_id);

// ---- writes ---------------------------------------------------------------------------------
// Each changes the item, marks its session as changed, records the item and, where the change
// can alter what plays, recomputes the estimate of the item's own session.

struct CreateItemSesionInput {
  std::string sesion_id;
  std::optional<std::string> danza_id;
  std::optional<std::string> cancion_id;
  std::optional<bool> es_sin_musica;
  std::optional<int32_t> fase_curva_id;
  std::optional<bool> fade_in_activo;
  std::optional<double> fade_in_segundos;
  std::optional<bool> fade_out_activo;
  std::optional<double> fade_out_segundos;
};

// Appends the item after the session's last live item. When the last is at the top of the
// position range, the live items are first placed 0 … n−1 in their order (and recorded).
Result<ItemSesion> create_item(Connection& c, const CreateItemSesionInput& input);

// Places the session's live items 0, 1, … in their order (ITEM_SESION_ORDER), leaving one
// place free before the first item whose position is `before` or more (after the last when
// none is). Positions written elsewhere (another device, an older file) may crowd the top of
// the range; this makes room again. Answers the free place and the items whose position
// changed, which the caller records.
struct ItemsRenumbered {
  int32_t free_place = 0;
  std::vector<std::string> moved;
};
Result<ItemsRenumbered> renumber_items_leaving_place(Connection& c, std::string_view sesion_id, int64_t before,
                                                     std::string_view now);

// Soft-deletes the item and moves the items behind it one place forward. When live items share
// a position, the session's live items are placed 0 … n−1 in their order instead, which keeps
// it; either way each moved item is recorded.
Result<void> delete_item(Connection& c, std::string_view item_id);

// Gives each listed item of the session its index in the list; other ids are passed over.
Result<void> reorder_items(Connection& c, std::string_view sesion_id, const std::vector<std::string>& item_ids);

// The item's playback settings, all saved at once.
struct UpdateItemAudioInput {
  ItemPlayback playback;
  ItemPlaybackTiming timing;
};

// Partner changes are kept within these limits.
inline constexpr int32_t kMaxCambios = 12;
inline constexpr double kMinCambioDuracion = 0.5;

Result<ItemSesion> update_item_audio_settings(Connection& c, std::string_view item_id, UpdateItemAudioInput input);

// The excerpt of the song played before the dance, all saved at once: the item's excerpt
// record, under a name of its own for the argument it is read from.
struct UpdateItemMuestraInput {
  ItemMuestra muestra;
};

Result<ItemSesion> update_item_muestra_settings(Connection& c, std::string_view item_id,
                                                const UpdateItemMuestraInput& input);

// What the item is; an absent value stays, a clear flag empties its column.
struct UpdateItemSesionInput {
  std::optional<std::string> danza_id;
  std::optional<std::string> cancion_id;
  std::optional<bool> es_sin_musica;
  std::optional<std::string> notas;
  std::optional<int32_t> fase_curva_id;
  std::optional<std::string> playback_source_override;
  std::optional<bool> clear_danza;
  std::optional<bool> clear_cancion;
  std::optional<bool> clear_fase;
  std::optional<bool> clear_playback_override;
};

Result<ItemSesion> update_item_content(Connection& c, std::string_view item_id, const UpdateItemSesionInput& input);

}  // namespace marvolt::db

MV_RECORD(marvolt::db::ItemSesion, id, sesion_id, posicion, danza_id, cancion_id, es_sin_musica, notas,
          (playback, kInline), fase_curva_id, (muestra, kInline), (timing, kInline), created_at, updated_at, playback_source_override);

// The columns of every statement that reads whole items (alias `i`). Their order differs from
// the record's: the two timestamps follow `fase_curva_id`, and `playback_source_override`
// precedes the excerpt columns.
MV_ROW(marvolt::db::ItemSesion, id, sesion_id, posicion, danza_id, cancion_id, es_sin_musica, notas, playback,
       fase_curva_id, created_at, updated_at, playback_source_override, muestra, timing);

namespace marvolt::db {
inline constexpr std::string_view ITEM_SESION_COLUMNS = column_list<ItemSesion, "i">();
}  // namespace marvolt::db

MV_RECORD(marvolt::db::ItemSesionView, item, danza_nombre, cancion_titulo, cancion_artista, cancion_duracion_segundos,
          fase_curva_nombre, cancion_energia, cancion_bpm, cancion_densidad, vivencia_codes, has_local_file,
          has_unavailable_local_file, uri_spotify, uri_apple_music, uri_tidal);
// The item's columns and the facts of its dance (`d`) and song (`c`), in one statement per
// session; the artists are concatenated in their credited order.
MV_ROW_EXPRESSIONS(
    marvolt::db::ItemSesionView, (danza_nombre, "d.nombre AS danza_nombre"),
    (cancion_titulo, "c.titulo AS cancion_titulo"),
    (cancion_artista,
     "(SELECT GROUP_CONCAT(a.nombre, ', ' ORDER BY ca.orden) FROM cancion_artista ca JOIN artista a ON a.id = "
     "ca.artista_id WHERE ca.cancion_id = c.id AND ca.rol IN ('principal','feat')) AS cancion_artista"),
    (cancion_duracion_segundos,
     "COALESCE(c.duracion_segundos, (SELECT cf.duracion_segundos FROM cancion_fingerprint cf WHERE cf.cancion_id = "
     "c.id AND cf.duracion_segundos > 0 ORDER BY cf.created_at LIMIT 1)) AS cancion_duracion_segundos"),
    (fase_curva_nombre,
     "(SELECT GROUP_CONCAT(fc.codigo) FROM danza_fase_curva dfc JOIN fase_curva fc ON fc.id = dfc.fase_curva_id "
     "WHERE dfc.danza_id = i.danza_id LIMIT 1) AS fase_curva_nombre"),
    (cancion_energia, "c.energia AS cancion_energia"), (cancion_bpm, "c.bpm AS cancion_bpm"),
    (cancion_densidad, "c.densidad AS cancion_densidad"),
    (vivencia_codes,
     "(SELECT GROUP_CONCAT(lv.codigo) FROM danza_linea_vivencia dlv JOIN linea_vivencia lv ON lv.id = "
     "dlv.linea_vivencia_id WHERE dlv.danza_id = i.danza_id ORDER BY lv.id) AS vivencia_codes"),
    (has_local_file, marvolt::db::HAS_LOCAL_FILE_COLUMN),
    (has_unavailable_local_file, marvolt::db::HAS_UNAVAILABLE_LOCAL_FILE_COLUMN),
    (uri_spotify, "c.uri_spotify AS uri_spotify"), (uri_apple_music, "c.uri_apple_music AS uri_apple_music"),
    (uri_tidal, "c.uri_tidal AS uri_tidal"));
MV_ROW_DECODED(marvolt::db::ItemSesionView, (vivencia_codes, marvolt::db::split_vivencia_codes));

MV_RECORD(marvolt::db::CreateItemSesionInput, sesion_id, danza_id, cancion_id, es_sin_musica, fase_curva_id,
          fade_in_activo, fade_in_segundos, fade_out_activo, fade_out_segundos);
MV_RECORD(marvolt::db::UpdateItemAudioInput, (playback, kInline), (timing, kInline));
MV_RECORD(marvolt::db::UpdateItemMuestraInput, (muestra, kInline));
MV_RECORD(marvolt::db::UpdateItemSesionInput, danza_id, cancion_id, es_sin_musica, notas, fase_curva_id,
          playback_source_override, clear_danza, clear_cancion, clear_fase, clear_playback_override);
