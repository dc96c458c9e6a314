#include "db/queries/items_sesion.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/json_sorted_text.hpp"
#include "core/json_tree.hpp"
#include "core/time.hpp"
#include "db/outbox.hpp"
#include "db/queries/item_sesion_order.hpp"
#include "db/queries/sesiones.hpp"

namespace marvolt::db {

ItemSesion item_sesion_from_row(const Row& r) { return read_row<ItemSesion>(r); }

Result<ItemSesion> load_item_sesion(Connection& c, std::string_view id) {
  const std::string sql =
      fmt::format("SELECT {} FROM item_sesion i WHERE i.id = ?1 AND i.eliminado = 0", ITEM_SESION_COLUMNS);
  auto item = MV_TRY(query_optional(c, sql, item_sesion_from_row, id));
  if (!item) return fail(AppError::not_found(fmt::format("Session item not found: {}", id)));
  return std::move(*item);
}

Result<std::vector<ItemSesion>> load_items_by_posicion(Connection& c, std::string_view sesion_id) {
  const std::string sql = fmt::format(
      "SELECT {} FROM item_sesion i WHERE i.sesion_id = ?1 AND i.eliminado = 0 ORDER BY {}", ITEM_SESION_COLUMNS,
      ITEM_SESION_ORDER);
  return query(c, sql, item_sesion_from_row, sesion_id);
}

json item_sesion_to_json(const ItemSesion& item) { return sorted_keys(codec::write(item)); }

std::string item_sesion_payload_text(const ItemSesion& item) { return codec::to_sorted_text(item); }

Result<void> enqueue_item_record(Connection& c, const ItemSesion& item, SyncOperation operation) {
  MV_TRY(enqueue_text(c, "item_sesion", item.id, operation, [&] { return item_sesion_payload_text(item); }));
  return {};
}

Result<ItemSesion> enqueue_item_sesion(Connection& c, std::string_view item_id, SyncOperation operation) {
  ItemSesion item = MV_TRY(load_item_sesion(c, item_id));
  MV_TRYV(enqueue_item_record(c, item, operation));
  return item;
}

Result<std::vector<ItemSesionView>> load_items_of_sesion(Connection& c, std::string_view sesion_id) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM item_sesion i LEFT JOIN danza d ON d.id = i.danza_id LEFT JOIN cancion c ON c.id = i.cancion_id "
      "WHERE i.sesion_id = ?1 AND i.eliminado = 0 ORDER BY {}",
      column_list<ItemSesionView, "i">(), ITEM_SESION_ORDER);
  return query(c, sql, read_row<ItemSesionView>, sesion_id);
}

std::optional<int32_t> estimate_duracion(const std::vector<ItemSesionView>& items) {
  double total = 0.0;
  for (const ItemSesionView& v : items) {
    const ItemSesion& it = v.item;
    if (it.es_sin_musica || !it.cancion_id || !v.cancion_duracion_segundos) continue;
    const ItemPlayback& p = it.playback;
    const double end = p.marcador_fin_seg.value_or(*v.cancion_duracion_segundos);
    double span = end - p.marcador_inicio_seg;
    if (!(span > 0)) span = 0;
    // A pass count below zero would take time away from the other items; it plays nothing.
    if (p.bucle_activo && p.bucle_repeticiones) span *= std::max(0, *p.bucle_repeticiones);
    total += span;
  }
  if (!(total > 0)) return std::nullopt;
  const double rounded = std::round(total);
  if (rounded >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(rounded);
}

Result<std::optional<int32_t>> recompute_sesion_duracion(Connection& c, std::string_view sesion_id) {
  const auto estimate = estimate_duracion(MV_TRY(load_items_of_sesion(c, sesion_id)));
  MV_TRY(execute(c, "UPDATE sesion SET duracion_estimada_segundos = ?1 WHERE id = ?2", estimate, sesion_id));
  const Sesion s = MV_TRY(load_sesion(c, sesion_id));
  MV_TRY(enqueue(c, "sesion", s.id, SyncOperation::Update, sesion_to_json(s)));
  return estimate;
}

Result<ItemsRenumbered> renumber_items_leaving_place(Connection& c, std::string_view sesion_id, int64_t before,
                                                     std::string_view now) {
  struct Placed {
    std::string id;
    int64_t posicion;
  };
  static const std::string sql = fmt::format(
      "SELECT i.id, i.posicion FROM item_sesion i WHERE i.sesion_id = ?1 AND i.eliminado = 0 ORDER BY {}",
      ITEM_SESION_ORDER);
  const auto items = MV_TRY(query(
      c, sql, [](const Row& r) { return Placed{r.get<std::string>(0), r.get<int64_t>(1)}; }, sesion_id));
  ItemsRenumbered out;
  int64_t next = 0;
  bool placed = false;
  for (const Placed& it : items) {
    if (!placed && it.posicion >= before) {
      out.free_place = static_cast<int32_t>(next++);
      placed = true;
    }
    if (it.posicion != next) {
      MV_TRY(execute(c, "UPDATE item_sesion SET posicion = ?1, updated_at = ?2 WHERE id = ?3", next, now, it.id));
      out.moved.push_back(it.id);
    }
    ++next;
  }
  if (!placed) out.free_place = static_cast<int32_t>(next);
  return out;
}

Result<ItemSesion> create_item(Connection& c, const CreateItemSesionInput& in) {
  const std::string id = new_uuid_v4();
  const std::string now = utc_now_iso();
  const auto last = MV_TRY(query_scalar<std::optional<int64_t>>(
      c, "SELECT MAX(posicion) FROM item_sesion WHERE sesion_id = ?1 AND eliminado = 0", in.sesion_id));
  int64_t posicion = last ? *last + 1 : 0;
  std::vector<std::string> moved;
  if (posicion > std::numeric_limits<int32_t>::max()) {
    ItemsRenumbered room = MV_TRY(
        renumber_items_leaving_place(c, in.sesion_id, std::numeric_limits<int64_t>::max(), now));
    posicion = room.free_place;
    moved = std::move(room.moved);
  }
  MV_TRY(execute(c,
                 "INSERT INTO item_sesion (id, sesion_id, posicion, danza_id, cancion_id, es_sin_musica, "
                 "fase_curva_id, fade_in_activo, fade_in_segundos, fade_out_activo, fade_out_segundos, created_at, "
                 "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?12)",
                 id, in.sesion_id, posicion, in.danza_id, in.cancion_id, in.es_sin_musica.value_or(false),
                 in.fase_curva_id, in.fade_in_activo.value_or(false), in.fade_in_segundos.value_or(0.0),
                 in.fade_out_activo.value_or(false), in.fade_out_segundos.value_or(0.0), now));
  MV_TRYV(touch_sesion(c, in.sesion_id));
  ItemSesion item = MV_TRY(enqueue_item_sesion(c, id, SyncOperation::Create));
  for (const auto& m : moved) MV_TRY(enqueue_item_sesion(c, m, SyncOperation::Update));
  MV_TRY(recompute_sesion_duracion(c, in.sesion_id));
  return item;
}

namespace {

Result<bool> live_items_share_a_position(Connection& c, std::string_view sesion_id) {
  return query_scalar<bool>(
      c, "SELECT COUNT(*) > COUNT(DISTINCT posicion) FROM item_sesion WHERE sesion_id = ?1 AND eliminado = 0",
      sesion_id);
}

}  // namespace

Result<void> delete_item(Connection& c, std::string_view item_id) {
  const ItemSesion item = MV_TRY(load_item_sesion(c, item_id));
  const std::string now = utc_now_iso();
  MV_TRY(execute(c, "UPDATE item_sesion SET eliminado = 1, eliminado_at = ?1, updated_at = ?1 WHERE id = ?2", now,
                 item_id));
  std::vector<std::string> moved;
  if (MV_TRY(live_items_share_a_position(c, item.sesion_id))) {
    // Moved one place forward, the items behind would join those already at the place they
    // move into, and the ids would order the two anew: the items are placed 0 … n−1 instead.
    moved = MV_TRY(renumber_items_leaving_place(c, item.sesion_id, std::numeric_limits<int64_t>::max(), now)).moved;
  } else {
    static const std::string behind = fmt::format(
        "SELECT i.id FROM item_sesion i WHERE i.sesion_id = ?1 AND i.posicion > ?2 AND i.eliminado = 0 ORDER BY {}",
        ITEM_SESION_ORDER);
    moved = MV_TRY(query(c, behind, [](const Row& r) { return r.get<std::string>(0); }, item.sesion_id, item.posicion));
    MV_TRY(execute(c,
                   "UPDATE item_sesion SET posicion = posicion - 1, updated_at = ?1 WHERE sesion_id = ?2 AND "
                   "posicion > ?3 AND eliminado = 0",
                   now, item.sesion_id, item.posicion));
  }
  MV_TRYV(touch_sesion(c, item.sesion_id));
  ItemSesion deleted = item;
  deleted.updated_at = now;
  MV_TRY(enqueue(c, "item_sesion", item_id, SyncOperation::Delete, deleted_row_payload(item_sesion_to_json(deleted), now)));
  for (const auto& id : moved) MV_TRY(enqueue_item_sesion(c, id, SyncOperation::Update));
  MV_TRY(recompute_sesion_duracion(c, item.sesion_id));
  return {};
}

Result<void> reorder_items(Connection& c, std::string_view sesion_id, const std::vector<std::string>& item_ids) {
  const std::string now = utc_now_iso();
  for (size_t i = 0; i < item_ids.size(); ++i) {
    // An id that is unknown, deleted or of another session keeps its index used up.
    const int64_t changed = MV_TRY(execute(
        c, "UPDATE item_sesion SET posicion = ?1, updated_at = ?2 WHERE id = ?3 AND sesion_id = ?4 AND eliminado = 0",
        static_cast<int64_t>(i), now, item_ids[i], sesion_id));
    if (changed > 0) MV_TRY(enqueue_item_sesion(c, item_ids[i], SyncOperation::Update));
  }
  return touch_sesion(c, sesion_id);
}

Result<ItemSesion> update_item_audio_settings(Connection& c, std::string_view item_id, UpdateItemAudioInput in) {
  const std::string now = utc_now_iso();
  const ItemSesion item = MV_TRY(load_item_sesion(c, item_id));
  const ItemPlayback& p = in.playback;
  ItemPlaybackTiming& t = in.timing;
  t.cambios_numero = std::clamp(t.cambios_numero, 0, kMaxCambios);
  if (t.cambios_volumen) t.cambios_volumen = std::clamp(*t.cambios_volumen, 0.0, 1.0);
  if (t.cambios_duracion_segundos) t.cambios_duracion_segundos = std::max(*t.cambios_duracion_segundos, kMinCambioDuracion);
  MV_TRY(execute(c,
                 "UPDATE item_sesion SET marcador_inicio_seg = ?1, marcador_fin_seg = ?2, fade_in_activo = ?3, "
                 "fade_in_segundos = ?4, fade_out_activo = ?5, fade_out_segundos = ?6, bucle_activo = ?7, "
                 "bucle_repeticiones = ?8, bucle_fades_entre_rep = ?9, demora_segundos = ?10, "
                 "bucle_demora_entre_segundos = ?11, cambios_numero = ?12, cambios_volumen = ?13, "
                 "cambios_duracion_segundos = ?14, updated_at = ?15 WHERE id = ?16 AND eliminado = 0",
                 p.marcador_inicio_seg, p.marcador_fin_seg, p.fade_in_activo, p.fade_in_segundos, p.fade_out_activo,
                 p.fade_out_segundos, p.bucle_activo, p.bucle_repeticiones, p.bucle_fades_entre_rep,
                 t.demora_segundos, t.bucle_demora_entre_segundos, t.cambios_numero, t.cambios_volumen,
                 t.cambios_duracion_segundos, now, item_id));
  MV_TRYV(touch_sesion(c, item.sesion_id));
  ItemSesion updated = MV_TRY(enqueue_item_sesion(c, item_id, SyncOperation::Update));
  MV_TRY(recompute_sesion_duracion(c, item.sesion_id));
  return updated;
}

Result<ItemSesion> update_item_muestra_settings(Connection& c, std::string_view item_id,
                                                const UpdateItemMuestraInput& input) {
  const ItemMuestra& in = input.muestra;
  const std::string now = utc_now_iso();
  const ItemSesion item = MV_TRY(load_item_sesion(c, item_id));
  if (in.muestra_activa && (!item.cancion_id || item.es_sin_musica))
    return fail(AppError::validation("Cannot activate muestra without a canción or on a 'sin música' item"));
  if (in.muestra_fin_seg) {
    if (!(in.muestra_inicio_seg < *in.muestra_fin_seg))
      return fail(AppError::validation("muestra_inicio_seg must be less than muestra_fin_seg"));
    const double length = *in.muestra_fin_seg - in.muestra_inicio_seg;
    const double fades = (in.muestra_fade_in_activo ? in.muestra_fade_in_segundos : 0.0) +
                         (in.muestra_fade_out_activo ? in.muestra_fade_out_segundos : 0.0);
    if (fades > length) return fail(AppError::validation("Sum of fades exceeds muestra fragment duration"));
  }
  MV_TRY(execute(c,
                 "UPDATE item_sesion SET muestra_activa = ?1, muestra_inicio_seg = ?2, muestra_fin_seg = ?3, "
                 "muestra_fade_in_activo = ?4, muestra_fade_in_segundos = ?5, muestra_fade_out_activo = ?6, "
                 "muestra_fade_out_segundos = ?7, muestra_demora_segundos = ?8, updated_at = ?9 WHERE id = ?10 AND "
                 "eliminado = 0",
                 in.muestra_activa, in.muestra_inicio_seg, in.muestra_fin_seg, in.muestra_fade_in_activo,
                 in.muestra_fade_in_segundos, in.muestra_fade_out_activo, in.muestra_fade_out_segundos,
                 in.muestra_demora_segundos, now, item_id));
  MV_TRYV(touch_sesion(c, item.sesion_id));
  return enqueue_item_sesion(c, item_id, SyncOperation::Update);
}

Result<ItemSesion> update_item_content(Connection& c, std::string_view item_id, const UpdateItemSesionInput& in) {
  // The item's own session is the one touched and recomputed, whatever the caller named.
  const ItemSesion item = MV_TRY(load_item_sesion(c, item_id));
  std::vector<Value> values{Value(utc_now_iso())};
  std::string sets = "updated_at = ?1";
  auto assign = [&](const char* column, const auto& v) {
    values.emplace_back(v);
    sets += fmt::format(", {} = ?{}", column, values.size());
  };
  auto empty_as_null = [](const std::string& s) { return s.empty() ? Value() : Value(s); };
  if (in.clear_danza.value_or(false)) assign("danza_id", nullptr);
  else if (in.danza_id) assign("danza_id", *in.danza_id);
  if (in.clear_cancion.value_or(false)) assign("cancion_id", nullptr);
  else if (in.cancion_id) assign("cancion_id", *in.cancion_id);
  if (in.es_sin_musica) assign("es_sin_musica", *in.es_sin_musica);
  if (in.notas) assign("notas", empty_as_null(*in.notas));
  if (in.clear_fase.value_or(false)) assign("fase_curva_id", nullptr);
  else if (in.fase_curva_id) assign("fase_curva_id", *in.fase_curva_id);
  if (in.clear_playback_override.value_or(false)) assign("playback_source_override", nullptr);
  else if (in.playback_source_override) assign("playback_source_override", empty_as_null(*in.playback_source_override));
  values.emplace_back(std::string(item_id));
  const std::string sql = fmt::format("UPDATE item_sesion SET {} WHERE id = ?{} AND eliminado = 0", sets, values.size());
  if (MV_TRY(execute_values(c, sql, values)) == 0)
    return fail(AppError::not_found(fmt::format("Session item not found: {}", item_id)));
  MV_TRYV(touch_sesion(c, item.sesion_id));
  ItemSesion updated = MV_TRY(enqueue_item_sesion(c, item_id, SyncOperation::Update));
  MV_TRY(recompute_sesion_duracion(c, item.sesion_id));
  return updated;
}

}  // namespace marvolt::db
