/*
 * Reads and changes the public flag of a user's own content, and the stored flag for the
 * publication notice, through the database query layer. Listing merges two queries into one item
 * type; a change is routed by the request's tipo to the matching update. The first pair works on a
 * connection the caller supplies, the second takes its own from the pool.
 */
#include "profile/visibility.hpp"

#include <fmt/format.h>

#include "core/time.hpp"
#include "db/queries/colecciones.hpp"
#include "db/queries/contenido_visibilidad.hpp"
#include "db/queries/elencos.hpp"
#include "db/queries/sesiones.hpp"

namespace marvolt::profile {

namespace {

// Takes the rows by value so that their strings can be moved out; any non-zero es_publica counts
// as public.
std::vector<VisibilityItem> visibility_items_of(std::vector<db::ContenidoVisibilidad> rows, const char* tipo) {
  std::vector<VisibilityItem> items;
  items.reserve(rows.size());
  for (db::ContenidoVisibilidad& r : rows)
    items.push_back(VisibilityItem{std::move(r.id), tipo, std::move(r.nombre), r.es_publica != 0});
  return items;
}

Result<void> require_usuario_id(std::string_view id) {
  if (id.empty()) return fail(AppError::validation("usuario_id is required"));
  return {};
}

}  // namespace

Result<std::vector<VisibilityItem>> list_own_visibility_items(db::Connection& c, const std::string& me) {
  // A failure in either query ends the call with its error, so a partial list is never returned.
  std::vector<VisibilityItem> items = visibility_items_of(MV_TRY(db::list_own_sesiones_visibilidad(c, me)), "sesion");
  auto colecciones = visibility_items_of(MV_TRY(db::list_own_colecciones_visibilidad(c, me)), "coleccion");
  items.insert(items.end(), std::make_move_iterator(colecciones.begin()), std::make_move_iterator(colecciones.end()));
  return items;
}

Result<void> apply_visibility(db::Connection& c, const std::string& me, const SetVisibilityRequest& request) {
  if (request.tipo == "coleccion") {
    // The update below is not given the user, so this ownership check must come first; without it,
    // another user's row could be changed by its ID.
    MV_TRYV(db::require_coleccion_owner(c, request.id, me));
    db::UpdateColeccionInput input;
    input.es_publica = request.es_publica;
    input.notas_publicas = request.notas_publicas;
    MV_TRY(db::update_coleccion_fields(c, request.id, input));
    return {};
  }
  if (request.tipo == "sesion") {
    MV_TRYV(db::require_sesion_owner(c, request.id, me));
    db::UpdateSesionInput input;
    input.es_publica = request.es_publica;
    input.notas_publicas = request.notas_publicas;
    MV_TRY(db::update_sesion_fields(c, request.id, input));
    return {};
  }
  // This call receives the user itself, so no separate owner check precedes it; notas_publicas is
  // not passed on for this tipo.
  if (request.tipo == "elenco") return db::set_elenco_publica(c, request.id, me, request.es_publica, utc_now_iso());
  return fail(AppError::validation(
      fmt::format("tipo desconocido: '{}' (esperado 'sesion' | 'coleccion' | 'elenco')", request.tipo)));
}

Result<bool> get_publicacion_avisada(db::DbPool& pool, std::string usuario_id) {
  MV_TRYV(require_usuario_id(usuario_id));
  auto conn = MV_TRY(pool.get());
  // Anything but a readable non-zero flag, a failure included, answers false.
  auto flag = db::get_publicacion_avisada_flag(*conn, usuario_id);
  // Each test guards the next dereference, from the result down to the number. An empty ID or a
  // failed connection has already returned an error above, not false.
  return flag && *flag && **flag && ***flag != 0;
}

Result<void> mark_publicacion_avisada(db::DbPool& pool, std::string usuario_id) {
  MV_TRYV(require_usuario_id(usuario_id));
  auto conn = MV_TRY(pool.get());
  return db::set_publicacion_avisada(*conn, usuario_id, utc_now_iso());
}

}  // namespace marvolt::profile
