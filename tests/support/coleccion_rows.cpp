/*
 * Writes collections, sessions and the links between them straight into the tables, and reads the
 * result back as short strings that one comparison can check. Adding a collection or a session
 * first calls add_usuario for its owner, whereas add_link creates neither of its ends.
 */
#include "support/coleccion_rows.hpp"

namespace marvolt::testing {

// The id doubles as the name and created_at as updated_at, through the repeated parameters.
void add_coleccion(db::Connection& c, const ColeccionRow& row) {
  add_usuario(c, row.owner);
  db::execute(c,
              "INSERT INTO coleccion (id, nombre, usuario_id, coleccion_padre_id, posicion, created_at, updated_at, "
              "eliminado) VALUES (?1, ?1, ?2, ?3, ?4, ?5, ?5, ?6)",
              row.id, row.owner, row.padre, row.posicion, row.created_at, row.eliminado)
      .value();
}

// Ownership is a sesion_autor row with the role propietario, so a session takes two inserts. Only
// updated_at varies; the other stamps are kT0.
void add_sesion_row(db::Connection& c, const std::string& id, const std::string& owner,
                    const std::string& updated_at) {
  add_usuario(c, owner);
  db::execute(c, "INSERT INTO sesion (id, titulo, created_at, updated_at) VALUES (?1, ?1, ?2, ?3)", id, kT0,
              updated_at)
      .value();
  db::execute(c,
              "INSERT INTO sesion_autor (sesion_id, usuario_id, rol, fecha_incorporacion) "
              "VALUES (?1, ?2, 'propietario', ?3)",
              id, owner, kT0)
      .value();
}

void add_link(db::Connection& c, const std::string& coleccion_id, const std::string& sesion_id, int posicion,
              bool eliminado) {
  db::execute(c,
              "INSERT INTO coleccion_sesion (coleccion_id, sesion_id, posicion, updated_at, eliminado) "
              "VALUES (?1, ?2, ?3, ?4, ?5)",
              coleccion_id, sesion_id, posicion, kT0, eliminado)
      .value();
}

// The inner query sorts because group_concat joins rows as they arrive. Sessions s1 at 0 and s2 at
// 1 give "s1@0 s2@1"; no live link gives NULL, turned into an empty string.
std::string links_of(db::Connection& c, const std::string& coleccion_id) {
  return db::query_scalar<std::optional<std::string>>(
             c,
             "SELECT group_concat(sesion_id || '@' || posicion, ' ') FROM (SELECT sesion_id, posicion FROM "
             "coleccion_sesion WHERE coleccion_id = ?1 AND eliminado = 0 ORDER BY posicion, sesion_id)",
             coleccion_id)
      .value()
      .value_or("");
}

// The owner matters only when padre is null, since comparing with NULL never matches and the first
// branch decides. Equal positions put the newest collection first, then go by id.
std::string children_of(db::Connection& c, const std::optional<std::string>& padre, const std::string& owner) {
  return db::query_scalar<std::optional<std::string>>(
             c,
             "SELECT group_concat(id || '@' || posicion, ' ') FROM (SELECT id, posicion FROM coleccion WHERE "
             "eliminado = 0 AND ((?1 IS NULL AND coleccion_padre_id IS NULL AND usuario_id = ?2) OR "
             "coleccion_padre_id = ?1) ORDER BY posicion, created_at DESC, id)",
             padre, owner)
      .value()
      .value_or("");
}

std::vector<std::string> outbox_ops(db::Connection& c) {
  std::vector<std::string> out;
  for (const auto& e : outbox(c)) out.push_back(e.tipo + " " + e.op + " " + e.id);
  return out;
}

}  // namespace marvolt::testing
