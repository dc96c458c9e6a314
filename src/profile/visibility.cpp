#include "profile/visibility.hpp"

#include <fmt/format.h>

#include "core/time.hpp"
#include "db/queries/colecciones.hpp"
#include "db/queries/elencos.hpp"
#include "db/queries/sesiones.hpp"

namespace marvolt::profile {

namespace {

constexpr const char* kOwnSesiones =
    "SELECT s.id, s.titulo, s.es_publica FROM sesion s\n"
    "         INNER JOIN sesion_autor sa ON sa.sesion_id = s.id\n"
    "         WHERE sa.usuario_id = ?1 AND sa.rol = 'propietario' AND s.eliminado = 0\n"
    "         ORDER BY s.updated_at DESC";
constexpr const char* kOwnColecciones =
    "SELECT id, nombre, es_publica FROM coleccion WHERE usuario_id = ?1 AND coleccion_padre_id IS NULL AND "
    "eliminado = 0 ORDER BY posicion";

auto item_of(const char* tipo) {
  return [tipo](const db::Row& r) {
    return VisibilityItem{r.get<std::string>(0), tipo, r.get<std::string>(1), r.get<int32_t>(2) != 0};
  };
}

Result<void> require_usuario_id(std::string_view id) {
  if (id.empty()) return fail(AppError::validation("usuario_id is required"));
  return {};
}

}  // namespace

Result<std::vector<VisibilityItem>> list_own_visibility_items(db::Connection& c, const std::string& me) {
  std::vector<VisibilityItem> items = MV_TRY(db::query(c, kOwnSesiones, item_of("sesion"), me));
  auto colecciones = MV_TRY(db::query(c, kOwnColecciones, item_of("coleccion"), me));
  items.insert(items.end(), std::make_move_iterator(colecciones.begin()), std::make_move_iterator(colecciones.end()));
  return items;
}

Result<void> apply_visibility(db::Connection& c, const std::string& me, const SetVisibilityRequest& request) {
  if (request.tipo == "coleccion") {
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
  if (request.tipo == "elenco") return db::set_elenco_publica(c, request.id, me, request.es_publica, utc_now_iso());
  return fail(AppError::validation(
      fmt::format("tipo desconocido: '{}' (esperado 'sesion' | 'coleccion' | 'elenco')", request.tipo)));
}

Result<bool> get_publicacion_avisada(db::DbPool& pool, std::string usuario_id) {
  MV_TRYV(require_usuario_id(usuario_id));
  auto conn = MV_TRY(pool.get());
  // Anything but a readable non-zero flag, a failure included, answers false.
  auto flag = db::query_optional(
      *conn, "SELECT publicacion_avisada FROM usuario WHERE id = ?1",
      [](const db::Row& r) { return r.get<std::optional<int32_t>>(0); }, usuario_id);
  return flag && *flag && **flag && ***flag != 0;
}

Result<void> mark_publicacion_avisada(db::DbPool& pool, std::string usuario_id) {
  MV_TRYV(require_usuario_id(usuario_id));
  auto conn = MV_TRY(pool.get());
  MV_TRY(db::execute(*conn, "UPDATE usuario SET publicacion_avisada = 1, updated_at = ?2 WHERE id = ?1", usuario_id,
                     utc_now_iso()));
  return {};
}

}  // namespace marvolt::profile
