/*
 * Stores session templates as rows whose `estructura` column holds a JSON list of slots, and turns
 * sessions into templates and back. Saving takes one slot per item; creating a session reads the
 * slots, spreads them over another length if asked, and inserts one item per slot. Templates are
 * deleted by a mark, so listing them and creating from them filter on `eliminado = 0`. Row changes
 * and their outbox records are separate statements, so they stay together only inside a
 * transaction the caller holds.
 */
#include "db/queries/plantillas.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/json_tree.hpp"
#include "core/time.hpp"
#include "db/outbox.hpp"
#include "db/queries/items_sesion.hpp"

namespace marvolt::db {
namespace {

// Whether a template is predefined, and whose it is.
struct PlantillaOwnership {
  bool es_predefinida = false;
  std::optional<std::string> usuario_id;
};

}  // namespace
}  // namespace marvolt::db

MV_ROW(marvolt::db::PlantillaOwnership, es_predefinida, usuario_id);

namespace marvolt::db {

namespace {

AppError template_not_found() { return AppError::not_found("Template not found"); }

// The template's record with its owner, as the other devices must store it to list it.
json owned_payload(const PlantillaSesion& p, std::string_view usuario_id) {
  json payload = codec::write(p);
  payload["usuario_id"] = usuario_id;
  return payload;
}

}  // namespace

codec::ReadResult<std::vector<PlantillaItem>> read_estructura(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return codec::mismatch(std::move(parsed).error());
  return codec::read<std::vector<PlantillaItem>>(*parsed);
}

// Unreadable text gives an empty list, and the error is lost. `create_sesion_from_plantilla_rows`
// uses the strict reader instead, so a broken template fails there and does not make an empty
// session.
std::vector<PlantillaItem> read_estructura_or_none(const std::string& text) {
  return read_estructura(text).value_or(std::vector<PlantillaItem>{});
}

std::string write_estructura(const std::vector<PlantillaItem>& slots) { return codec::write(slots).dump(); }

Result<std::vector<PlantillaSesion>> list_plantillas_of(Connection& c, std::string_view usuario_id) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM plantilla_sesion WHERE eliminado = 0 AND (es_predefinida = 1 OR usuario_id = ?1) "
      "ORDER BY es_predefinida DESC, nombre ASC",
      column_list<PlantillaSesion>());
  return query(c, sql, read_row<PlantillaSesion>, usuario_id);
}

Result<void> delete_plantilla_of(Connection& c, std::string_view plantilla_id, std::string_view usuario_id) {
  static const std::string sql = fmt::format("SELECT {} FROM plantilla_sesion WHERE id = ?1 AND eliminado = 0",
                                             column_list<PlantillaOwnership>());
  const auto found = MV_TRY(query_optional(c, sql, read_row<PlantillaOwnership>, plantilla_id));
  if (!found) return fail(template_not_found());
  // The order of the checks decides the error: a predefined template is refused as such whoever
  // asks, and one with no owner counts as not owned, since nullopt differs from every user id.
  if (found->es_predefinida) return fail(AppError::validation("Cannot delete a predefined template"));
  if (found->usuario_id != usuario_id)
    return fail(AppError::unauthorized(fmt::format("Template not owned by the signed-in user: {}", plantilla_id)));
  static const std::string row_sql =
      fmt::format("SELECT {} FROM plantilla_sesion WHERE id = ?1", column_list<PlantillaSesion>());
  // Read before the update, so the queued record starts from the template as it stood.
  const PlantillaSesion row = MV_TRY(query_one(c, row_sql, read_row<PlantillaSesion>, plantilla_id));
  const std::string now = utc_now_iso();
  MV_TRY(execute(c, "UPDATE plantilla_sesion SET eliminado = 1, eliminado_at = ?1 WHERE id = ?2", now, plantilla_id));
  // The deletion carries the template as its creation recorded it, deleted; `updated_at` keeps
  // its value.
  MV_TRY(enqueue(c, "plantilla_sesion", plantilla_id, SyncOperation::Delete,
                 deleted_row_payload(owned_payload(row, usuario_id), now)));
  return {};
}

Result<PlantillaSesion> save_sesion_as_plantilla(Connection& c, std::string_view sesion_id, std::string_view nombre,
                                                 std::string_view usuario_id) {
  PlantillaSesion p;
  for (const ItemSesion& item : MV_TRY(load_items_by_posicion(c, sesion_id))) {
    // An item without a dance, or whose dance has no phase link, leaves a slot without phase.
    PlantillaItem slot{item.posicion, std::nullopt, std::nullopt};
    // The slot takes the phase of the dance's catalogue links, not the item's own.
    if (item.danza_id)
      slot.fase_curva_id = MV_TRY(query_optional(
          c, "SELECT dfc.fase_curva_id FROM danza_fase_curva dfc WHERE dfc.danza_id = ?1 LIMIT 1",
          [](const Row& r) { return r.get<int32_t>(0); }, *item.danza_id));
    p.estructura.push_back(slot);
  }
  p.id = new_uuid_v4();
  p.nombre = std::string(nombre);
  p.created_at = p.updated_at = utc_now_iso();
  MV_TRY(execute(c,
                 "INSERT INTO plantilla_sesion (id, nombre, descripcion, es_predefinida, usuario_id, estructura, "
                 "created_at, updated_at) VALUES (?1, ?2, NULL, 0, ?3, ?4, ?5, ?5)",
                 p.id, p.nombre, usuario_id, write_estructura(p.estructura), p.created_at));
  MV_TRY(enqueue(c, "plantilla_sesion", p.id, SyncOperation::Create, sorted_keys(owned_payload(p, usuario_id))));
  return p;
}

// Scales the slots to `n` in proportion to each phase's share and groups them by phase, so the
// stored order is lost. With slots of phases 1, 1 and 2 and n = 5, phase 1 gets round(2/3 * 5) =
// 3, and phase 2, being last, takes the remaining 2. The last group skips the rounding, which
// makes the sum exactly `n`.
std::vector<PlantillaItem> spread_slots(const std::vector<PlantillaItem>& slots, int32_t n) {
  std::vector<PlantillaItem> out;
  if (n <= 0 || slots.empty()) return out;
  // The slots without phase come first (nullopt sorts before every id), then by phase id.
  std::map<std::optional<int32_t>, int64_t> counts;
  for (const auto& s : slots) ++counts[s.fase_curva_id];
  const double total = static_cast<double>(slots.size());
  int64_t remaining = n;
  size_t group = 0;
  for (const auto& [fase, count] : counts) {
    int64_t take = remaining;
    if (++group < counts.size()) {
      const double share = std::round((static_cast<double>(count) / total) * static_cast<double>(n));
      // Rounding up can ask for too much: four phases with one slot each and n = 2 have a share of
      // 1 apiece, so the first two use up the 2 and the others get none.
      take = std::min<int64_t>(remaining, static_cast<int64_t>(share));
    }
    for (int64_t k = 0; k < take; ++k) out.push_back(PlantillaItem{0, fase, std::nullopt});
    remaining = std::max<int64_t>(0, remaining - take);
  }
  return out;
}

Result<Sesion> create_sesion_from_plantilla_rows(Connection& c, const CreateSesionFromPlantillaInput& input,
                                                 std::string_view usuario_id) {
  // One call runs one insert and one outbox record per item; a sane cap keeps it short.
  if (input.num_items_override && *input.num_items_override > kMaxTemplateItems)
    return fail(AppError::validation(fmt::format("num_items_override must be at most {}", kMaxTemplateItems)));
  const auto estructura = MV_TRY(query_optional(
      c, "SELECT estructura FROM plantilla_sesion WHERE id = ?1 AND eliminado = 0",
      [](const Row& r) { return r.get<std::string>(0); }, input.plantilla_id));
  if (!estructura) return fail(template_not_found());
  auto stored = read_estructura(*estructura);
  if (!stored) return fail(AppError::io(fmt::format("Bad template structure: {}", stored.error())));
  // An override of zero or less gives no slots, hence a session without items.
  const std::vector<PlantillaItem> slots =
      input.num_items_override ? spread_slots(*stored, *input.num_items_override) : std::move(*stored);

  // The cap, the lookup and the structure are checked before the first insert, so a refusal by any
  // of them writes nothing.
  CreateSesionInput create;
  create.titulo = input.titulo;
  Sesion sesion = MV_TRY(insert_sesion_with_owner(c, create, usuario_id));
  // The index becomes `posicion`, so items run from 0 without gaps; the slots' own positions are
  // not read, and `spread_slots` leaves them all at 0.
  for (size_t k = 0; k < slots.size(); ++k) {
    const std::string item_id = new_uuid_v4();
    MV_TRY(execute(c,
                   "INSERT INTO item_sesion (id, sesion_id, posicion, es_sin_musica, marcador_inicio_seg, "
                   "fade_in_activo, fade_in_segundos, fade_out_activo, fade_out_segundos, bucle_activo, "
                   "bucle_fades_entre_rep, fase_curva_id, created_at, updated_at) VALUES (?1, ?2, ?3, 0, 0, 0, 0, 0, "
                   "0, 0, 0, ?4, ?5, ?5)",
                   item_id, sesion.id, static_cast<int64_t>(k), slots[k].fase_curva_id, utc_now_iso()));
    MV_TRY(enqueue_item_sesion(c, item_id, SyncOperation::Create));
  }
  return sesion;
}

}  // namespace marvolt::db
