// Rows the group tests stand on, written with plain SQL on a real database.
#pragma once

#include <string>

#include "support/session_rows.hpp"
#include "support/test_db.hpp"

namespace marvolt::testing {

// The extra texts are pasted in as they stand, so each must start with its own comma and both must
// list the same number of items in the same order: ", a, b" goes with ", 1, 'x'". Values are
// quoted but not escaped, so an apostrophe in a name breaks the statement.
inline void add_grupo(db::Connection& c, const std::string& id, const std::string& owner,
                      const std::string& nombre = "Grupo", const std::string& extra_columns = "",
                      const std::string& extra_values = "") {
  exec_ok(c, "INSERT INTO grupo (id, usuario_id, nombre, nivel_id, estado, tipo, created_at, updated_at" +
                 extra_columns + ") VALUES ('" + id + "', '" + owner + "', '" + nombre +
                 "', 1, 'activo', 'regular', 't0', 't0'" + extra_values + ")");
}

inline void add_alumno(db::Connection& c, const std::string& id, const std::string& owner,
                       const std::string& nombre = "Alumna", const std::string& extra_columns = "",
                       const std::string& extra_values = "") {
  exec_ok(c, "INSERT INTO alumno (id, usuario_id, nombre, created_at, updated_at" + extra_columns + ") VALUES ('" +
                 id + "', '" + owner + "', '" + nombre + "', 't0', 't0'" + extra_values + ")");
}

// estado and eliminado are written independently, so a row can be 'activo' and still carry the
// eliminado flag.
inline void enrol(db::Connection& c, const std::string& grupo, const std::string& alumno,
                  const std::string& estado = "activo", int eliminado = 0) {
  exec_ok(c, "INSERT INTO grupo_alumno (grupo_id, alumno_id, estado, eliminado, created_at, updated_at) VALUES ('" +
                 grupo + "', '" + alumno + "', '" + estado + "', " + std::to_string(eliminado) + ", 't0', 't0')");
}

// Names no usuario_id, so the owner is left to the table's default.
inline void add_bare_sesion(db::Connection& c, const std::string& id, const std::string& titulo = "Sesión") {
  exec_ok(c, "INSERT INTO sesion (id, titulo, es_publica, es_colaborativa, created_at, updated_at) VALUES ('" + id +
                 "', '" + titulo + "', 0, 0, 't0', 't0')");
}

inline void add_clase(db::Connection& c, const std::string& id, const std::string& sesion, const std::string& grupo,
                      const std::string& owner, const std::string& fecha, int eliminado = 0) {
  // An empty grupo is written as SQL NULL rather than as an empty text, which makes a class
  // without a group.
  exec_ok(c, "INSERT INTO instancia_uso_sesion (id, sesion_id, grupo_id, usuario_id, fecha, eliminado, created_at, "
             "updated_at) VALUES ('" + id + "', '" + sesion + "', " + (grupo.empty() ? "NULL" : "'" + grupo + "'") +
                 ", '" + owner + "', '" + fecha + "', " + std::to_string(eliminado) + ", 't0', 't0')");
}

inline void mark(db::Connection& c, const std::string& clase, const std::string& alumno, bool presente) {
  // OR REPLACE lets a test change its mind: a row that clashes on a unique key is replaced instead
  // of failing the insert.
  exec_ok(c, "INSERT OR REPLACE INTO registro_asistencia (instancia_uso_id, alumno_id, presente) VALUES ('" + clase +
                 "', '" + alumno + "', " + (presente ? "1" : "0") + ")");
}

// Makes every later outbox write fail, as a full disk or a broken table would.
inline void break_outbox(db::Connection& c) {
  // ABORT undoes only the failing statement and leaves an open transaction open, so the code under
  // test has to roll back its earlier writes itself. Updates and deletes on the table still work.
  // The trigger stays in the database, and a second call there fails because the name is taken.
  exec_ok(c, "CREATE TRIGGER outbox_broken BEFORE INSERT ON cola_sincronizacion BEGIN "
             "SELECT RAISE(ABORT, 'outbox unavailable'); END");
}

}  // namespace marvolt::testing
