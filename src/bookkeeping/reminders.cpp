#include "bookkeeping/reminders.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bookkeeping/ids.hpp"
#include "core/time.hpp"

namespace marvolt::bookkeeping {

Result<std::unordered_map<std::string, std::string>> preferencias_de_usuario(db::Connection& c,
                                                                             std::string_view usuario_id) {
  std::unordered_map<std::string, std::string> out;
  MV_TRYV(db::for_each_row(
      c, "SELECT clave, valor FROM preferencia_usuario WHERE usuario_id = ?1 AND eliminado = 0",
      [&](const db::Row& r) { out.insert_or_assign(r.get<std::string>(0), r.get<std::string>(1)); }, usuario_id));
  return out;
}

std::string id_aviso(std::string_view usuario_id, std::string_view clave) {
  return uuid_v5(NS_AVISO, fmt::format("{}|{}", usuario_id, clave));
}

Result<bool> insertar_aviso(db::Connection& c, std::string_view usuario_id, std::string_view clave,
                            std::string_view referencia_tipo, std::string_view referencia_id, std::string_view titulo,
                            const json& datos) {
  const int64_t n = MV_TRY(db::execute(
      c,
      "INSERT OR IGNORE INTO notificacion (id, usuario_id, tipo, titulo, contenido, referencia_tipo, referencia_id, "
      "leido, archivado, created_at) VALUES (?1, ?2, 'grupos', ?3, ?4, ?5, ?6, 0, 0, ?7)",
      id_aviso(usuario_id, clave), usuario_id, titulo, datos.dump(), referencia_tipo, referencia_id, utc_now_iso()));
  return n > 0;
}

}  // namespace marvolt::bookkeeping
