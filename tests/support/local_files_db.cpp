/*
 * Opens a database in a temporary folder and creates the tables in it, so each LocalFilesDb starts
 * empty. The pool is declared after the folder and so is released before it.
 */
#include "support/local_files_db.hpp"

#include <gtest/gtest.h>

namespace marvolt::testing {

namespace {
// One text with several statements, run by a single exec(). The unique index rejects a second row
// with the same ruta_local. A file row that names only its required columns counts as principal
// and available (1) and not chosen by the user (0).
constexpr const char* kSchema = R"(
CREATE TABLE cancion (id TEXT PRIMARY KEY, titulo TEXT, lufs REAL, fingerprint_chromaprint TEXT,
  duracion_segundos REAL, eliminado INTEGER NOT NULL DEFAULT 0);
CREATE TABLE cancion_fingerprint (id TEXT PRIMARY KEY, cancion_id TEXT NOT NULL REFERENCES cancion(id),
  fingerprint TEXT NOT NULL, duracion_segundos REAL, lufs REAL, calidad TEXT, origen TEXT, created_at TEXT NOT NULL);
CREATE TABLE archivo_audio_local (id TEXT PRIMARY KEY, cancion_id TEXT NOT NULL REFERENCES cancion(id),
  ruta_local TEXT NOT NULL, es_principal INTEGER NOT NULL DEFAULT 1, formato TEXT, tamano_bytes INTEGER,
  created_at TEXT NOT NULL, esta_disponible INTEGER NOT NULL DEFAULT 1, elegido_por_usuario INTEGER NOT NULL DEFAULT 0);
CREATE UNIQUE INDEX idx_archivo_audio_ruta_unique ON archivo_audio_local (ruta_local);
CREATE TABLE archivo_no_asociado (ruta_local TEXT PRIMARY KEY, fingerprint TEXT NOT NULL, duracion_segundos REAL,
  scan_at TEXT NOT NULL);
CREATE TABLE configuracion_local (clave TEXT PRIMARY KEY, valor TEXT, updated_at TEXT);
)";
}  // namespace

LocalFilesDb::LocalFilesDb() {
  db::PoolOptions o;
  o.checkout_timeout = std::chrono::milliseconds(5000);
  auto pool = db::DbPool::open(dir_ / "marvolt.db", std::string(64, 'k'), o);
  if (!pool) {
    // A constructor cannot use the ASSERT macros. After this failure pool_ stays null, so pool()
    // and exec() must not be used.
    ADD_FAILURE() << pool.error().display();
    return;
  }
  pool_ = *pool;
  exec(kSchema);
}

void LocalFilesDb::exec(const std::string& sql) {
  auto c = pool_->get();
  ASSERT_TRUE(c) << c.error().display();
  auto r = (*c)->exec(sql);
  ASSERT_TRUE(r) << r.error().display() << "\n" << sql;
}

}  // namespace marvolt::testing
