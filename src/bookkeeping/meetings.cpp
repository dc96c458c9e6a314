/*
 * Stores and reads a course's meetings, keyed by an id computed from course and date. Lookup
 * recomputes that id, while saving uses the one already in the record, so a caller must fill it
 * from the same function for later lookups to find the row.
 */
#include "bookkeeping/meetings.hpp"

#include <fmt/format.h>

#include "bookkeeping/ids.hpp"
#include "core/time.hpp"
#include "db/outbox.hpp"

namespace marvolt::bookkeeping {

Result<std::vector<Encuentro>> encuentros_de_curso(db::Connection& c, std::string_view curso_id) {
  return db::query_encuentros_de_curso(c, curso_id);
}

std::string id_encuentro(std::string_view curso_id, std::string_view fecha) {
  return uuid_v5(NS_ENCUENTRO, fmt::format("{}|{}", curso_id, fecha));
}

Result<std::optional<Encuentro>> encuentro_por_id(db::Connection& c, std::string_view curso_id,
                                                  std::string_view fecha) {
  return db::find_encuentro(c, id_encuentro(curso_id, fecha));
}

Result<void> guardar_encuentro(db::Connection& c, const Encuentro& e, db::SyncOperation op) {
  const std::string now = utc_now_iso();
  std::optional<std::string> presentes;
  // A missing attendance list stays null, distinct from a list with nobody in it, which is stored
  // as [].
  if (e.presentes) presentes = json(*e.presentes).dump();
  return in_savepoint(c, [&]() -> Result<void> {
    // The creation time comes from the upsert, since the row may exist already; a single now
    // serves both row and payload, so their update stamps match.
    const std::string created_at = MV_TRY(db::upsert_encuentro(c, e, presentes, now));
    json p = json::object();
    p["id"] = e.id;
    p["curso_id"] = e.curso_id;
    p["fecha"] = e.fecha;
    p["extra"] = e.extra;
    p["cancelado"] = e.cancelado;
    p["celebrado"] = e.celebrado;
    p["nota"] = codec::write(e.nota);
    p["movido_desde"] = codec::write(e.movido_desde);
    p["presentes"] = codec::write(presentes);
    p["created_at"] = created_at;
    p["updated_at"] = now;
    MV_TRY(db::enqueue(c, "grupo_encuentro", e.id, op, with_deletion_state(std::move(p), false, now)));
    return {};
  });
}

Result<std::vector<MiembroAsistencia>> miembros_del_grupo(db::Connection& c, std::string_view grupo_id) {
  return db::query_miembros_asistencia(c, grupo_id);
}

}  // namespace marvolt::bookkeeping
