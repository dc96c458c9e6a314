/*
 * Fills a test database with rows and reads the outbox back. Most helpers write fixed SQL with
 * bound values and the constant time kT0, so that their rows carry the same times in every run.
 * add_sesion goes through the program's own insert routine instead, and add_item splices its
 * columns into the text of the statement.
 */
#include "support/session_rows.hpp"

#include <stdexcept>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/digest.hpp"
#include "db/queries/sesiones.hpp"

namespace marvolt::testing {

void exec_ok(db::Connection& c, const std::string& sql) {
  // The message carries the SQL as well, since add_item puts its statement together at run time.
  if (auto r = c.exec(sql); !r) throw std::runtime_error(r.error().display() + "\n" + sql);
}

void add_danza(db::Connection& c, const DanzaRow& d) {
  // ?3 stands twice, so the one bound kT0 fills both created_at and updated_at.
  db::execute(c, "INSERT INTO danza (id, nombre, created_at, updated_at) VALUES (?1, ?2, ?3, ?3)", d.id, d.nombre, kT0)
      .value();
  for (int f : d.fases)
    db::execute(c, "INSERT INTO danza_fase_curva (danza_id, fase_curva_id) VALUES (?1, ?2)", d.id, f).value();
  for (int l : d.lineas)
    db::execute(c, "INSERT INTO danza_linea_vivencia (danza_id, linea_vivencia_id) VALUES (?1, ?2)", d.id, l).value();
}

void add_cancion(db::Connection& c, const CancionRow& s) {
  db::execute(c,
              "INSERT INTO cancion (id, titulo, duracion_segundos, energia, uri_spotify, created_at, updated_at) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)",
              s.id, s.titulo, s.duracion, s.energia, s.uri_spotify, kT0)
      .value();
}

void add_fingerprint(db::Connection& c, const std::string& cancion_id, double duracion, const std::string& created_at) {
  // The random part makes each fingerprint different, so two calls for one song give two distinct
  // ones.
  db::execute(c,
              "INSERT INTO cancion_fingerprint (id, cancion_id, fingerprint, duracion_segundos, created_at) "
              "VALUES (?1, ?2, ?3, ?4, ?5)",
              "cfp-" + new_uuid_v4(), cancion_id, "AQAA" + new_uuid_v4(), duracion, created_at)
      .value();
}

void add_archivo(db::Connection& c, const std::string& cancion_id, bool principal, bool disponible) {
  db::execute(c,
              "INSERT INTO archivo_audio_local (id, cancion_id, ruta_local, es_principal, esta_disponible, created_at) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
              new_uuid_v4(), cancion_id, "/musica/" + new_uuid_v4() + ".mp3", principal, disponible, kT0)
      .value();
}

void add_artista(db::Connection& c, const std::string& cancion_id, const std::string& nombre, const std::string& rol,
                 int orden) {
  // Each call makes an artist of its own, even for a name used before, and the name goes into
  // nombre_normalizado just as given.
  const std::string id = new_uuid_v4();
  db::execute(c,
              "INSERT INTO artista (id, nombre, nombre_normalizado, fuente, created_at, updated_at) "
              "VALUES (?1, ?2, ?2, 'catalogo', ?3, ?3)",
              id, nombre, kT0)
      .value();
  db::execute(c, "INSERT INTO cancion_artista (cancion_id, artista_id, rol, orden) VALUES (?1, ?2, ?3, ?4)", cancion_id,
              id, rol, orden)
      .value();
}

void add_usuario(db::Connection& c, const std::string& id) {
  // OR IGNORE skips a row that breaks a uniqueness rule, so asking again for a user who is already
  // there is no error.
  db::execute(c,
              "INSERT OR IGNORE INTO usuario (id, email, nombre, created_at, updated_at) VALUES (?1, ?2, ?2, ?3, ?3)",
              id, id + "@example.com", kT0)
      .value();
}

std::string add_sesion(db::Connection& c, const std::string& owner, const std::string& titulo) {
  db::CreateSesionInput in;
  in.titulo = titulo;
  return db::insert_sesion_with_owner(c, in, owner).value().id;
}

std::string add_item(db::Connection& c, const std::string& sesion_id, int posicion,
                     const std::vector<std::pair<std::string, std::string>>& columns) {
  std::string id = new_uuid_v4();
  std::string names, values;
  for (const auto& [k, v] : columns) {
    if (k == "id") {  // a literal id of the caller's ('…') in place of a new one
      // Takes off the quotes, as the statement below adds its own: 'c1' has 4 characters, and the
      // 2 from position 1 on give c1. An unquoted id would lose its first and last characters.
      id = v.substr(1, v.size() - 2);
      continue;
    }
    // Each column brings its own leading comma, so an empty list still gives valid SQL. The value
    // goes in as it stands: text needs its quotes, while NULL or a number does not.
    names += ", " + k;
    values += ", " + v;
  }
  exec_ok(c, fmt::format("INSERT INTO item_sesion (id, sesion_id, posicion, created_at, updated_at{}) "
                         "VALUES ('{}', '{}', {}, '{}', '{}'{})",
                         names, id, sesion_id, posicion, kT0, kT0, values));
  return id;
}

std::vector<OutboxEntry> outbox(db::Connection& c) {
  // A row without an updated_at shows its created_at instead, and rowid settles the order of rows
  // created at the same time.
  return db::query(c,
                   "SELECT entidad_tipo, entidad_id, operacion, datos, COALESCE(updated_at, created_at) "
                   "FROM cola_sincronizacion WHERE estado = 'pendiente' ORDER BY created_at, rowid",
                   [](const db::Row& r) {
                     return OutboxEntry{r.get<std::string>(0), r.get<std::string>(1), r.get<std::string>(2),
                                        r.get<std::string>(3), r.get<std::string>(4)};
                   })
      .value();
}

// Removes the rows in every state, not just the waiting ones that outbox() shows.
void clear_outbox(db::Connection& c) { exec_ok(c, "DELETE FROM cola_sincronizacion"); }

int64_t count(db::Connection& c, const std::string& sql) { return db::query_scalar<int64_t>(c, sql).value(); }

}  // namespace marvolt::testing
