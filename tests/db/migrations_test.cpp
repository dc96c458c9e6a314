#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/migration_scripts.hpp"
#include "db/migrations.hpp"
#include "db/pool.hpp"
#include "support/catalog_sync_payload.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace marvolt::db {
namespace {

using testing::TempDir;

// Gives each test its own empty database file and one connection held for the whole test. No
// script has run when a test body starts, so a test first calls run_migrations or migrate_until
// before it uses a table.
class MigrationsTest : public ::testing::Test {
 protected:
  // The fatal assertion matters here: GoogleTest skips the test body when SetUp fails fatally, so
  // db() is not reached with an empty conn_ after a failed open.
  void SetUp() override {
    PoolOptions options;
    options.size = 1;
    auto pool = DbPool::open(dir_ / "marvolt.db", std::string(64, 'k'), options);
    ASSERT_TRUE(pool) << pool.error().display();
    pool_ = *pool;
    conn_.emplace(pool_->get().value());
  }

  // The first dereference opens the optional, the second the pooled handle. It requires that SetUp
  // has filled conn_.
  Connection& db() { return **conn_; }

  // Takes one or several statements. ASSERT_TRUE returns from this helper only, so after a failure
  // the calling test is marked failed but carries on with its next statement; the SQL is printed
  // because later failures often follow from the first one.
  void exec(std::string_view sql) {
    auto r = db().exec(sql);
    ASSERT_TRUE(r) << r.error().display() << "\n" << sql;
  }
  int64_t count(const std::string& sql) {
    auto r = query_scalar<int64_t>(db(), sql);
    EXPECT_TRUE(r) << r.error().display() << "\n" << sql;
    return r.value_or(-1);
  }
  // An empty optional can mean that the value is SQL NULL or that the query failed. Only the
  // second case also records a test failure, so a caller can compare with std::nullopt without
  // hiding a broken query.
  std::optional<std::string> text(const std::string& sql) {
    auto r = query_scalar<std::optional<std::string>>(db(), sql);
    EXPECT_TRUE(r) << r.error().display() << "\n" << sql;
    return r ? *r : std::nullopt;
  }
  // The condition is spliced into the SQL as it stands, so it has to be a complete expression over
  // sqlite_master. Returning a set makes comparisons independent of the order in which the scripts
  // created the objects.
  std::set<std::string> names(const std::string& where) {
    auto r = query(db(), "SELECT name FROM sqlite_master WHERE " + where, [](const Row& row) {
      return row.get<std::string>(0);
    });
    EXPECT_TRUE(r) << r.error().display();
    return r ? std::set<std::string>(r->begin(), r->end()) : std::set<std::string>{};
  }
  int64_t version() { return count("PRAGMA user_version"); }
  // The table's own name stands on the left of MATCH, which in FTS5 searches its indexed columns
  // together. The words are bound as one query string, and several words must all occur in the
  // row: 'agua anderson' finds a song only if it holds both. The result counts rows, not
  // occurrences, so a word in both title and description counts once.
  int64_t fts_hits(const std::string& fts, const std::string& words) {
    return query_scalar<int64_t>(db(), "SELECT count(*) FROM " + fts + " WHERE " + fts + " MATCH ?1", words).value();
  }
  // How many scripts the build embeds: the version a store has once every one ran.
  static int all_scripts() { return static_cast<int>(migration_scripts().size()); }
  // Runs the scripts up to and including the given position and returns how many ran. On an empty
  // store the two are equal: migrate_until(55) applies 55 scripts, the last of which is named 057.
  Result<int> migrate_until(int position) { return detail::run_migrations(db(), {.up_to = position}); }

  // Members are destroyed in reverse order of declaration: the connection is released first, then
  // this reference to the pool, and the directory goes last. Moving dir_ below the others would
  // remove the directory while the database in it was still open.
  TempDir dir_;
  std::shared_ptr<DbPool> pool_;
  std::optional<PooledConnection> conn_;
};

// Rows most tests need: a user, a song set, a dance with a described source, a song with an
// artist, a session and a tag.
constexpr const char* kBaseRows = R"(
  INSERT INTO usuario (id, email, nombre, created_at, updated_at)
      VALUES ('u1', 'ana@example.org', 'Ana', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z');
  INSERT INTO elenco (id, nombre, tipo, usuario_id, es_raiz, created_at, updated_at)
      VALUES ('e1', 'Mis Elencos', 'personalizado', 'u1', 1, 'x', 'x');
  INSERT INTO danza (id, nombre, alias, created_at, updated_at) VALUES ('d1', 'Ronda de la armonía', 'Ronda', 'x', 'x');
  INSERT INTO danza_traduccion (danza_id, idioma, nombre) VALUES ('d1', 'pt', 'Roda da harmonia');
  INSERT INTO danza_contenido_fuente (id, danza_id, elenco_id, created_at, updated_at) VALUES ('f1', 'd1', 'e1', 'x', 'x');
  INSERT INTO danza_contenido_bloque (id, contenido_fuente_id, clave, contenido, created_at, updated_at)
      VALUES ('b1', 'f1', 'objetivos', 'Caminar despacio', 'x', 'x');
  INSERT INTO danza_contenido_bloque_traduccion (contenido_bloque_id, idioma, contenido) VALUES ('b1', 'pt', 'Caminhar devagar');
  INSERT INTO artista (id, nombre, nombre_normalizado, fuente, created_at, updated_at)
      VALUES ('a1', 'Vangelis', 'vangelis', 'catalogo', 'x', 'x');
  INSERT INTO cancion (id, titulo, album, created_at, updated_at) VALUES ('c1', 'Canción del agua', 'Océano', 'x', 'x');
  INSERT INTO sesion (id, titulo, descripcion, created_at, updated_at) VALUES ('s1', 'Sesión de otoño', 'Hojas', 'x', 'x');
  INSERT INTO tag (id, usuario_id, texto, texto_normalizado, created_at, updated_at) VALUES ('t1', 'u1', 'Tranquilo', 'tranquilo', 'x', 'x');
)";

// Accepts the 8-4-4-4-12 form in lower case with version digit 4 and the variant digit fixed to
// 'a'. Version 4 in general allows 8, 9, a or b there, so this is narrower than the standard:
// 00000000-0000-4000-a000-000000000000 passes, the same text with 8 in place of the a does not.
bool is_lower_uuid_v4_a(const std::string& s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // One comparison covers two mistakes: a position that needs a dash and has another character,
    // and a dash where a digit belongs.
    if (dash != (s[i] == '-')) return false;
    // The cast is needed because the character functions are undefined for negative values, which
    // a plain char can hold for bytes above 127.
    if (!dash && !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    if (std::isupper(static_cast<unsigned char>(s[i]))) return false;
  }
  return s[14] == '4' && s[19] == 'a';
}

// Pins the list itself, without a database. A script's place in the list is what user_version
// counts, so inserting or moving one would make stores already at a given version skip a script or
// run the wrong one next.
TEST(MigrationListTest, HoldsTheNumberedScriptsInOrder) {
  const auto scripts = migration_scripts();
  ASSERT_EQ(scripts.size(), 97u);
  std::vector<int> numbers;
  // The first three characters of the name are the number, so "001_initial_schema" gives 1.
  // std::stoi throws if a name does not start with a number, which also fails the test.
  for (const auto& s : scripts) numbers.push_back(std::stoi(std::string(s.name.substr(0, 3))));
  std::vector<int> expected;
  // The expected numbers run from 1 to 99 without 7 and 49, which leaves the 97 asserted above. A
  // new script at the end needs both this bound and that size raised.
  for (int n = 1; n <= 99; ++n)
    if (n != 7 && n != 49) expected.push_back(n);
  EXPECT_EQ(numbers, expected);
  EXPECT_EQ(scripts[0].name, "001_initial_schema");
  // From index 47 on, the number in the name is the index plus 3: one because indexes start at 0
  // and two for the missing numbers. Index 67 is therefore 070, and a store that has run it is at
  // version 68.
  EXPECT_EQ(scripts[67].name, "070_cuentas");
  EXPECT_EQ(scripts[80].name, "083_item_sesion_cambios");
  EXPECT_EQ(scripts[81].name, "084_registro_pago_indexes");
  EXPECT_EQ(scripts[82].name, "085_cuota_periodo_index");
  EXPECT_EQ(scripts[83].name, "086_fts_cancion_indexed_columns");
  EXPECT_EQ(scripts[84].name, "087_daily_read_indexes");
  EXPECT_EQ(scripts[85].name, "088_fts_changed_text");
  EXPECT_EQ(scripts[86].name, "089_sync_pull_apartado");
  EXPECT_EQ(scripts[87].name, "090_cola_sincronizacion_updated_at");
  EXPECT_EQ(scripts[88].name, "091_item_sesion_order_index");
  EXPECT_EQ(scripts[89].name, "092_fts_catalog_rebuild");
  EXPECT_EQ(scripts[90].name, "093_plantilla_sesion_owner");
  EXPECT_EQ(scripts[91].name, "094_sync_pull_en_espera");
  EXPECT_EQ(scripts[92].name, "095_sync_cambio_abandonado");
  EXPECT_EQ(scripts[93].name, "096_portada_own_pictures");
  EXPECT_EQ(scripts[94].name, "097_sync_fila_duplicada");
  EXPECT_EQ(scripts[95].name, "098_change_time_floor");
  EXPECT_EQ(scripts[96].name, "099_sync_pull_apartado_datos_locales");
}

// Checks an empty store after the complete run: object names first, then seed rows, then the
// separate artist seed, and at the end that repeating both steps changes nothing.
TEST_F(MigrationsTest, ANewDatabaseGetsTheWholeSchemaAndItsSeedRows) {
  auto applied = run_migrations(db());
  ASSERT_TRUE(applied) << applied.error().display();
  // The return value counts the scripts applied by this call. It equals the version only because
  // the store began at 0.
  EXPECT_EQ(*applied, all_scripts());
  EXPECT_EQ(version(), all_scripts());

  const std::set<std::string> tables = {
      "agrupacion", "alumno", "archivo_audio_local", "archivo_no_asociado", "artista", "asociacion_danza_cancion",
      "bloqueo", "cache_feed", "cancion", "cancion_artista", "cancion_fingerprint", "catalog_bundle",
      "categoria_danza", "cola_sincronizacion", "coleccion", "coleccion_sesion", "coleccion_tag",
      "configuracion_local", "contenido_bloque_catalogo", "contenido_compartido", "cuota", "danza",
      "danza_agrupacion", "danza_categoria", "danza_contenido_bloque", "danza_contenido_bloque_traduccion",
      "danza_contenido_fuente", "danza_fase_curva", "danza_linea_vivencia", "danza_nivel", "danza_traduccion",
      "dispositivo", "elenco", "elenco_cancion", "elenco_carpeta", "elenco_carpeta_cancion", "elenco_danza",
      "enum_traduccion", "escuela", "fase_curva", "favorito", "gasto", "gasto_recurrente", "grupo", "grupo_alumno",
      "grupo_curso", "grupo_encuentro", "historial_cambio_sesion", "instancia_uso_sesion", "item_sesion",
      "linea_vivencia", "music_app_pista_cancion", "nivel", "nota_personal_danza", "notificacion",
      "plantilla_sesion", "portada_album", "preferencia_usuario", "registro_asistencia", "registro_pago",
      "reporte_contenido", "seguimiento", "server_state_cache", "sesion", "sesion_autor", "sesion_favorita",
      "sesion_grupo", "sesion_portada_pendiente", "sesion_tag", "sync_cambio_abandonado", "sync_fila_duplicada", "sync_pull_apartado", "tag", "tarifa", "usuario",
      "usuario_catalogo_instalado", "usuario_cancion", "version_conflicto"};
  // A set silently drops a name that was typed twice, so the size is checked before the
  // comparison. Adding a table to the list means raising this number too.
  ASSERT_EQ(tables.size(), 78u);
  // FTS5 keeps its own shadow tables next to each full-text table.
  EXPECT_EQ(names("type = 'table' AND sql NOT LIKE 'CREATE VIRTUAL TABLE%' AND name NOT LIKE 'sqlite_%' "
                  "AND NOT (name LIKE 'fts_%' AND (name LIKE '%_data' OR name LIKE '%_idx' OR "
                  "name LIKE '%_docsize' OR name LIKE '%_config'))"),
            tables);
  // Virtual tables are told apart by the text of their CREATE statement, since sqlite_master gives
  // them the same type 'table' as ordinary ones. The previous check excludes them by the same
  // text.
  EXPECT_EQ(names("type = 'table' AND sql LIKE 'CREATE VIRTUAL TABLE%USING fts5%'"),
            (std::set<std::string>{"fts_artista", "fts_cancion", "fts_danza", "fts_danza_contenido_bloque",
                                   "fts_danza_contenido_bloque_traduccion", "fts_danza_traduccion", "fts_sesion",
                                   "fts_tag"}));
  // Both lists are exact, so a view that a script forgot to drop fails here just as a missing one
  // does.
  EXPECT_EQ(names("type = 'view'"), (std::set<std::string>{"asociacion_no_instalada", "asociacion_visible"}));
  // The full-text tables' 28, and the floor of the change time of each of the 30 synced tables
  // that keep one.
  EXPECT_EQ(names("type = 'trigger'").size(), 58u);

  // The counts describe the rows after the last script, not what the first one inserted. Later
  // additions and removals are pinned separately below, such as the categories with ids 19 and 20
  // and the absence of SIN_CATEGORIA.
  EXPECT_EQ(count("SELECT count(*) FROM linea_vivencia"), 5);
  EXPECT_EQ(count("SELECT count(*) FROM nivel"), 4);
  EXPECT_EQ(count("SELECT count(*) FROM fase_curva"), 5);
  EXPECT_EQ(count("SELECT count(*) FROM agrupacion"), 4);
  EXPECT_EQ(count("SELECT count(*) FROM categoria_danza"), 20);
  EXPECT_EQ(count("SELECT count(*) FROM categoria_danza WHERE codigo = 'SIN_CATEGORIA'"), 0);
  // The inner SELECT sorts the rows before group_concat joins them, because the aggregate on its
  // own promises no order. The same form is used wherever a list of rows is compared as one
  // string.
  EXPECT_EQ(text("SELECT group_concat(id || ':' || codigo, ' ') FROM "
                 "(SELECT id, codigo FROM categoria_danza WHERE id > 18 ORDER BY id)"),
            "19:ANIMALES 20:JUEGOS");
  EXPECT_EQ(text("SELECT codigo FROM nivel WHERE id = 4"), "INTERMEDIO");
  EXPECT_EQ(count("SELECT count(*) FROM enum_traduccion WHERE idioma = 'es'"), 35);
  // The same count without the language condition shows that the scripts seed Spanish names and no
  // others.
  EXPECT_EQ(count("SELECT count(*) FROM enum_traduccion"), 35);
  EXPECT_EQ(text("SELECT nombre FROM enum_traduccion WHERE tabla = 'fase_curva' AND id_enum = 2"),
            "Fase II – Adrenérgica");

  EXPECT_EQ(count("SELECT count(*) FROM contenido_bloque_catalogo"), 16);
  // Pins both the keys and their order of display. The upgrade test relies on this order: a block
  // moved to descripcion_consigna ends up with order 3 there.
  EXPECT_EQ(text("SELECT group_concat(clave, ',') FROM (SELECT clave FROM contenido_bloque_catalogo ORDER BY orden_default)"),
            "resumen,definicion,descripcion_consigna,objetivos,proyeccion_existencial,efecto_regulador,"
            "elementos_poeticos,campo_semantico,historia_contexto,etapas_secuencia,observaciones,"
            "sugerencias_advertencias,notas_ruziv,nivel_recomendado,momento_curva,autores");
  EXPECT_EQ(text("SELECT titulo_display FROM contenido_bloque_catalogo WHERE clave = 'autores'"), "Autoría");

  // The creation time is a constant and the update time equals it, so the three predefined
  // templates do not depend on the clock of the machine that ran the scripts. They have no owner,
  // which sets them apart from a user's templates.
  EXPECT_EQ(count("SELECT count(*) FROM plantilla_sesion WHERE es_predefinida = 1 AND usuario_id IS NULL "
                  "AND created_at = '2026-01-01T00:00:00.000Z' AND updated_at = created_at"),
            3);
  EXPECT_EQ(count("SELECT json_array_length(estructura) FROM plantilla_sesion WHERE nombre = 'Sesión larga'"), 16);
  // The template is looked up by its fixed id. Its beginning and end are compared as raw text, so
  // the order of the keys and the absence of spaces in the stored JSON are part of what is
  // checked.
  const auto estandar = text("SELECT estructura FROM plantilla_sesion WHERE id = '00000000-0000-0000-0000-000000000001'");
  ASSERT_TRUE(estandar);
  EXPECT_TRUE(estandar->starts_with(R"([{"posicion":0,"fase_curva_id":1,"etiqueta":"Ronda de inicio"},)"
                                    R"({"posicion":1,"fase_curva_id":1,"etiqueta":"Caminar"},)"))
      << *estandar;
  EXPECT_TRUE(estandar->ends_with(R"({"posicion":11,"fase_curva_id":5,"etiqueta":"Nido"}])")) << *estandar;

  // On an empty store the song clean-up finds nothing, so its three counters are 0. The time it
  // ran is left out of the list because it differs on each run, and only its form is checked
  // afterwards.
  EXPECT_EQ(text("SELECT group_concat(clave || '=' || valor, ' ') FROM (SELECT clave, valor FROM configuracion_local "
                 "WHERE clave LIKE 'migration_064_%' AND clave <> 'migration_064_applied_at' ORDER BY clave)"),
            "migration_064_cancion_total_post=0 migration_064_cancion_total_pre=0 "
            "migration_064_orphan_canciones_pre=0");
  const auto applied_at = text("SELECT valor FROM configuracion_local WHERE clave = 'migration_064_applied_at'");
  ASSERT_TRUE(applied_at);
  // A time such as 2026-01-01T00:00:00.000Z has 24 characters: 10 for the date, the T, 12 for the
  // time with milliseconds, and the Z.
  EXPECT_EQ(applied_at->size(), 24u);
  EXPECT_TRUE(applied_at->ends_with("Z"));

  // The scripts do not create the unknown artist; this separate call does, and it needs the artist
  // table to exist. That is why it comes after run_migrations.
  ASSERT_TRUE(seed_unknown_artist(db()));
  const auto artist = query_one(db(),
                                "SELECT nombre, nombre_normalizado, fuente, es_desconocido, created_at, updated_at, "
                                "eliminado FROM artista WHERE id = '00000000-0000-0000-0000-000000000001'",
                                [](const Row& r) {
                                  return std::make_tuple(r.get<std::string>(0), r.get<std::string>(1),
                                                         r.get<std::string>(2), r.get<int64_t>(3),
                                                         r.get<std::string>(4), r.get<std::string>(5),
                                                         r.get<int64_t>(6));
                                });
  ASSERT_TRUE(artist) << artist.error().display();
  EXPECT_EQ(std::get<0>(*artist), "Artista desconocido");
  EXPECT_EQ(std::get<1>(*artist), "artista desconocido");
  EXPECT_EQ(std::get<2>(*artist), "desconocido");
  EXPECT_EQ(std::get<3>(*artist), 1);
  EXPECT_EQ(std::get<4>(*artist).size(), 24u);
  // Both times must come from one reading of the clock. Two readings could differ by a
  // millisecond, and the row would look as if it had been changed after its creation.
  EXPECT_EQ(std::get<4>(*artist), std::get<5>(*artist));
  EXPECT_EQ(std::get<6>(*artist), 0);

  // A second start applies nothing, and the seed leaves the existing row alone.
  exec("UPDATE artista SET updated_at = 'kept' WHERE es_desconocido = 1");
  // Running again on an up-to-date store must return 0 and not an error. The update just before
  // gives the artist row a recognisable time, so a seed that wrote the row again would be noticed.
  EXPECT_EQ(run_migrations(db()).value(), 0);
  ASSERT_TRUE(seed_unknown_artist(db()));
  EXPECT_EQ(text("SELECT updated_at FROM artista WHERE es_desconocido = 1"), "kept");
  EXPECT_EQ(count("SELECT count(*) FROM artista"), 1);
  EXPECT_EQ(version(), all_scripts());
  EXPECT_EQ(count("SELECT count(*) FROM pragma_foreign_key_check"), 0);
  // foreign_keys belongs to the connection and not to the file. A run that turns it off for a
  // rebuild has to turn it on again, or later writes on this connection would go unchecked.
  EXPECT_EQ(count("PRAGMA foreign_keys"), 1);
}

// Compares complete column lists for the two tables with the most columns, then the foreign keys
// and two indexes. A script that rebuilds a table must restate all of these by hand, and a column,
// default or delete rule lost on the way shows up here.
TEST_F(MigrationsTest, TheWidestTablesHaveExactlyTheirColumns) {
  ASSERT_TRUE(run_migrations(db()));
  using Col = std::tuple<std::string, std::string, int, std::optional<std::string>>;
  const auto columns = [&](const std::string& table) {
    return query(db(), "SELECT name, type, \"notnull\", dflt_value FROM pragma_table_info(?1)", [](const Row& r) {
             return Col{r.get<std::string>(0), r.get<std::string>(1), r.get<int>(2),
                        r.get<std::optional<std::string>>(3)};
           }, table).value();
  };
  const std::optional<std::string> none;
  // The comparison includes the order of the columns. ALTER TABLE ADD COLUMN appends at the end,
  // so the later groups, such as the muestra_ and cambios_ columns, belong after the older ones
  // and a new column goes last.
  const std::vector<Col> item_sesion = {
      {"id", "TEXT", 0, none}, {"sesion_id", "TEXT", 1, none}, {"posicion", "INTEGER", 1, none},
      {"danza_id", "TEXT", 0, none}, {"cancion_id", "TEXT", 0, none}, {"es_sin_musica", "INTEGER", 1, "0"},
      {"notas", "TEXT", 0, none}, {"marcador_inicio_seg", "REAL", 1, "0"}, {"marcador_fin_seg", "REAL", 0, none},
      {"fade_in_activo", "INTEGER", 1, "0"}, {"fade_in_segundos", "REAL", 1, "0"},
      {"fade_out_activo", "INTEGER", 1, "0"}, {"fade_out_segundos", "REAL", 1, "0"},
      {"bucle_activo", "INTEGER", 1, "0"}, {"bucle_repeticiones", "INTEGER", 0, none},
      {"bucle_fades_entre_rep", "INTEGER", 1, "0"}, {"fase_curva_id", "INTEGER", 0, none},
      {"created_at", "TEXT", 1, none}, {"updated_at", "TEXT", 1, none}, {"sync_version", "INTEGER", 1, "0"},
      {"eliminado", "INTEGER", 1, "0"}, {"eliminado_at", "TEXT", 0, none},
      {"playback_source_override", "TEXT", 0, "NULL"}, {"muestra_activa", "INTEGER", 1, "0"},
      {"muestra_inicio_seg", "REAL", 1, "0"}, {"muestra_fin_seg", "REAL", 0, none},
      {"muestra_fade_in_activo", "INTEGER", 1, "1"}, {"muestra_fade_in_segundos", "REAL", 1, "2"},
      {"muestra_fade_out_activo", "INTEGER", 1, "1"}, {"muestra_fade_out_segundos", "REAL", 1, "3"},
      {"muestra_demora_segundos", "REAL", 1, "5"}, {"demora_segundos", "REAL", 1, "0"},
      {"bucle_demora_entre_segundos", "REAL", 1, "0"}, {"cambios_numero", "INTEGER", 1, "0"},
      {"cambios_volumen", "REAL", 0, none}, {"cambios_duracion_segundos", "REAL", 0, none}};
  EXPECT_EQ(item_sesion.size(), 36u);
  EXPECT_EQ(columns("item_sesion"), item_sesion);

  // The id reports 0 in the third field because it carries no NOT NULL of its own: in SQLite a
  // primary key that is not an integer does not imply it.
  const std::vector<Col> cancion = {
      {"id", "TEXT", 0, none}, {"titulo", "TEXT", 1, none}, {"album", "TEXT", 0, none},
      {"duracion_segundos", "REAL", 0, none}, {"duracion_origen", "TEXT", 0, none},
      {"fingerprint_chromaprint", "TEXT", 0, none}, {"portada_album_id", "TEXT", 0, none},
      {"uri_spotify", "TEXT", 0, none}, {"uri_apple_music", "TEXT", 0, none}, {"uri_tidal", "TEXT", 0, none},
      {"isrc", "TEXT", 0, none}, {"musicbrainz_recording_id", "TEXT", 0, none}, {"bpm", "REAL", 0, none},
      {"bpm_origen", "TEXT", 0, none}, {"energia", "REAL", 0, none}, {"energia_origen", "TEXT", 0, none},
      {"densidad", "REAL", 0, none}, {"densidad_origen", "TEXT", 0, none}, {"lufs", "REAL", 0, none},
      {"lufs_origen", "TEXT", 0, none}, {"waveform_data", "BLOB", 0, none}, {"created_at", "TEXT", 1, none},
      {"updated_at", "TEXT", 1, none}, {"sync_version", "INTEGER", 1, "0"}, {"eliminado", "INTEGER", 1, "0"},
      {"eliminado_at", "TEXT", 0, none}, {"album_anio", "INTEGER", 0, none}, {"code", "TEXT", 0, none},
      {"essentia_data", "TEXT", 0, none}, {"generos_musicales", "TEXT", 1, "'[]'"},
      {"artistas_concat", "TEXT", 1, "''"}, {"primer_usuario_id", "TEXT", 0, none},
      {"acoustid_attempted_at", "TEXT", 0, none}, {"acoustid_no_match_at", "TEXT", 0, none},
      {"acoustid_pending", "INTEGER", 1, "0"}, {"acoustid_attempts", "INTEGER", 1, "0"},
      {"pending_reconciliation", "INTEGER", 1, "0"}, {"client_provisional_id", "TEXT", 0, none},
      {"media_attempts", "INTEGER", 1, "0"}, {"media_attempted_at", "TEXT", 0, none},
      {"enrichment_attempted_at", "TEXT", 0, none}, {"reconciliation_attempts", "INTEGER", 1, "0"},
      {"reconciliation_last_error", "TEXT", 0, none}};
  EXPECT_EQ(columns("cancion"), cancion);

  // References of the tables that rebuilds replaced, with their delete rules.
  using Fk = std::tuple<std::string, std::string, std::string, std::string>;
  const auto fks = [&](const std::string& table) {
    return query(db(), "SELECT \"from\", \"table\", \"to\", on_delete FROM pragma_foreign_key_list(?1) ORDER BY \"from\"",
                 [](const Row& r) {
                   return Fk{r.get<std::string>(0), r.get<std::string>(1), r.get<std::string>(2),
                             r.get<std::string>(3)};
                 }, table).value();
  };
  // NO ACTION means that a course cannot be deleted while a meeting or a rate names it. A rebuild
  // that turned this into CASCADE would make deleting a course silently remove its meetings and
  // rates.
  EXPECT_EQ(fks("grupo_encuentro"), (std::vector<Fk>{{"curso_id", "grupo_curso", "id", "NO ACTION"}}));
  EXPECT_EQ(fks("tarifa"), (std::vector<Fk>{{"curso_id", "grupo_curso", "id", "NO ACTION"}}));
  EXPECT_EQ(fks("danza_contenido_bloque"),
            (std::vector<Fk>{{"contenido_fuente_id", "danza_contenido_fuente", "id", "CASCADE"}}));
  // The two references of a dance behave differently: deleting the song set it names as first
  // source only empties the column, while deleting the user who created it is refused.
  EXPECT_EQ(fks("danza"), (std::vector<Fk>{{"creado_por_usuario_id", "usuario", "id", "NO ACTION"},
                                           {"primera_fuente_elenco_id", "elenco", "id", "SET NULL"}}));
  EXPECT_EQ(fks("usuario_cancion"), (std::vector<Fk>{{"cancion_id", "cancion", "id", "CASCADE"}}));
  EXPECT_EQ(fks("cancion_artista"), (std::vector<Fk>{{"artista_id", "artista", "id", "NO ACTION"},
                                                     {"cancion_id", "cancion", "id", "CASCADE"}}));

  // sqlite_master keeps the statement as it was written, so the line break and the four spaces are
  // part of the comparison. The index covers pending rows only: an entity may have many finished
  // or failed rows in the queue but a single pending one.
  EXPECT_EQ(text("SELECT sql FROM sqlite_master WHERE name = 'cola_sincronizacion_pending_unique'"),
            "CREATE UNIQUE INDEX cola_sincronizacion_pending_unique ON cola_sincronizacion(entidad_tipo, entidad_id)\n"
            "    WHERE estado = 'pendiente'");
  // The condition leaves out dances without a code and dances marked as deleted, so a code becomes
  // free again once its dance is marked. The next test tries both sides of this.
  EXPECT_EQ(text("SELECT sql FROM sqlite_master WHERE name = 'idx_danza_code'"),
            "CREATE UNIQUE INDEX idx_danza_code ON danza(code) WHERE code IS NOT NULL AND eliminado = 0");
}

// Tries statements that the constraints must refuse next to close variants they must accept, then
// follows the delete rules and the two forms of default time.
TEST_F(MigrationsTest, TheSchemaRefusesWhatItForbids) {
  ASSERT_TRUE(run_migrations(db()));
  exec(kBaseRows);
  // Parents are inserted before the rows that name them, because foreign keys are enforced here.
  // The folder entry for c1 and the rate for gc1 are what later make deleting that song and that
  // course fail.
  exec(R"(
    INSERT INTO grupo (id, usuario_id, nombre, nivel_id, estado, tipo, created_at, updated_at)
        VALUES ('g1', 'u1', 'Martes', 1, 'activo', 'regular', 'x', 'x');
    INSERT INTO grupo_curso (id, grupo_id, nombre, inicio, fin, frecuencia, created_at, updated_at)
        VALUES ('gc1', 'g1', 'Otoño', '2024-09-01', '2024-12-20', 'a_mano', 'x', 'x');
    INSERT INTO tarifa (id, curso_id, nombre, modalidad, importe_centimos, created_at, updated_at)
        VALUES ('ta1', 'gc1', 'Mes', 'mensual', 4000, 'x', 'x');
    INSERT INTO elenco_carpeta (id, elenco_id, orden, nombre) VALUES ('k1', 'e1', 0, 'Uno');
    INSERT INTO elenco_carpeta_cancion (carpeta_id, orden, cancion_id) VALUES ('k1', 0, 'c1');
    INSERT INTO cola_sincronizacion (id, entidad_tipo, entidad_id, operacion, datos, created_at)
        VALUES ('q1', 'tag', 't1', 'crear', '{}', 'x');
  )");
  // The cases run in order on the same store, and an accepted statement leaves its row for the
  // ones after it.
  struct Case {
    const char* sql;
    bool accepted;
  };
  // Refused and accepted statements often share an id, so that only the value under test can
  // explain the refusal: 'a2' fails with apple_music and passes with apple-music, while for covers
  // the spelling is the other way round. The last three go together: d1 takes code D1, a live d2
  // with D1 is refused, and d2 already marked as deleted is accepted.
  const Case cases[] = {
      {"INSERT INTO artista (id, nombre, nombre_normalizado, fuente, created_at, updated_at) VALUES ('a2', 'B', 'b', 'apple_music', 'x', 'x')", false},
      {"INSERT INTO artista (id, nombre, nombre_normalizado, fuente, created_at, updated_at) VALUES ('a2', 'B', 'b', 'apple-music', 'x', 'x')", true},
      {"INSERT INTO portada_album (id, fuente, created_at, updated_at) VALUES ('p1', 'apple-music', 'x', 'x')", false},
      {"INSERT INTO portada_album (id, fuente, created_at, updated_at) VALUES ('p1', 'apple_music', 'x', 'x')", true},
      {"INSERT INTO cola_sincronizacion (id, entidad_tipo, entidad_id, operacion, datos, created_at) VALUES ('q2', 'tag', 't1', 'actualizar', '{}', 'x')", false},
      {"INSERT INTO cola_sincronizacion (id, entidad_tipo, entidad_id, operacion, datos, created_at, estado) VALUES ('q2', 'tag', 't1', 'actualizar', '{}', 'x', 'error')", true},
      {"INSERT INTO tarifa (id, curso_id, nombre, modalidad, importe_centimos, created_at, updated_at) VALUES ('ta2', 'gc1', 'M', 'mensual', -1, 'x', 'x')", false},
      {"INSERT INTO gasto (id, usuario_id, categoria, concepto, importe_centimos, fecha, created_at, updated_at) VALUES ('ga1', 'u1', 'viajes', 'Tren', 100, '2024-01-01', 'x', 'x')", false},
      {"INSERT INTO seguimiento (seguidor_id, seguido_id, created_at) VALUES ('u1', 'u1', 'x')", false},
      {"INSERT INTO usuario_cancion (usuario_id, cancion_id, source) VALUES ('u1', 'c1', 'torrent')", false},
      {"UPDATE usuario SET auth_role = 'root' WHERE id = 'u1'", false},
      {"INSERT INTO danza_contenido_bloque (id, contenido_fuente_id, clave, contenido, created_at, updated_at) VALUES ('b2', 'f1', 'objetivos', 'Otra', 'x', 'x')", false},
      {"DELETE FROM grupo_curso WHERE id = 'gc1'", false},
      {"DELETE FROM cancion WHERE id = 'c1'", false},
      {"UPDATE danza SET code = 'D1' WHERE id = 'd1'", true},
      {"INSERT INTO danza (id, nombre, code, created_at, updated_at) VALUES ('d2', 'Otra', 'D1', 'x', 'x')", false},
      {"INSERT INTO danza (id, nombre, code, eliminado, created_at, updated_at) VALUES ('d2', 'Otra', 'D1', 1, 'x', 'x')", true},
  };
  for (const auto& c : cases) {
    auto r = db().exec(c.sql);
    // The engine's message is added only when the statement failed, so an unexpected refusal names
    // the constraint that caused it.
    EXPECT_EQ(r.has_value(), c.accepted) << c.sql << (r ? "" : "\n" + r.error().display());
  }

  // A song set's folders go with it; a dance that names it as first source forgets it.
  exec("UPDATE danza SET primera_fuente_elenco_id = 'e1' WHERE id = 'd1'");
  // The content source names the song set too, so it is removed before the set. Deleting the set
  // then takes folder k1 with it, and through k1 the folder's song entry.
  exec("DELETE FROM danza_contenido_fuente; DELETE FROM elenco WHERE id = 'e1'");
  EXPECT_EQ(count("SELECT count(*) FROM elenco_carpeta_cancion"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM danza WHERE id = 'd1' AND primera_fuente_elenco_id IS NULL"), 1);

  exec("INSERT INTO usuario_cancion (usuario_id, cancion_id, source) VALUES ('u1', 'c1', 'local_file')");
  const auto added = text("SELECT added_at FROM usuario_cancion");
  ASSERT_TRUE(added);
  // The two default times have different forms: 23 characters with a space here, 24 with a T in
  // the local configuration below. They cannot be compared with each other as text, because a
  // space sorts before T: '2024-01-01 23:00' would come before '2024-01-01T01:00'.
  EXPECT_EQ(added->size(), 23u) << *added;  // "2024-01-01 10:00:00.000"
  EXPECT_EQ((*added)[10], ' ');
  exec("INSERT INTO configuracion_local (clave, valor) VALUES ('k', 'v')");
  const auto stamp = text("SELECT updated_at FROM configuracion_local WHERE clave = 'k'");
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->size(), 24u);
  EXPECT_EQ((*stamp)[10], 'T');
}

// Follows one store from position 55 to the last script. The rows are written in the shape of that
// version, each placed so that a particular later script has something to change or to leave
// alone; the checks then go through those scripts by position.
TEST_F(MigrationsTest, AnUpgradeFromVersion55AppliesTheRestAndKeepsTheData) {
  // The insert statements below use columns that later scripts remove, such as the song's
  // usuario_id, so the store must stop exactly here before they run.
  ASSERT_EQ(migrate_until(55).value(), 55);
  ASSERT_EQ(version(), 55);
  // Rows in the shape of version 55.
  exec(R"(
    INSERT INTO usuario (id, email, nombre, created_at, updated_at)
        VALUES ('u1', 'ana@example.org', 'Ana', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z');
    INSERT INTO elenco (id, nombre, tipo, created_at, updated_at) VALUES ('el-2009', 'Elenco 2009', 'oficial', 'x', 'x');
    INSERT INTO elenco (id, nombre, tipo, usuario_id, es_raiz, created_at, updated_at)
        VALUES ('root', 'Mis Elencos', 'personalizado', 'u1', 1, 'x', 'x');

    INSERT INTO danza (id, nombre, es_oficial, creado_por_usuario_id, created_at, updated_at)
        VALUES ('d-mia', 'Mi ronda', 0, 'u1', '2024-05-01T10:00:00.000Z', '2024-05-02T10:00:00.000Z');
    INSERT INTO danza (id, nombre, es_oficial, code, created_at, updated_at)
        VALUES ('d-of', 'Ronda oficial', 1, 'DZ-1', 'x', 'x');
    INSERT INTO danza_contenido_fuente (id, danza_id, elenco_id, created_at, updated_at) VALUES ('f-mia', 'd-mia', 'root', 'x', 'x');
    INSERT INTO danza_contenido_fuente (id, danza_id, elenco_id, created_at, updated_at) VALUES ('f-of', 'd-of', 'el-2009', 'x', 'x');
    INSERT INTO danza_contenido_bloque (id, contenido_fuente_id, clave, contenido, orden, created_at, updated_at)
        VALUES ('b-mia', 'f-mia', 'consigna', 'Caminar juntos', 0, 'x', 'x');
    INSERT INTO danza_contenido_bloque_traduccion (contenido_bloque_id, idioma, contenido) VALUES ('b-mia', 'pt', 'Caminhar juntos');
    INSERT INTO danza_contenido_bloque (id, contenido_fuente_id, clave, contenido, orden, created_at, updated_at)
        VALUES ('b-of1', 'f-of', 'descripcion_consigna', 'Oficial', 3, 'x', 'x');
    INSERT INTO danza_contenido_bloque (id, contenido_fuente_id, clave, contenido, orden, created_at, updated_at)
        VALUES ('b-of2', 'f-of', 'consigna', 'Repetida', 0, 'x', 'x');

    INSERT INTO artista (id, nombre, nombre_normalizado, fuente, created_at, updated_at)
        VALUES ('a-scan', 'Desconocida', 'desconocida', 'id3', 'x', 'x');
    INSERT INTO portada_album (id, album, fuente, created_at, updated_at) VALUES ('p-scan', 'Demo', 'id3', 'x', 'x');
    INSERT INTO cancion (id, titulo, duracion_origen, portada_album_id, usuario_id, created_at, updated_at)
        VALUES ('c-huerfana', 'Pista 01', 'analisis_local', 'p-scan', 'u1', 'x', 'x');
    INSERT INTO cancion_artista (cancion_id, artista_id) VALUES ('c-huerfana', 'a-scan');
    INSERT INTO archivo_audio_local (id, cancion_id, ruta_local, created_at) VALUES ('f1', 'c-huerfana', '/m/01.mp3', 'x');
    INSERT INTO cancion_fingerprint (id, cancion_id, fingerprint, created_at) VALUES ('fp1', 'c-huerfana', 'AQAA', 'x');
    INSERT INTO cancion (id, titulo, duracion_origen, created_at, updated_at) VALUES ('c-pool', 'Mía', 'analisis_local', 'x', 'x');
    INSERT INTO usuario_cancion (usuario_id, cancion_id, source, created_at, updated_at, added_at)
        VALUES ('u1', 'c-pool', 'local_file', 'x', 'x', 'x');
    INSERT INTO cancion (id, titulo, duracion_origen, created_at, updated_at) VALUES ('c-asoc', 'Emparejada', 'analisis_local', 'x', 'x');
    INSERT INTO asociacion_danza_cancion (id, danza_id, cancion_id, origen_tipo, origen_usuario_id, created_at, updated_at)
        VALUES ('as1', 'd-mia', 'c-asoc', 'personal', 'u1', 'x', 'x');

    INSERT INTO cola_sincronizacion (id, entidad_tipo, entidad_id, operacion, datos, created_at, estado)
        VALUES ('q0', 'sesion', 's1', 'crear', '{"v":0}', '2024-01-01T00:00:00.000Z', 'sincronizado');
    INSERT INTO cola_sincronizacion (id, entidad_tipo, entidad_id, operacion, datos, created_at)
        VALUES ('q1', 'sesion', 's1', 'crear', '{"v":1}', '2024-01-02T00:00:00.000Z');
    INSERT INTO cola_sincronizacion (id, entidad_tipo, entidad_id, operacion, datos, created_at)
        VALUES ('q3', 'sesion', 's1', 'actualizar', '{"v":3}', '2024-01-04T00:00:00.000Z');
    INSERT INTO cola_sincronizacion (id, entidad_tipo, entidad_id, operacion, datos, created_at)
        VALUES ('q2', 'sesion', 's1', 'actualizar', '{"v":2}', '2024-01-03T00:00:00.000Z');
    INSERT INTO cola_sincronizacion (id, entidad_tipo, entidad_id, operacion, datos, created_at)
        VALUES ('q4', 'tag', 't1', 'actualizar', '{"v":4}', '2024-01-03T00:00:00.000Z');
    INSERT INTO cola_sincronizacion (id, entidad_tipo, entidad_id, operacion, datos, created_at)
        VALUES ('q5', 'tag', 't1', 'eliminar', '{"v":5}', '2024-01-01T00:00:00.000Z');

    INSERT INTO sesion (id, titulo, descripcion, created_at, updated_at)
        VALUES ('s1', 'Otoño', 'Clase de otoño' || char(10, 10) || 'Basada en sesión de Ana', 'x', 'x');
    INSERT INTO sesion (id, titulo, descripcion, created_at, updated_at) VALUES ('s2', 'Luis', 'Basada en sesión de Luis', 'x', 'x');
    INSERT INTO sesion (id, titulo, descripcion, created_at, updated_at)
        VALUES ('s3', 'Eva', 'Basada en sesión de Eva' || char(10) || 'y más', 'x', 'x');
    INSERT INTO item_sesion (id, sesion_id, posicion, danza_id, cancion_id, notas, created_at, updated_at)
        VALUES ('i1', 's1', 0, 'd-mia', 'c-asoc', 'Despacio', 'x', 'x');

    INSERT INTO grupo (id, usuario_id, nombre, nivel_id, estado, tipo, created_at, updated_at)
        VALUES ('g1', 'u1', 'Martes', 4, 'activo', 'regular', 'x', 'x');
    INSERT INTO alumno (id, usuario_id, nombre, created_at, updated_at) VALUES ('al1', 'u1', 'Eva', 'x', 'x');
    INSERT INTO grupo_alumno (grupo_id, alumno_id, created_at, updated_at) VALUES ('g1', 'al1', 'x', 'x');
    INSERT INTO registro_pago (id, alumno_id, grupo_id, importe, fecha, modalidad, estado, created_at, updated_at)
        VALUES ('rp1', 'al1', 'g1', 25.5, '2024-02-01', 'mensual', 'pagado', 'x', 'x');
  )");

  // The queue rows are arranged so that no single field decides the merge. For s1, q3 was inserted
  // before q2 but is newer, so q1 survives with data 3 and stays 'crear'. For t1, q4 survives with
  // its own newer data but takes 'eliminar' from q5, although q5 has the earlier time. Row q0 is
  // already synchronised and stays out of the merge.
  auto applied = run_migrations(db());
  ASSERT_TRUE(applied) << applied.error().display();
  // With 97 scripts and 55 already run, 42 are left.
  EXPECT_EQ(*applied, all_scripts() - 55);
  EXPECT_EQ(version(), all_scripts());
  // Rebuilding a table with foreign keys off can leave rows that point nowhere without any
  // statement failing. This check reads the whole store and must find none.
  EXPECT_EQ(count("SELECT count(*) FROM pragma_foreign_key_check"), 0);
  EXPECT_EQ(count("PRAGMA foreign_keys"), 1);

  // 56: one pending row per entity, the oldest id with the newest data and the strongest operation.
  EXPECT_EQ(text("SELECT group_concat(id || ':' || operacion || ':' || datos, ' ') FROM "
                 "(SELECT * FROM cola_sincronizacion WHERE entidad_tipo IN ('sesion', 'tag') ORDER BY id)"),
            R"(q0:crear:{"v":0} q1:crear:{"v":3} q4:eliminar:{"v":4})");

  // 57: the song's owner column is gone.
  EXPECT_EQ(count("SELECT count(*) FROM pragma_table_info('cancion') WHERE name = 'usuario_id'"), 0);

  // 58: the pool membership survived the rebuild and the new source is accepted.
  EXPECT_EQ(text("SELECT source FROM usuario_cancion WHERE cancion_id = 'c-pool'"), "local_file");
  // The statement is itself the check: exec fails the test if the rebuilt table still refuses the
  // new source value.
  exec("UPDATE usuario_cancion SET source = 'music_app_local_library_import'");

  // 62: the scanned orphan and what only it used are gone; songs in use stay.
  EXPECT_EQ(text("SELECT group_concat(id, ',') FROM (SELECT id FROM cancion ORDER BY id)"), "c-asoc,c-pool");
  // The local file, the fingerprint and the artist credit of the removed song must go with it. The
  // artist and the cover go as well, because no other song used them.
  EXPECT_EQ(count("SELECT count(*) FROM archivo_audio_local"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM cancion_fingerprint"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM cancion_artista"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM artista"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM portada_album"), 0);
  // The counters can be followed through the rows above: 3 songs before, 1 orphan, 2 after. c-pool
  // stays because it is in a user's pool and c-asoc because a dance is paired with it; c-huerfana
  // has neither.
  EXPECT_EQ(text("SELECT group_concat(clave || '=' || valor, ' ') FROM (SELECT clave, valor FROM configuracion_local "
                 "WHERE clave LIKE 'migration_064_%' AND clave <> 'migration_064_applied_at' ORDER BY clave)"),
            "migration_064_cancion_total_post=2 migration_064_cancion_total_pre=3 "
            "migration_064_orphan_canciones_pre=1");

  // 66: the old key of the instructions becomes the catalogue's, unless the source has one already;
  // the user's own dance gets its code and is queued one second ahead of itself.
  EXPECT_EQ(text("SELECT clave || ':' || orden FROM danza_contenido_bloque WHERE id = 'b-mia'"), "descripcion_consigna:3");
  // Source f-of already had a block under the catalogue's key, and a source may hold a key once
  // only. Renaming b-of2 would break that rule, so the row is dropped and the existing text wins.
  EXPECT_EQ(count("SELECT count(*) FROM danza_contenido_bloque WHERE id = 'b-of2'"), 0);
  // The user's own dance gets a code built from 'usr-' and its id; the official dance keeps the
  // one it had.
  EXPECT_EQ(text("SELECT code FROM danza WHERE id = 'd-mia'"), "usr-d-mia");
  EXPECT_EQ(text("SELECT code FROM danza WHERE id = 'd-of'"), "DZ-1");
  const auto queued = query_one(db(),
                                "SELECT id, operacion, estado, created_at, datos FROM cola_sincronizacion "
                                "WHERE entidad_tipo = 'danza'",
                                [](const Row& r) {
                                  return std::vector<std::string>{r.get<std::string>(0), r.get<std::string>(1),
                                                                  r.get<std::string>(2), r.get<std::string>(3),
                                                                  r.get<std::string>(4)};
                                });
  ASSERT_TRUE(queued) << queued.error().display();
  // The id is produced during the migration and cannot be predicted, so only its form is checked.
  EXPECT_TRUE(is_lower_uuid_v4_a((*queued)[0])) << (*queued)[0];
  EXPECT_EQ((*queued)[1], "crear");
  EXPECT_EQ((*queued)[2], "pendiente");
  // The dance was created at 10:00:00, and one second less is 09:59:59. An entry sorted by time
  // therefore comes before anything queued for the dance at its own creation time.
  EXPECT_EQ((*queued)[3], "2024-05-01T09:59:59.000Z");
  // Both sides are parsed, so key order and spacing do not matter, but types do: es_oficial has to
  // be the JSON value false, since the stored 0 would not compare equal. The instructions come
  // from the dance's own block, read under whichever key that block has by then.
  EXPECT_EQ(json::parse((*queued)[4]),
            json::parse(R"({"id":"d-mia","code":"usr-d-mia","nombre":"Mi ronda","alias":null,"resumen":null,)"
                        R"("extension_aplicacion":null,"es_oficial":false,"creado_por_usuario_id":"u1",)"
                        R"("is_canonical":false,"primera_fuente_elenco_id":null,"consigna":"Caminar juntos",)"
                        R"("created_at":"2024-05-01T10:00:00.000Z","updated_at":"2024-05-02T10:00:00.000Z"})"));

  // 90: a queued row's time of its latest change is the one its data names, else its queue time.
  EXPECT_EQ(text("SELECT updated_at FROM cola_sincronizacion WHERE entidad_tipo = 'danza'"), "2024-05-02T10:00:00.000Z");
  // IS NOT also treats NULL as a difference, so a row left without a time is counted; with <> it
  // would slip through. The data of these rows is only a "v" number and names no time, which is
  // why their queue time is the one expected.
  EXPECT_EQ(count("SELECT count(*) FROM cola_sincronizacion WHERE entidad_tipo IN ('sesion', 'tag') "
                  "AND updated_at IS NOT created_at"), 0);

  // 68: payments gain their amount in cents.
  EXPECT_EQ(count("SELECT importe_centimos FROM registro_pago WHERE id = 'rp1'"), 2550);

  // 75: an attribution footer moves out of the description.
  using Pair = std::pair<std::optional<std::string>, std::optional<std::string>>;
  // Returns the description and the attribution together as optionals, because an empty string and
  // NULL must stay distinguishable in the checks below.
  const auto lineage = [&](const std::string& id) {
    return query_one(db(), "SELECT descripcion, cadena_autoria FROM sesion WHERE id = ?1", [](const Row& r) {
             return Pair{r.get<std::optional<std::string>>(0), r.get<std::optional<std::string>>(1)};
           }, id).value();
  };
  // Three shapes of the same footer. In s1 it follows a blank line at the end, so the text before
  // it stays as the description. In s2 it is the whole description, which becomes NULL and not an
  // empty string. In s3 more text follows it, so it is not a footer and nothing moves.
  EXPECT_EQ(lineage("s1"), (Pair{"Clase de otoño", "Basada en sesión de Ana"}));
  EXPECT_EQ(lineage("s2"), (Pair{std::nullopt, "Basada en sesión de Luis"}));
  EXPECT_EQ(lineage("s3"), (Pair{"Basada en sesión de Eva\ny más", std::nullopt}));
  EXPECT_EQ(text("SELECT notas FROM item_sesion WHERE id = 'i1'"), "Despacio");

  // 76: the rebuilt content sources kept their blocks and translations (no cascade ran).
  EXPECT_EQ(count("SELECT count(*) FROM danza_contenido_fuente WHERE autor_nombre IS NULL"), 2);
  // The translation hangs two levels below the content source. Had dropping the old source table
  // run its cascade, the block and then this row would have gone with it.
  EXPECT_EQ(text("SELECT contenido FROM danza_contenido_bloque_traduccion WHERE contenido_bloque_id = 'b-mia'"),
            "Caminhar juntos");
  // This source has an author and no song set, a shape that the insert must now accept.
  exec("INSERT INTO danza_contenido_fuente (id, danza_id, autor_nombre, created_at, updated_at) "
       "VALUES ('f-ajena', 'd-of', 'Luis', 'x', 'x')");

  // The rest of the data is where it was.
  EXPECT_EQ(count("SELECT count(*) FROM asociacion_visible WHERE id = 'as1'"), 1);
  EXPECT_EQ(text("SELECT tipo FROM elenco WHERE id = 'el-2009'"), "oficial");
  EXPECT_EQ(count("SELECT count(*) FROM grupo_alumno"), 1);
  // The word is searched without accent or capital and still finds 'Otoño'. After table rebuilds
  // this also shows that the index and its table still agree on the row numbers.
  EXPECT_EQ(fts_hits("fts_sesion", "otono"), 1);
  // Both dances contain the word, 'Mi ronda' and 'Ronda oficial', so two rows are expected.
  EXPECT_EQ(fts_hits("fts_danza", "ronda"), 2);
  EXPECT_EQ(run_migrations(db()).value(), 0);
}

// Injects a failing statement into a chosen script and checks that the store is exactly as it was
// before that script, and that a later run completes. This matters most for scripts that turn
// foreign keys off, where the setting has to be restored on the failure path too.
TEST_F(MigrationsTest, AScriptThatFailsLeavesThePreviousVersionWhole) {
  // The position says which script fails, and the name and the engine's text are the parts
  // expected in the error message.
  struct Case {
    int position;
    const char* name;
    const char* failing_sql;
    const char* engine_text;
  };
  // 68 adds columns, which a rerun would trip over if its first statements had stayed; 69
  // rebuilds the courses that meetings and rates name, with foreign keys off.
  const Case cases[] = {
      {68, "070_cuentas", "SELECT no_such_function()", "no such function: no_such_function"},
      {69, "071_calendario_flexible", "SELECT no_such_function()", "no such function: no_such_function"},
      {69, "071_calendario_flexible",
       "INSERT INTO tarifa (id, curso_id, nombre, modalidad, importe_centimos, created_at, updated_at) "
       "VALUES ('ta-x', 'no-course', 'X', 'mensual', 1, 'x', 'x')",
       "foreign key check failed: tarifa row"},
  };
  // Each case opens a store of its own, because it has to start just below its own position. The
  // local db hides the fixture's db() inside the loop, and the fixture's store is not used in this
  // test.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + c.failing_sql);
    TempDir dir;
    PoolOptions options;
    options.size = 1;
    auto pool = DbPool::open(dir / "marvolt.db", std::string(64, 'k'), options).value();
    auto conn = pool->get().value();
    Connection& db = *conn;
    // A store at position - 1 has the failing script as its next one: 67 for the accounts case and
    // 68 for the two calendar cases.
    const int before = c.position - 1;
    ASSERT_EQ(detail::run_migrations(db, {.up_to = before}).value(), before);
    ASSERT_TRUE(db.exec(R"(
      INSERT INTO usuario (id, email, nombre, created_at, updated_at) VALUES ('u1', 'a@b.c', 'Ana', 'x', 'x');
      INSERT INTO grupo (id, usuario_id, nombre, nivel_id, estado, tipo, created_at, updated_at)
          VALUES ('g1', 'u1', 'Martes', 1, 'activo', 'regular', 'x', 'x');
      INSERT INTO alumno (id, usuario_id, nombre, created_at, updated_at) VALUES ('al1', 'u1', 'Eva', 'x', 'x');
      INSERT INTO registro_pago (id, alumno_id, grupo_id, importe, fecha, modalidad, estado, created_at, updated_at)
          VALUES ('rp1', 'al1', 'g1', 12, '2024-02-01', 'mensual', 'pagado', 'x', 'x');
    )"));
    // The calendar script rebuilds the course table, so those cases need a course with a meeting
    // and a rate pointing to it. The accounts case stops earlier and gets only the payment rows
    // above.
    if (before >= 68) {
      ASSERT_TRUE(db.exec(R"(
        INSERT INTO grupo_curso (id, grupo_id, nombre, inicio, fin, frecuencia, bloques, created_at, updated_at)
            VALUES ('gc1', 'g1', 'Otoño', '2024-09-01', '2024-12-20', 'semanal', '[{"n":1}]', 'x', 'x');
        INSERT INTO grupo_encuentro (id, curso_id, fecha, extra, created_at, updated_at)
            VALUES ('ge1', 'gc1', '2024-09-03', 1, 'x', 'x');
        INSERT INTO tarifa (id, curso_id, nombre, modalidad, importe_centimos, created_at, updated_at)
            VALUES ('ta1', 'gc1', 'Mes', 'mensual', 4000, 'x', 'x');
      )"));
    }
    // The coalesce is needed because the indexes SQLite creates on its own have no SQL text, and
    // joining with NULL would turn the whole row into NULL. Sorting by name makes the two
    // snapshots comparable.
    const auto schema = [&] {
      return query(db, "SELECT type || ' ' || name || ' ' || coalesce(sql, '') FROM sqlite_master ORDER BY name",
                   [](const Row& r) { return r.get<std::string>(0); }).value();
    };
    const auto schema_before = schema();

    // The third case differs from the other two: its insert succeeds while foreign keys are off,
    // and the failure comes from the check made before the script is accepted, because the rate
    // names a course that does not exist.
    auto failed = detail::run_migrations(db, {.extra_at = c.position, .extra_sql = c.failing_sql});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), AppError::Kind::Migration);
    // Only the beginning is compared, since more detail may follow. For the first case the text
    // has to start with 'Migration error: 070_cuentas: no such function: no_such_function'.
    EXPECT_TRUE(failed.error().display().starts_with(std::string("Migration error: ") + c.name + ": " + c.engine_text))
        << failed.error().display();
    // The version must not move, because the next run uses it to decide where to start. Together
    // with the equal schema it shows that the script's own statements were rolled back as well.
    EXPECT_EQ(query_scalar<int64_t>(db, "PRAGMA user_version").value(), before);
    EXPECT_EQ(schema(), schema_before);
    EXPECT_FALSE(db.in_transaction());
    // SQLite ignores a change to foreign_keys while a transaction is open, so the setting can only
    // be restored after the failed transaction has ended. The check above makes sure that it has.
    EXPECT_EQ(query_scalar<int64_t>(db, "PRAGMA foreign_keys").value(), 1);

    // Once the cause is gone the next start runs the script from its first statement.
    auto applied = run_migrations(db);
    ASSERT_TRUE(applied) << applied.error().display();
    // From version 67 there are 30 scripts to run, from 68 there are 29. The count includes the
    // script that failed before.
    EXPECT_EQ(*applied, all_scripts() - before);
    EXPECT_EQ(query_scalar<int64_t>(db, "PRAGMA user_version").value(), all_scripts());
    // Each branch checks the data its own script converts: a payment of 12 becomes 1200 cents, or
    // the course keeps its blocks and gains two empty lists.
    if (before < 68) {
      EXPECT_EQ(query_scalar<int64_t>(db, "SELECT importe_centimos FROM registro_pago").value(), 1200);
    } else {
      // Joining the three columns tests them together. If one of them were NULL the whole result
      // would be NULL, so this also shows that the added columns have values.
      EXPECT_EQ(query_scalar<std::string>(db, "SELECT bloques || tramos || pausas FROM grupo_curso").value(),
                R"([{"n":1}][][])");
      // The joined count is 1 only if the course, its meeting and its rate are still linked by the
      // same course id after the rebuild.
      EXPECT_EQ(query_scalar<int64_t>(db, "SELECT count(*) FROM grupo_encuentro g JOIN tarifa t USING (curso_id) "
                                          "JOIN grupo_curso c ON c.id = g.curso_id").value(),
                1);
      // The references must point at the rebuilt table and still be enforced, so deleting the
      // course is refused. The update after it uses a frequency that the rebuilt table has to
      // accept.
      EXPECT_FALSE(db.exec("DELETE FROM grupo_curso"));
      EXPECT_TRUE(db.exec("UPDATE grupo_curso SET frecuencia = 'a_mano'"));
    }
    EXPECT_EQ(query_scalar<int64_t>(db, "SELECT count(*) FROM pragma_foreign_key_check").value(), 0);
  }
}

// Covers a file last used by a build with more scripts. Opening it must succeed, apply nothing and
// leave the higher version as it is, since lowering it would make the newer build run its scripts
// again.
TEST_F(MigrationsTest, ADatabaseOfANewerBuildRunsNothingAndOpensWithOneWarning) {
  ASSERT_TRUE(run_migrations(db()));
  // With 97 scripts this gives 98, the smallest version that counts as newer.
  const int newer = all_scripts() + 1;
  exec(fmt::format("PRAGMA user_version = {}", newer));
  // The log capture is shared by the whole process, so messages from earlier runs are dropped
  // before the call under test. Without this the counts below could include them.
  testing::LogCapture::instance().clear();
  auto r = run_migrations(db());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, 0);
  EXPECT_EQ(version(), newer);
  const auto warnings = testing::LogCapture::instance().find(
      fmt::format("database version {} is newer than this build's {}; no migrations run", newer, all_scripts()));
  // This has to be fatal, because the checks after it read the first entry and an empty list has
  // none.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, log::Level::Warn);
  EXPECT_EQ(warnings[0].fields["database_version"], newer);
  EXPECT_EQ(warnings[0].fields["supported_version"], all_scripts());
  // Counts warnings from the migrations module whatever their text, so a second, differently
  // worded warning would fail as well.
  EXPECT_EQ(testing::LogCapture::instance().count(log::Level::Warn, "marvolt_lib::db::migrations"), 1u);
}

// Takes each of the eight full-text tables through insert, update and delete of its content row,
// and finds the row only by words the row holds at that moment.
TEST_F(MigrationsTest, FullTextTablesFollowTheirContentTables) {
  ASSERT_TRUE(run_migrations(db()));
  exec(kBaseRows);
  // Each case names a full-text table, the table that feeds it, and words for the text before and
  // after an update. The words are written without accents and in mixed case, so 'armonia' has to
  // find 'armonía' and 'CAMINAR' has to find 'Caminar'.
  struct Case {
    const char* fts;
    const char* content;
    const char* key;
    const char* found;      // a query for a word of the inserted text, without accents or case
    const char* update;     // SET clause
    const char* found_new;  // a query for a word of the new text
    const char* remove;     // statements that delete the row (children first)
  };
  // Children come before their parents, so each case can delete its row.
  const Case cases[] = {
      {"fts_danza_contenido_bloque_traduccion", "danza_contenido_bloque_traduccion", "contenido_bloque_id = 'b1'",
       "caminhar", "contenido = 'Saltar alto'", "saltar", "DELETE FROM danza_contenido_bloque_traduccion"},
      {"fts_danza_contenido_bloque", "danza_contenido_bloque", "id = 'b1'", "CAMINAR", "contenido = 'Girar lento'",
       "girar", "DELETE FROM danza_contenido_bloque"},
      {"fts_danza_traduccion", "danza_traduccion", "danza_id = 'd1'", "harmonia", "nombre = 'Roda do sol'", "sol",
       "DELETE FROM danza_traduccion"},
      {"fts_danza", "danza", "id = 'd1'", "armonia", "nombre = 'Danza de la ternura'", "ternura",
       "DELETE FROM danza_contenido_fuente; DELETE FROM danza"},
      {"fts_cancion", "cancion", "id = 'c1'", "oceano", "album = 'Lluvia'", "lluvia", "DELETE FROM cancion"},
      {"fts_artista", "artista", "id = 'a1'", "vangelis", "nombre = 'Enya'", "enya", "DELETE FROM artista"},
      {"fts_sesion", "sesion", "id = 's1'", "otono", "titulo = 'Raíces'", "raices", "DELETE FROM sesion"},
      {"fts_tag", "tag", "id = 't1'", "tranquilo", "texto = 'Alegre'", "alegre", "DELETE FROM tag"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fts);
    const std::string fts = c.fts;
    const std::string match = "SELECT rowid FROM " + fts + " WHERE " + fts + " MATCH ?1";
    // The full-text entry carries the rowid of its content row, which is how readers join the two.
    // The rowid is read before the update and the delete, while the condition still finds the row.
    const auto rowid = count(std::string("SELECT rowid FROM ") + c.content + " WHERE " + c.key);
    // A search without a hit gives -1. Should the lookup of the rowid fail and give -1 as well,
    // the two would be equal, but count() has recorded a failure by then.
    EXPECT_EQ(query_scalar<int64_t>(db(), match, std::string(c.found)).value_or(-1), rowid);
    exec(std::string("UPDATE ") + c.content + " SET " + c.update + " WHERE " + c.key);
    // An update has to take out the old words as well as add the new ones. Finding the new word
    // shows only the second half, so the old word is searched too.
    EXPECT_EQ(fts_hits(fts, c.found_new), 1);
    EXPECT_EQ(fts_hits(fts, c.found), 0);
    // Some entries hold two statements, since the dance's content source has to go before the
    // dance itself.
    exec(c.remove);
    EXPECT_EQ(fts_hits(fts, c.found_new), 0);
    // The content table is empty at this point, and a search for an unknown word has to run
    // without an error and return 0.
    EXPECT_EQ(count("SELECT count(*) FROM " + fts + " WHERE " + fts + " MATCH 'nothingatall'"), 0);
  }

  // The stored language of a translation narrows the matches.
  exec("INSERT INTO danza (id, nombre, created_at, updated_at) VALUES ('d2', 'Ronda', 'x', 'x');"
       "INSERT INTO danza_traduccion (danza_id, idioma, nombre) VALUES ('d2', 'pt', 'Roda da vida')");
  // The language is an ordinary column of the full-text table and can be filtered beside MATCH.
  // The same word gives one row for 'pt' and none for 'it'.
  EXPECT_EQ(count("SELECT count(*) FROM fts_danza_traduccion WHERE fts_danza_traduccion MATCH 'vida' AND idioma = 'pt'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM fts_danza_traduccion WHERE fts_danza_traduccion MATCH 'vida' AND idioma = 'it'"), 0);
}

// Measures whether an update touched the index by comparing its stored blocks, for songs and
// sessions. Rewriting unchanged text would give the same search results, so searching alone could
// not show the difference.
TEST_F(MigrationsTest, AFullTextEntryIsRewrittenOnlyWhenItsIndexedTextIsNamed) {
  ASSERT_TRUE(run_migrations(db()));
  exec(kBaseRows);
  // The cases share song c1 and session s1 and build on each other: a word listed as gone was put
  // there by the base rows or by an earlier case.
  struct Case {
    const char* table;     // song c1 or session s1
    const char* set;       // SET clause for it
    bool rewrites;         // the entry is written again
    const char* found;     // a word the index finds the row by afterwards
    const char* gone;      // a word it no longer finds, or none
  };
  // The last case names the title but stores the value it already has, and expects no rewrite.
  // Naming an indexed column is therefore not enough; its text has to differ. The cases that set
  // eliminado to 1 show that a row marked as deleted keeps its entry.
  const Case cases[] = {
      {"cancion", "uri_apple_music = 'apple:track:1', updated_at = 'y'", false, "agua", nullptr},
      {"cancion", "isrc = 'US0000000001', eliminado = 1", false, "oceano", nullptr},
      {"cancion", "titulo = 'Canción del fuego'", true, "fuego", "agua"},
      {"cancion", "album = 'Lluvia'", true, "lluvia", "oceano"},
      {"cancion", "artistas_concat = 'Enya'", true, "enya", nullptr},
      {"sesion", "updated_at = 'y'", false, "hojas", nullptr},
      {"sesion", "duracion_estimada_segundos = 600, imagen_url = 'https://example.org/s.png', eliminado = 1", false,
       "otono", nullptr},
      {"sesion", "titulo = 'Sesión de invierno'", true, "invierno", "otono"},
      {"sesion", "descripcion = 'Nieve'", true, "nieve", "hojas"},
      {"sesion", "titulo = titulo, updated_at = 'z'", false, "invierno", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.table) + ": " + c.set);
    const std::string fts = std::string("fts_") + c.table;
    // The index's stored blocks: any rewrite of the row's entry changes them.
    const auto blocks = [&] { return text("SELECT group_concat(id || ':' || hex(block), ',') FROM " + fts + "_data"); };
    const auto before = blocks();
    // The first letter of the table name chooses the row: cancion gives c1, sesion gives s1. A
    // case for another table would need this choice extended.
    exec(std::string("UPDATE ") + c.table + " SET " + c.set + " WHERE id = '" + (c.table[0] == 'c' ? "c1" : "s1") + "'");
    EXPECT_EQ(blocks() != before, c.rewrites);
    EXPECT_EQ(fts_hits(fts, c.found), 1);
    // Cases that leave the old words in place, or only add words, have nothing to look for here.
    if (c.gone) {
      EXPECT_EQ(fts_hits(fts, c.gone), 0);
    }
  }
  EXPECT_EQ(count("SELECT count(*) FROM fts_cancion WHERE fts_cancion MATCH 'agua'"), 0);
  // This special insert stores no row. It asks FTS5 to verify the index, and the rank of 1 makes
  // it compare the index with the content table too; a difference comes back as an error, which
  // exec reports.
  exec("INSERT INTO fts_cancion (fts_cancion, rank) VALUES ('integrity-check', 1)");
  exec("INSERT INTO fts_sesion (fts_sesion, rank) VALUES ('integrity-check', 1)");
}

// A full-text entry is rewritten only when its text changes: an update that names none of the
// indexed columns (a synced row's version written back, a date, a flag), or that stores them as
// they were (a pulled row applied again), leaves the index's stored blocks as they were; one
// that changes the text rewrites the entry, and the index finds the row by its new words.
TEST_F(MigrationsTest, EachIndexIsRewrittenOnlyWhenItsTextChanges) {
  // The cases cover all eight full-text tables, and each one works on a content row of its own, so
  // here their order does not matter.
  ASSERT_TRUE(run_migrations(db()));
  exec(kBaseRows);
  // The first two SET clauses must leave the index alone and the third must change it. In the same
  // clause the indexed columns are named with the values the base rows gave them, so those texts
  // have to match kBaseRows exactly.
  struct Case {
    const char* fts;
    const char* content;
    const char* key;
    const char* other;      // SET clause of columns outside the index, or none
    const char* same;       // SET clause that stores the indexed text as it is
    const char* changed;    // SET clause that changes it
    const char* found;      // a word the index finds the row by before the change
    const char* found_new;  // and after it
  };
  const Case cases[] = {
      {"fts_danza", "danza", "id = 'd1'", "sync_version = 4, updated_at = 'y', eliminado = 1",
       "nombre = 'Ronda de la armonía', alias = 'Ronda', resumen = NULL", "resumen = 'Paz'", "armonia", "paz"},
      {"fts_artista", "artista", "id = 'a1'", "sync_version = 4, updated_at = 'y'", "nombre = 'Vangelis'",
       "nombre = 'Enya'", "vangelis", "enya"},
      {"fts_sesion", "sesion", "id = 's1'", "sync_version = 4, updated_at = 'y'",
       "titulo = 'Sesión de otoño', descripcion = 'Hojas'", "descripcion = 'Viento'", "otono", "viento"},
      {"fts_tag", "tag", "id = 't1'", "sync_version = 4, updated_at = 'y', eliminado = 1", "texto = 'Tranquilo'",
       "texto = 'Alegre'", "tranquilo", "alegre"},
      {"fts_cancion", "cancion", "id = 'c1'", "sync_version = 4, updated_at = 'y'",
       "titulo = 'Canción del agua', album = 'Océano', artistas_concat = ''", "album = 'Lluvia'", "oceano", "lluvia"},
      {"fts_danza_contenido_bloque", "danza_contenido_bloque", "id = 'b1'", "updated_at = 'y'",
       "contenido = 'Caminar despacio'", "contenido = 'Girar lento'", "caminar", "girar"},
      {"fts_danza_traduccion", "danza_traduccion", "danza_id = 'd1'", nullptr,
       "nombre = 'Roda da harmonia', idioma = 'pt'", "nombre = 'Roda do sol'", "harmonia", "sol"},
      {"fts_danza_contenido_bloque_traduccion", "danza_contenido_bloque_traduccion", "contenido_bloque_id = 'b1'",
       nullptr, "contenido = 'Caminhar devagar', idioma = 'pt'", "contenido = 'Saltar alto'", "caminhar", "saltar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fts);
    const std::string fts = c.fts;
    // The _data table is where FTS5 keeps the index itself. Writing its blocks as hex makes them
    // comparable as text.
    const std::string blocks_sql = "SELECT group_concat(id || ':' || hex(block), ',') FROM " + fts + "_data";
    const auto update = [&](const char* set) { exec(std::string("UPDATE ") + c.content + " SET " + set + " WHERE " + c.key); };
    // Taken once before both harmless updates, so the second is also compared with the state
    // before the first.
    const auto before = text(blocks_sql);
    for (const char* set : {c.other, c.same}) {
      // The two translation tables have no clause for columns outside the index, so there is
      // nothing to run for them in the first pass.
      if (set == nullptr) continue;
      SCOPED_TRACE(set);
      update(set);
      EXPECT_EQ(text(blocks_sql), before);
      EXPECT_EQ(fts_hits(fts, c.found), 1);
    }
    update(c.changed);
    EXPECT_NE(text(blocks_sql), before);
    EXPECT_EQ(fts_hits(fts, c.found_new), 1);
    // A rewrite could add the new words and still leave remains of the old ones. The integrity
    // check compares the complete index with its table and fails on such remains.
    exec("INSERT INTO " + fts + " (" + fts + ", rank) VALUES ('integrity-check', 1)");
  }
}

// A store whose catalogue rows were written by replacing them holds their old text in its
// indexes, under row numbers later rows may take; the upgrade builds those indexes again from
// their tables, and every index then holds exactly its table.
TEST_F(MigrationsTest, AnUpgradeBuildsAgainTheIndexesOfRowsWrittenByReplacing) {
  // Position 90 is 092_fts_catalog_rebuild, so the store stops just before the script that builds
  // the indexes again.
  ASSERT_EQ(migrate_until(89).value(), 89);
  exec(kBaseRows);
  // REPLACE removes the conflicting row and inserts a new one, and SQLite does not run delete
  // triggers for that removal unless recursive_triggers is on. The old words therefore stay in the
  // index, while the new row may get another rowid.
  exec("INSERT OR REPLACE INTO danza (id, nombre, created_at, updated_at) VALUES ('d1', 'Zorzal', 'x', 'x');"
       "INSERT OR REPLACE INTO danza_traduccion (danza_id, idioma, nombre) VALUES ('d1', 'pt', 'Sabiá');"
       "INSERT OR REPLACE INTO danza_contenido_bloque_traduccion (contenido_bloque_id, idioma, contenido)"
       "    VALUES ('b1', 'pt', 'Voar baixo')");
  // Confirms that the starting state really has the problem. If the indexes were already correct
  // here, the checks after the upgrade would pass without showing anything.
  for (const char* fts : {"fts_danza", "fts_danza_traduccion", "fts_danza_contenido_bloque_traduccion"}) {
    const auto stale = testing::catalog::search_index_differences(db());
    EXPECT_TRUE(std::any_of(stale.begin(), stale.end(), [&](const std::string& d) { return d.starts_with(fts); }))
        << fts << " holds old text before the upgrade";
  }
  // With 97 scripts and 89 already run, 8 are applied.
  ASSERT_EQ(run_migrations(db()).value(), all_scripts() - 89);
  // Looks at the indexes as a whole and not only at the three that were disturbed. Comparing with
  // an empty list makes a failure print the differences that remain.
  EXPECT_EQ(testing::catalog::search_index_differences(db()), std::vector<std::string>{});
  const struct {
    const char* fts;
    const char* old_word;
    const char* new_word;
  } cases[] = {{"fts_danza", "armonia", "zorzal"},
               {"fts_danza_traduccion", "harmonia", "sabia"},
               {"fts_danza_contenido_bloque_traduccion", "caminhar", "voar"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fts);
    // The old words belong to rows that no longer exist in that form, so a hit here would lead a
    // reader to a wrong row or to none.
    EXPECT_EQ(fts_hits(c.fts, c.old_word), 0);
    EXPECT_EQ(fts_hits(c.fts, c.new_word), 1);
  }
}

// Templates pulled before the pushed record named their owner were stored for nobody and listed
// nowhere: the upgrade gives those of the store's owner back, and leaves the predefined ones.
TEST_F(MigrationsTest, AnUpgradeGivesTemplatesPulledWithoutOwnerToTheStoresOwner) {
  // Position 91 is 093_plantilla_sesion_owner, the script under test, so it is the first one the
  // next run applies.
  ASSERT_EQ(migrate_until(90).value(), 90);
  exec(kBaseRows);
  // The owner of the store is the user recorded under last_user_id. The pulled template differs
  // from the seeded ones in es_predefinida being 0, and that is what must decide whether it gets
  // an owner.
  exec(R"(
    INSERT INTO configuracion_local (clave, valor) VALUES ('last_user_id', 'u1');
    INSERT INTO plantilla_sesion (id, nombre, es_predefinida, usuario_id, estructura, created_at, updated_at)
        VALUES ('p-pulled', 'Lunes', 0, NULL, '[]', 'x', 'x');
  )");
  ASSERT_EQ(run_migrations(db()).value(), all_scripts() - 90);
  EXPECT_EQ(query_scalar<std::string>(db(), "SELECT usuario_id FROM plantilla_sesion WHERE id = 'p-pulled'").value(), "u1");
  // The predefined templates have no owner either, so an update that looked only for missing
  // owners would have taken them too.
  EXPECT_EQ(query_scalar<int64_t>(db(), "SELECT count(*) FROM plantilla_sesion WHERE es_predefinida = 1 AND usuario_id IS NOT NULL")
                .value(),
            0);
}

// Songs without album and artist that came to share one song's picture: the earliest keeps it,
// the others no longer show it; placeholders and album covers stay shared, no cover row goes.
TEST_F(MigrationsTest, AnUpgradeTakesABorrowedPictureAwayFromTheSongsThatBorrowedIt) {
  ASSERT_EQ(migrate_until(90).value(), 90);  // the version before the mend
  // Each group of songs tests one rule. p-own has no album or artist and is shared by three songs,
  // inserted so that the earliest is not the first. p-unk names the unknown artist, which has to
  // count as having none. p-ph is a placeholder and p-disco has an album, so both may be shared,
  // and p-solo has one song only.
  exec(R"(
    INSERT OR IGNORE INTO artista (id, nombre, nombre_normalizado, fuente, es_desconocido, created_at, updated_at)
        VALUES ('00000000-0000-0000-0000-000000000001', 'Desconocido', 'desconocido', 'catalogo', 1, 'x', 'x');
    INSERT INTO portada_album (id, album, artista_id, imagen, fuente, created_at, updated_at) VALUES
        ('p-own', NULL, NULL, X'01', 'id3', 'x', 'x'), ('p-ph', NULL, NULL, NULL, 'placeholder', 'x', 'x'),
        ('p-disco', 'Disco', NULL, X'02', 'id3', 'x', 'x'), ('p-solo', NULL, NULL, X'03', 'id3', 'x', 'x'),
        ('p-unk', NULL, '00000000-0000-0000-0000-000000000001', X'04', 'musicbrainz', 'x', 'x');
    INSERT INTO cancion (id, titulo, portada_album_id, created_at, updated_at) VALUES
        ('c-late', 'Tarde', 'p-own', '2024-03-01T00:00:00.000Z', 'u'),
        ('c-first', 'Primera', 'p-own', '2024-01-01T00:00:00.000Z', 'u'),
        ('c-next', 'Segunda', 'p-own', '2024-02-01T00:00:00.000Z', 'u'),
        ('c-ph1', 'Uno', 'p-ph', 'x', 'u'), ('c-ph2', 'Dos', 'p-ph', 'x', 'u'),
        ('c-d1', 'Tres', 'p-disco', 'x', 'u'), ('c-d2', 'Cuatro', 'p-disco', 'x', 'u'),
        ('c-solo', 'Sola', 'p-solo', 'x', 'u'),
        ('c-u1', 'Cinco', 'p-unk', '2024-01-01T00:00:00.000Z', 'u'), ('c-u2', 'Seis', 'p-unk', '2024-01-02T00:00:00.000Z', 'u');
  )");
  // By creation time c-first (January) keeps p-own, while c-next and c-late lose it. In the same
  // way c-u1 keeps p-unk and c-u2 does not. The songs keep their rows and lose only the reference.
  ASSERT_TRUE(run_migrations(db()));
  EXPECT_EQ(text("SELECT group_concat(id || '=' || coalesce(portada_album_id, '-'), ' ') FROM "
                 "(SELECT id, portada_album_id FROM cancion ORDER BY id)"),
            "c-d1=p-disco c-d2=p-disco c-first=p-own c-late=- c-next=- c-ph1=p-ph c-ph2=p-ph c-solo=p-solo "
            "c-u1=p-unk c-u2=-");
  EXPECT_EQ(count("SELECT count(*) FROM portada_album"), 5);
  // All ten songs keep their change time, the two groups that lost a picture included. The mend
  // must not make them look edited by the user.
  EXPECT_EQ(count("SELECT count(*) FROM cancion WHERE updated_at = 'u'"), 10);
}

// artistas_concat holds a song's artist names joined by spaces, kept up to date from the credits
// and the artists' names. As it is an indexed column, each change also has to reach the song's
// full-text entry, so the checks alternate between the column and the search.
TEST_F(MigrationsTest, ASongsArtistNamesFollowItsCredits) {
  ASSERT_TRUE(run_migrations(db()));
  exec(kBaseRows);
  exec("INSERT INTO artista (id, nombre, nombre_normalizado, fuente, created_at, updated_at) "
       "VALUES ('a2', 'Jon Anderson', 'jon anderson', 'catalogo', 'x', 'x')");
  // Reads the stored column again on each call, so the checks see what the last statement left
  // there.
  const auto concat = [&] { return text("SELECT artistas_concat FROM cancion WHERE id = 'c1'"); };
  // A song without credits has an empty string and not NULL, as the column's default requires.
  EXPECT_EQ(concat(), "");

  // The feat. credit is inserted first but ordered after the principal artist.
  exec("INSERT INTO cancion_artista (cancion_id, artista_id, rol, orden) VALUES ('c1', 'a2', 'feat', 1)");
  exec("INSERT INTO cancion_artista (cancion_id, artista_id, rol, orden) VALUES ('c1', 'a1', 'principal', 0)");
  EXPECT_EQ(concat(), "Vangelis Jon Anderson");
  // One word comes from the title and the other from the artist names, so the row is found only if
  // both are in the same entry.
  EXPECT_EQ(fts_hits("fts_cancion", "agua anderson"), 1);

  // The song itself is not named in this statement; renaming an artist has to reach the songs that
  // credit it.
  exec("UPDATE artista SET nombre = 'Jon Andersen' WHERE id = 'a2'");
  EXPECT_EQ(concat(), "Vangelis Jon Andersen");
  EXPECT_EQ(fts_hits("fts_cancion", "andersen"), 1);
  EXPECT_EQ(fts_hits("fts_cancion", "anderson"), 0);

  // The temporary trigger notes each update of a song, including one that stores the same values
  // and would otherwise leave no trace. TEMP objects live in this connection only, so the schema
  // in the file is untouched.
  exec("CREATE TEMP TABLE cancion_tocada (id TEXT);"
       "CREATE TEMP TRIGGER cancion_tocada_au AFTER UPDATE ON cancion BEGIN INSERT INTO cancion_tocada VALUES (NEW.id); END");
  // Names the artist's name but stores it unchanged, as happens when a pulled row is applied
  // again. No song may be written, which the empty list below confirms.
  exec("UPDATE artista SET nombre = 'Jon Andersen', updated_at = 'y' WHERE id = 'a2'");
  EXPECT_EQ(count("SELECT count(*) FROM temp.cancion_tocada"), 0);

  // Moving Vangelis from 0 to 2 puts it behind the other credit at 1. The 'feat' credit now comes
  // first, so the order follows orden and not the role.
  exec("UPDATE cancion_artista SET orden = 2 WHERE artista_id = 'a1'");
  EXPECT_EQ(concat(), "Jon Andersen Vangelis");
  exec("DELETE FROM cancion_artista WHERE artista_id = 'a2'");
  EXPECT_EQ(concat(), "Vangelis");
  EXPECT_EQ(fts_hits("fts_cancion", "andersen"), 0);

  // A soft-deleted song stays indexed; readers skip it by joining the song.
  exec("UPDATE cancion SET eliminado = 1 WHERE id = 'c1'");
  EXPECT_EQ(fts_hits("fts_cancion", "vangelis"), 1);
  // The joined form that readers need: the rowid links the entry to its song, and the song's own
  // flag hides the one marked as deleted. Searching the index alone would still return it.
  EXPECT_EQ(count("SELECT count(*) FROM fts_cancion f JOIN cancion c ON c.rowid = f.rowid "
                  "WHERE fts_cancion MATCH 'vangelis' AND c.eliminado = 0"),
            0);
  // Deleting the row itself removes the remaining credit by cascade and takes the entry out of the
  // index, unlike the soft delete above.
  exec("DELETE FROM cancion WHERE id = 'c1'");
  EXPECT_EQ(count("SELECT count(*) FROM cancion_artista"), 0);
  EXPECT_EQ(fts_hits("fts_cancion", "vangelis"), 0);
}

}  // namespace
}  // namespace marvolt::db
