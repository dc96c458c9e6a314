/*
 * Fills a migrated database with a fixed set of users, song sets, dances, songs, files and
 * associations, and shares one such database among the tests of a suite. Opening runs in a strict
 * order: the pool, the migrations, the placeholder artist, then the rows, because one song is
 * credited to that artist. The suite's setup keeps the directory and the pool in static members,
 * and its teardown lets go of the pool first. Signing in is a separate step that a test asks for
 * itself.
 */
#include "support/catalog_fixture.hpp"

#include "core/time.hpp"
#include "db/migrations.hpp"
#include "db/queries/configuracion_local.hpp"
#include "support/temp_dir.hpp"

namespace marvolt::testing {

namespace {

// Rows come after the rows they refer to, and the ids must match the constants in CatalogIds.
// Several values are there for readers to sort out: the credits of 'c-beber' are not in order and
// two of them have orden 0, the levels of 'd-ronda' go in as 4 then 1, and its main line is the
// second one. Genres come as a list, as the bare word 'rock' and as '[]'. A photo is bytes, zero
// bytes or NULL, and one 'pt' block translation is empty text. Changing a value here can change
// what many tests expect.
constexpr const char* kCatalogSql = R"sql(
INSERT INTO usuario (id, email, nombre, created_at, updated_at) VALUES
  ('u-ana', 'ana@example.org', 'Ana', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z'),
  ('u-bruno', 'bruno@example.org', 'Bruno', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z');

INSERT INTO elenco (id, nombre, tipo, usuario_id, es_raiz, etiqueta, is_installed, eliminado, created_at, updated_at) VALUES
  ('el-2009', 'Elenco 2009', 'oficial', NULL, 0, 'E. 2009', 1, 0, '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z'),
  ('el-escuela', 'Escuela del Sur', 'escuela', NULL, 0, 'Esc. A', 1, 0, '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z'),
  ('el-comunidad', 'Comunidad Norte', 'comunidad', NULL, 0, 'Com. N', 0, 0, '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z'),
  ('el-borrado', 'Escuela cerrada', 'escuela', NULL, 0, 'Esc. Z', 1, 1, '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z'),
  ('el-raiz-ana', 'Mi colección', 'personalizado', 'u-ana', 1, NULL, 1, 0, '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z'),
  ('el-ana-favoritas', 'Favoritas de Ana', 'personalizado', 'u-ana', 0, NULL, 1, 0, '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z'),
  ('el-raiz-bruno', 'Colección de Bruno', 'personalizado', 'u-bruno', 1, NULL, 1, 0, '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z');

INSERT INTO danza (id, code, nombre, alias, resumen, es_oficial, creado_por_usuario_id, is_canonical,
                   primera_fuente_elenco_id, eliminado, created_at, updated_at) VALUES
  ('d-ronda', 'RONDA-INT', 'Ronda de integración', 'Ronda inicial', 'Todos en círculo', 1, NULL, 1, NULL, 0, '2024-01-01T00:00:00.000Z', '2024-01-02T00:00:00.000Z'),
  ('d-caminar', 'CAMINAR', 'Caminar con alegría', NULL, NULL, 1, NULL, 1, NULL, 0, '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z'),
  ('d-agua', 'AGUA-ESC', 'Danza del agua', 'Fluir', NULL, 0, NULL, 0, 'el-escuela', 0, '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z'),
  ('d-luna', 'LUNA-COM', 'Danza de la luna', NULL, NULL, 0, NULL, 0, 'el-comunidad', 0, '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z'),
  ('d-sombra', 'SOMBRA', 'Danza de la sombra', NULL, NULL, 0, NULL, 0, NULL, 0, '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z'),
  ('d-borrada', 'BORRADA', 'Ronda borrada', NULL, NULL, 1, NULL, 1, NULL, 1, '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z'),
  ('d-mia', 'usr-d-mia', 'Mi danza', NULL, NULL, 0, 'u-ana', 0, NULL, 0, '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z');

INSERT INTO elenco_danza (elenco_id, danza_id) VALUES
  ('el-2009', 'd-ronda'), ('el-escuela', 'd-agua'), ('el-comunidad', 'd-luna'), ('el-borrado', 'd-sombra'),
  ('el-raiz-ana', 'd-mia'), ('el-comunidad', 'd-ronda');

INSERT INTO danza_linea_vivencia (danza_id, linea_vivencia_id, es_principal) VALUES
  ('d-ronda', 1, 0), ('d-ronda', 2, 1), ('d-agua', 4, 1), ('d-caminar', 1, 1);
INSERT INTO danza_nivel (danza_id, nivel_id) VALUES ('d-ronda', 4), ('d-ronda', 1), ('d-agua', 2);
INSERT INTO danza_fase_curva (danza_id, fase_curva_id) VALUES ('d-ronda', 1), ('d-agua', 4);
INSERT INTO danza_agrupacion (danza_id, agrupacion_id) VALUES ('d-ronda', 4);
INSERT INTO danza_categoria (danza_id, categoria_id) VALUES ('d-ronda', 1), ('d-ronda', 19);

INSERT INTO danza_traduccion (danza_id, idioma, nombre, alias, resumen) VALUES
  ('d-ronda', 'pt', 'Roda de integração', NULL, 'Todos em círculo');
INSERT INTO enum_traduccion (tabla, id_enum, idioma, nombre) VALUES
  ('linea_vivencia', 1, 'pt', 'Vitalidade'), ('nivel', 1, 'pt', 'Iniciação');

INSERT INTO danza_contenido_fuente (id, danza_id, elenco_id, autor_nombre, created_at, updated_at) VALUES
  ('dcf-ronda-2009', 'd-ronda', 'el-2009', NULL, '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z'),
  ('dcf-ronda-ana', 'd-ronda', NULL, 'Ana', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z');
INSERT INTO danza_contenido_bloque (id, contenido_fuente_id, clave, contenido, orden, created_at, updated_at) VALUES
  ('dcb-1', 'dcf-ronda-2009', 'objetivos', 'Integrar al grupo', 0, 'x', 'x'),
  ('dcb-2', 'dcf-ronda-2009', 'mi_clave', 'Texto libre', 0, 'x', 'x'),
  ('dcb-3', 'dcf-ronda-2009', 'descripcion_consigna', 'Tomarse de las manos', 2, 'x', 'x'),
  ('dcb-4', 'dcf-ronda-ana', 'observaciones', 'Con calma', 0, 'x', 'x');
INSERT INTO danza_contenido_bloque_traduccion (contenido_bloque_id, idioma, contenido) VALUES
  ('dcb-1', 'pt', 'Integrar o grupo'), ('dcb-3', 'pt', '');

INSERT INTO artista (id, code, nombre, nombre_normalizado, fuente, eliminado, foto, foto_url, created_at, updated_at) VALUES
  ('a-tom-jobim', 'ART-JOBIM', 'Antônio Jobim', 'antonio jobim', 'catalogo', 0, x'89504E470D0A1A0A', 'https://img.example/jobim.jpg', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z'),
  ('a-marta', NULL, 'Marta Sol', 'marta sol', 'catalogo', 0, x'', NULL, '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z'),
  ('a-vinicius', NULL, 'Vinícius de Moraes', 'vinicius de moraes', 'catalogo', 0, NULL, NULL, '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z'),
  ('a-luis', NULL, 'Luis Pérez', 'luis perez', 'catalogo', 0, NULL, NULL, '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z'),
  ('a-nueva', NULL, 'Luna Nueva', 'luna nueva', 'catalogo', 0, NULL, NULL, '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z'),
  ('a-pooler', NULL, 'Pool Player', 'pool player', 'id3', 0, NULL, NULL, '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z'),
  ('a-gone', NULL, 'Gone Artist', 'gone artist', 'catalogo', 1, NULL, NULL, '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z');

INSERT INTO cancion (id, code, titulo, album, album_anio, duracion_segundos, lufs, lufs_origen, generos_musicales,
                     waveform_data, uri_spotify, eliminado, created_at, updated_at) VALUES
  ('c-beber', 'CAN-BEBER', 'Agua de beber', 'Bossa', 1963, 180.5, -9.5, 'catalogo_oficial', '["bossa nova","jazz"]',
   x'0080FF', 'spotify:track:beber', 0, '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z'),
  ('c-viva', NULL, 'agua viva', NULL, NULL, 200, NULL, NULL, 'rock', NULL, NULL, 0, '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z'),
  ('c-luna', NULL, 'Canción de la luna', NULL, NULL, NULL, NULL, NULL, '[]', NULL, NULL, 0, '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z'),
  ('c-pool', NULL, 'Pool song', NULL, NULL, NULL, NULL, NULL, '[]', NULL, NULL, 0, '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z'),
  ('c-borrada', NULL, 'Agua borrada', NULL, NULL, NULL, NULL, NULL, '[]', NULL, NULL, 1, '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z'),
  ('c-propia', NULL, 'Propia', NULL, NULL, NULL, NULL, NULL, '[]', NULL, NULL, 0, '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z');

INSERT INTO cancion_artista (cancion_id, artista_id, rol, orden) VALUES
  ('c-beber', 'a-vinicius', 'compositor', 0), ('c-beber', 'a-marta', 'feat', 1), ('c-beber', 'a-tom-jobim', 'principal', 0),
  ('c-viva', 'a-luis', 'principal', 0), ('c-viva', 'a-gone', 'feat', 1), ('c-viva', 'a-vinicius', 'compositor', 2),
  ('c-luna', 'a-nueva', 'principal', 0), ('c-pool', 'a-pooler', 'principal', 0),
  ('c-propia', '00000000-0000-0000-0000-000000000001', 'principal', 0);

INSERT INTO elenco_cancion (elenco_id, cancion_id) VALUES
  ('el-2009', 'c-beber'), ('el-escuela', 'c-beber'), ('el-escuela', 'c-viva'), ('el-comunidad', 'c-luna'),
  ('el-2009', 'c-borrada'), ('el-ana-favoritas', 'c-propia'), ('el-borrado', 'c-luna');

INSERT INTO usuario_cancion (usuario_id, cancion_id, added_at, source, created_at, updated_at) VALUES
  ('u-ana', 'c-pool', '2024-01-01T00:00:00.000Z', 'local_file', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z'),
  ('u-ana', 'c-beber', '2024-01-01T00:00:00.000Z', 'local_file', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z');

INSERT INTO archivo_audio_local (id, cancion_id, ruta_local, es_principal, formato, tamano_bytes, esta_disponible,
                                 elegido_por_usuario, created_at) VALUES
  ('f-beber-1', 'c-beber', '/music/Bossa/Agua de beber.flac', 1, 'flac', 1000, 1, 0, '2024-01-02T00:00:00.000Z'),
  ('f-beber-2', 'c-beber', '/old/Agua de beber.mp3', 0, 'mp3', NULL, 0, 0, '2024-01-01T00:00:00.000Z'),
  ('f-viva-1', 'c-viva', '/music/viva.mp3', 1, 'mp3', 10, 0, 0, '2024-01-01T00:00:00.000Z'),
  ('f-viva-2', 'c-viva', 'viva-copy.mp3', 0, NULL, NULL, 1, 0, '2024-01-03T00:00:00.000Z'),
  ('f-pool-1', 'c-pool', '/music/pool.wav', 0, 'wav', NULL, 1, 0, '2024-01-01T00:00:00.000Z');

INSERT INTO cancion_fingerprint (id, cancion_id, fingerprint, created_at, lufs, lufs_origen) VALUES
  ('cfp-1', 'c-beber', 'AQAA-old', '2024-01-01T00:00:00.000Z', -10.0, 'analisis_local'),
  ('cfp-2', 'c-beber', 'AQAA-new', '2024-02-01T00:00:00.000Z', -14.2, NULL);

INSERT INTO asociacion_danza_cancion (id, danza_id, cancion_id, origen_tipo, origen_elenco_id, origen_usuario_id,
                                      contador_social, notas_asociacion, created_at, updated_at) VALUES
  ('as-ronda-beber', 'd-ronda', 'c-beber', 'oficial', 'el-2009', NULL, 3, NULL, '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z'),
  ('as-agua-viva', 'd-agua', 'c-viva', 'oficial', 'el-escuela', NULL, 0, NULL, '2024-01-02T00:00:00.000Z', '2024-01-02T00:00:00.000Z'),
  ('as-ronda-luna', 'd-ronda', 'c-luna', 'oficial', 'el-comunidad', NULL, 0, NULL, '2024-01-03T00:00:00.000Z', '2024-01-03T00:00:00.000Z'),
  ('as-caminar-borr', 'd-caminar', 'c-beber', 'oficial', 'el-borrado', NULL, 0, NULL, '2024-01-04T00:00:00.000Z', '2024-01-04T00:00:00.000Z'),
  ('as-caminar-beber', 'd-caminar', 'c-beber', 'personal', NULL, 'u-ana', 0, 'mi nota', '2024-01-05T00:00:00.000Z', '2024-01-05T00:00:00.000Z'),
  ('as-agua-propia', 'd-agua', 'c-propia', 'personal', 'el-ana-favoritas', 'u-ana', 0, NULL, '2024-01-06T00:00:00.000Z', '2024-01-06T00:00:00.000Z'),
  ('as-ronda-viva', 'd-ronda', 'c-viva', 'personal', NULL, 'u-bruno', 1, NULL, '2024-01-07T00:00:00.000Z', '2024-01-07T00:00:00.000Z');

INSERT INTO sesion (id, titulo, created_at, updated_at) VALUES ('s-grupo', 'Clase del martes', 'x', 'x');
INSERT INTO item_sesion (id, sesion_id, posicion, danza_id, created_at, updated_at) VALUES
  ('i-1', 's-grupo', 0, 'd-ronda', 'x', 'x');
INSERT INTO sesion_grupo (sesion_id, grupo_id) VALUES ('s-grupo', 'g-martes');
)sql";

}  // namespace

// Needs the schema and the placeholder artist in place. The script is made of plain INSERTs with
// constant ids, so a database takes it once; a second run would meet its own ids.
Result<void> fill_catalog(db::Connection& conn) {
  // One transaction covers the whole script, so an insert that fails halfway does not leave the
  // earlier ones behind. The lambda hands the script's error on as its own result.
  return db::in_transaction(conn, [&]() -> Result<void> { return conn.exec(kCatalogSql); });
}

// The directory should be new for each call, because the file name is constant and the rows can be
// filled in only once. A failure at any step ends the function with that step's error.
Result<std::shared_ptr<db::DbPool>> open_catalog_db(const std::filesystem::path& dir, size_t connections) {
  db::PoolOptions options;
  // The size is set before opening, as the options are handed to the pool there. A test that reads
  // from several connections at once asks for more than the default of one.
  options.size = connections;
  // The second argument is a constant of 64 letters, so it is the same for every database made
  // here.
  auto pool = MV_TRY(db::DbPool::open(dir / "marvolt.db", std::string(64, 'a'), options));
  // One connection serves all the steps below. The handle is local and ends with this function,
  // which matters when the pool has a single connection and the caller wants it next.
  auto conn = MV_TRY(pool->get());
  // Everything below writes into tables that the migrations create, so this comes first.
  MV_TRY(db::run_migrations(*conn));
  // 'c-propia' is credited to an artist whom the script itself does not insert, so that artist has
  // to exist before the catalogue goes in.
  MV_TRYV(db::seed_unknown_artist(*conn));
  MV_TRYV(fill_catalog(*conn));
  return pool;
}

// Writes only the device's setting and no user row, so the id should be one the database already
// holds, such as 'u-ana' in this catalogue. Signing in as 'u-bruno' afterwards gives the same
// setting a new value.
Result<void> sign_in_locally(db::Connection& conn, const std::string& user_id) {
  // The time is the real clock's, unlike the constant dates of the catalogue, so a test cannot
  // expect a given value for it.
  return db::set_config_value(conn, "last_user_id", user_id, utc_now_iso());
}

// Defined here because a unique_ptr needs the complete TempDir to delete it, and the header only
// declares that class.
std::unique_ptr<TempDir> CatalogReadTest::dir_;
// The pair belongs to the base class, so all suites derived from it use the same two members. That
// works because suites run one after another in a process, each filling them at its start and
// emptying them at its end.
std::shared_ptr<db::DbPool> CatalogReadTest::pool_;

// Runs once before the first test of a suite. The tests then see the same rows, so a test that
// wrote to them would change what the later ones read.
void CatalogReadTest::SetUpTestSuite() {
  // The directory is made first and kept in a member, since the database file has to outlive this
  // function.
  dir_ = std::make_unique<TempDir>();
  auto pool = open_catalog_db(dir_->path());
  // On failure this returns before pool_ is set, so pool() has nothing to refer to; the message
  // carries the error of the step that failed.
  ASSERT_TRUE(pool) << pool.error().display();
  pool_ = *pool;
}

// Runs once after the last test of the suite, leaving both members empty for the next one.
void CatalogReadTest::TearDownTestSuite() {
  // The pool goes before the directory: its connections hold the database file open, and some
  // systems refuse to delete an open file.
  pool_.reset();
  dir_.reset();
}

}  // namespace marvolt::testing
