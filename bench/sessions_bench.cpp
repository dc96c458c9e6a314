// The session commands over a large store: each command body with the JSON of its answer, next
// to hand-written SQL on the bare engine that reads or writes the same rows. Each benchmark's
// time is the command's; the counters give the bare SQL's time and the ratio of the two.
//
//   build/default/bench/marvolt_bench --benchmark_filter=Sesion
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/items_sesion.hpp"
#include "commands/sesiones.hpp"
#include "core/json_codec.hpp"
#include "bench_store.hpp"
#include "paired.hpp"
#include "signed_in.hpp"

namespace {

using namespace marvolt;
using bench::answer_size;
using bench::paired;

// Fills one large store and times four session commands on it, each paired with SQL that goes
// straight to the SQLite C API. sessions_store() builds the store on first use, and the benchmarks
// share it from then on. Each benchmark installs the signed-in owner, holds one pooled connection
// for its Bare object and passes two lambdas to paired. Where both sides work on one session, the
// command lambda picks the id and the bare lambda reuses it, so the command must run first.
// BM_SesionDuplicate leaves its copies in the store, while the three others only read, so
// BM_SesionList has to come before it.
constexpr int kSongs = 30000;
constexpr int kArtists = 10000;
constexpr int kDances = 3000;
// The ids run from s-1 to s-2000. The benchmarks build ids from this count with a modulo, so it
// must stay equal to the number of sessions the script inserts.
constexpr int kSessions = 2000;
// Gives 2,000 × 20 = 40,000 items, numbered from 0. Item 39,999 goes to session 1 + 39999 / 20 =
// 2000 at position 39999 % 20 = 19, so each session gets positions 0 to 19. BM_SesionItems relies
// on that exact count.
constexpr int kItemsPerSession = 20;
// The fill script and bare_duplicate spell this id out as a literal instead of using the constant,
// so a change here has to be made in both of them too.
constexpr const char* kSessionsUser = "bench-user";

// A catalogue of songs (with artists, fingerprints, local files and links) and dances (with
// phases and lines), and the user's sessions of 20 items with tags, groups and favourites.
constexpr const char* kSessionsStoreSql = R"sql(
BEGIN;
INSERT INTO usuario (id, email, nombre, created_at, updated_at)
  VALUES ('bench-user', 'bench@example.org', 'Bench', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z');
INSERT OR REPLACE INTO configuracion_local (clave, valor, updated_at) VALUES ('last_user_id', 'bench-user', 'x');

WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {artists})
INSERT INTO artista (id, nombre, nombre_normalizado, fuente, created_at, updated_at)
  SELECT 'a-' || i, 'Artista ' || i, 'artista ' || i, 'catalogo', 'x', 'x' FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {songs})
INSERT INTO cancion (id, titulo, duracion_segundos, energia, bpm, uri_spotify, created_at, updated_at)
  SELECT 'c-' || i, 'Canción ' || i, CASE WHEN i % 4 = 0 THEN NULL ELSE 150 + i % 200 END,
         CASE WHEN i % 2 = 0 THEN (i % 100) / 100.0 END, 60 + i % 80,
         CASE WHEN i % 3 = 1 THEN 'spotify:track:' || i END, 'x', 'x' FROM n;
INSERT INTO cancion_artista (cancion_id, artista_id, rol, orden) SELECT id, 'a-' || (1 + rowid % {artists}), 'principal', 0 FROM cancion;
INSERT OR IGNORE INTO cancion_artista (cancion_id, artista_id, rol, orden)
  SELECT id, 'a-' || (1 + rowid * 7 % {artists}), 'feat', 1 FROM cancion WHERE rowid % 3 = 0;
INSERT OR IGNORE INTO cancion_artista (cancion_id, artista_id, rol, orden)
  SELECT id, 'a-' || (1 + rowid * 11 % {artists}), 'compositor', 2 FROM cancion WHERE rowid % 5 = 0;
INSERT INTO cancion_fingerprint (id, cancion_id, fingerprint, duracion_segundos, created_at)
  SELECT 'cfp-' || rowid, id, 'AQAA' || rowid, 170.5, '2024-01-01T00:00:00.000Z' FROM cancion WHERE rowid % 2 = 0;
INSERT INTO archivo_audio_local (id, cancion_id, ruta_local, es_principal, esta_disponible, created_at)
  SELECT 'f-' || rowid, id, '/musica/' || rowid || '.flac', 1, rowid % 9 <> 0, 'x' FROM cancion WHERE rowid % 3 = 0;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {dances})
INSERT INTO danza (id, nombre, es_oficial, is_canonical, created_at, updated_at)
  SELECT 'd-' || i, 'Danza ' || i, 1, 1, 'x', 'x' FROM n;
INSERT INTO danza_fase_curva (danza_id, fase_curva_id) SELECT id, 1 + rowid % 5 FROM danza;
INSERT INTO danza_linea_vivencia (danza_id, linea_vivencia_id, es_principal) SELECT id, 1 + rowid % 5, 1 FROM danza;
INSERT INTO danza_linea_vivencia (danza_id, linea_vivencia_id) SELECT id, 1 + (rowid + 2) % 5 FROM danza WHERE rowid % 2 = 0;

WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {sessions})
INSERT INTO sesion (id, titulo, descripcion, fecha, linea_vivencial_principal_id, nivel_id, notas_generales,
                    duracion_estimada_segundos, created_at, updated_at)
  SELECT 's-' || i, 'Sesión ' || i, 'Una clase de prueba', '2024-' || printf('%02d', 1 + i % 12) || '-01',
         1 + i % 5, 1 + i % 4, 'notas', 3600, '2024-01-01T00:00:00.000Z',
         '2024-02-01T00:00:' || printf('%02d', i % 60) || '.000Z' FROM n;
INSERT INTO sesion_autor (sesion_id, usuario_id, rol, fecha_incorporacion) SELECT id, 'bench-user', 'propietario', 'x' FROM sesion;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {sessions} * {items} - 1)
INSERT INTO item_sesion (id, sesion_id, posicion, danza_id, cancion_id, es_sin_musica, marcador_inicio_seg,
                         marcador_fin_seg, fade_in_activo, fade_in_segundos, fase_curva_id, created_at, updated_at)
  SELECT 'i-' || i, 's-' || (1 + i / {items}), i % {items},
         CASE WHEN i % 11 = 0 THEN NULL ELSE 'd-' || (1 + i * 7 % {dances}) END,
         CASE WHEN i % 13 = 0 THEN NULL ELSE 'c-' || (1 + i * 17 % {songs}) END,
         i % 29 = 0, i % 10, CASE WHEN i % 4 = 0 THEN 120.0 END, 1, 2.0, 1 + i % 5, 'x', 'x' FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60)
INSERT INTO tag (id, usuario_id, texto, texto_normalizado, created_at, updated_at)
  SELECT 't-' || i, 'bench-user', 'Etiqueta ' || i, 'etiqueta ' || i, 'x', 'x' FROM n;
INSERT INTO sesion_tag (sesion_id, tag_id) SELECT s.id, 't-' || (1 + (s.rowid + k.k * 7) % 60)
  FROM sesion s, (SELECT 0 AS k UNION ALL SELECT 1 UNION ALL SELECT 2) k;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20)
INSERT INTO grupo (id, usuario_id, nombre, nivel_id, estado, tipo, created_at, updated_at)
  SELECT 'g-' || i, 'bench-user', 'Grupo ' || i, 1 + i % 4, 'activo', 'regular', 'x', 'x' FROM n;
INSERT INTO sesion_grupo (sesion_id, grupo_id) SELECT id, 'g-' || (1 + rowid % 20) FROM sesion;
INSERT INTO sesion_favorita (id, usuario_id, sesion_id, created_at, updated_at)
  SELECT 'fav-' || rowid, 'bench-user', id, 'x', 'x' FROM sesion WHERE rowid % 10 = 0;
COMMIT;
ANALYZE;
)sql";

// The base class is constructed first, so the script has been handed over before the owner is set
// up. The script's placeholders are named, which lets one count appear in several places; a
// literal brace added to that SQL would have to be doubled for fmt.
struct SessionsStore : bench::BenchStore {
  SessionsStore()
      : BenchStore(fmt::format(fmt::runtime(kSessionsStoreSql), fmt::arg("artists", kArtists), fmt::arg("songs", kSongs),
                               fmt::arg("dances", kDances), fmt::arg("sessions", kSessions),
                               fmt::arg("items", kItemsPerSession))) {}
  // The owner of the sessions, for the commands that write in the user's name.
  bench::SignedInUser owner{kSessionsUser};
};

// The static is built by the first benchmark that calls this, outside the timed lambdas, and lives
// until the process ends. Rows written by one benchmark are therefore seen by those that run after
// it.
SessionsStore& sessions_store() {
  static SessionsStore s;
  return s;
}

// ---- the bare engine -----------------------------------------------------------------------

// Statements prepared once on one connection, stepped with the C API; every column is read
// into a plain value, so the engine does the same work as under the commands.
class Bare {
 public:
  // Borrows the connection and does not close it. Callers declare the pooled connection before the
  // Bare object, so the statements are finalized while the connection is still held.
  explicit Bare(sqlite3* db) : db_(db) {}
  ~Bare() {
    for (auto& [sql, st] : cache_) sqlite3_finalize(st);
  }
  // Steps the statement with text (or integer) parameters and reads every column of every row.
  size_t rows(const char* sql, std::initializer_list<std::string_view> texts, int64_t integer = INT64_MIN) {
    // An integer equal to INT64_MIN means that no integer was given, so that one value cannot be
    // bound.
    sqlite3_stmt* st = prepare(sql);
    // Parameters are bound by position, texts first and the integer after them. With an empty text
    // list the integer becomes ?1, which is how bare_summary looks up a code by its numeric id.
    int i = 0;
    // The length is passed because a string_view need not end in a null byte. SQLITE_TRANSIENT
    // makes SQLite take its own copy, since bindings stay on the cached statement after the
    // caller's string may be gone.
    for (auto t : texts) sqlite3_bind_text(st, ++i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
    if (integer != INT64_MIN) sqlite3_bind_int64(st, ++i, integer);
    size_t n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      ++n;
      for (int col = 0, cols = sqlite3_column_count(st); col < cols; ++col) read(st, col);
    }
    // Puts the cached statement back at its start, as SQLite refuses new bindings on one that is
    // still being stepped. The old bindings remain until the next call overwrites them.
    sqlite3_reset(st);
    return n;
  }
  // Collects the first column of all rows before returning, so the caller can run other statements
  // without this one still open. That column must be non-null text, because a std::string cannot
  // be built from a null pointer. The other columns are read and dropped, so that their cost is
  // still counted.
  std::vector<std::string> ids(const char* sql) {
    sqlite3_stmt* st = prepare(sql);
    std::vector<std::string> out;
    while (sqlite3_step(st) == SQLITE_ROW) {
      out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
      for (int col = 1, cols = sqlite3_column_count(st); col < cols; ++col) read(st, col);
    }
    sqlite3_reset(st);
    return out;
  }
  // Takes several statements separated by semicolons, which prepare() would not: it compiles just
  // the first one. The first error aborts the process, so a half-written copy is never timed.
  void exec(const std::string& sql) {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }

 private:
  sqlite3_stmt* prepare(const char* sql) {
    // The map is keyed by the SQL text, not by the pointer, so equal text from different strings
    // finds the same statement. A new slot starts as null, and the reference lets
    // sqlite3_prepare_v2 write the handle straight into it. Later calls pay for the lookup but not
    // for compiling.
    auto& st = cache_[sql];
    if (!st && sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) std::abort();
    return st;
  }
  void read(sqlite3_stmt* st, int col) {
    // Asks for the value in its stored type, so SQLite does no conversion. A NULL falls to the
    // default and costs only the type check, and a blob adds its length without its bytes being
    // copied. Text is copied into one reused string, which allocates only when it has to grow.
    switch (sqlite3_column_type(st, col)) {
      case SQLITE_INTEGER: sink_ += sqlite3_column_int64(st, col); break;
      case SQLITE_FLOAT: sink_ += static_cast<int64_t>(sqlite3_column_double(st, col)); break;
      case SQLITE_TEXT: text_.assign(reinterpret_cast<const char*>(sqlite3_column_text(st, col))); break;
      case SQLITE_BLOB: sink_ += sqlite3_column_bytes(st, col); break;
      default: break;
    }
  }
  sqlite3* db_;
  std::map<std::string, sqlite3_stmt*> cache_;
  // Takes the numbers that read() pulls out, as text_ takes the strings. The sum mixes unrelated
  // columns and has no meaning of its own.
  int64_t sink_ = 0;
  std::string text_;
};

// The id must stay first, because Bare::ids returns column 0 and BM_SesionList gets its ids that
// way. The prefix means a query using this list has to alias sesion as s.
const std::string kSesionColumns =
    "s.id, s.titulo, s.descripcion, s.imagen, s.imagen_url, s.fecha, s.linea_vivencial_principal_id, s.nivel_id, "
    "s.notas_generales, s.es_publica, s.es_colaborativa, s.cadena_autoria, s.duracion_estimada_segundos, "
    "s.created_at, s.updated_at, s.notas_publicas";

// The rows of one session's summary.
void bare_summary(Bare& b, const std::string& id, int64_t linea, int64_t nivel) {
  // The caller works out linea and nivel from the session number, as ids() and rows() hand back no
  // column values for them. With this lookup a summary takes nine statements, so listing 2,000
  // sessions steps about 18,000 of them.
  b.rows("SELECT codigo FROM linea_vivencia WHERE id = ?1", {}, linea);
  b.rows("SELECT codigo FROM nivel WHERE id = ?1", {}, nivel);
  b.rows("SELECT t.texto FROM sesion_tag st JOIN tag t ON t.id = st.tag_id WHERE st.sesion_id = ?1 AND t.eliminado = 0 "
         "ORDER BY t.texto",
         {id});
  b.rows("SELECT COUNT(*) FROM item_sesion WHERE sesion_id = ?1 AND eliminado = 0", {id});
  // Counts items with one half missing: a song without a dance, or a dance without a song that is
  // not marked as having no music. Item 11 has a song but no dance and counts. Item 13 has a
  // dance, no song and no mark, and counts too. Item 0 has neither and does not, nor does item
  // 377, whose missing song is covered by es_sin_musica.
  b.rows("SELECT COUNT(*) FROM item_sesion WHERE sesion_id = ?1 AND eliminado = 0 AND ((danza_id IS NULL AND cancion_id "
         "IS NOT NULL) OR (cancion_id IS NULL AND danza_id IS NOT NULL AND es_sin_musica = 0))",
         {id});
  b.rows("SELECT sg.grupo_id, COALESCE(g.nombre, sg.grupo_id) FROM sesion_grupo sg LEFT JOIN grupo g ON g.id = "
         "sg.grupo_id WHERE sg.sesion_id = ?1",
         {id});
  b.rows("SELECT DISTINCT lv.codigo FROM item_sesion i JOIN danza_linea_vivencia dlv ON dlv.danza_id = i.danza_id JOIN "
         "linea_vivencia lv ON lv.id = dlv.linea_vivencia_id WHERE i.sesion_id = ?1 AND i.eliminado = 0 AND i.danza_id "
         "IS NOT NULL ORDER BY lv.id",
         {id});
  // One row per item in playing order. The LEFT JOIN keeps items without a song, with a null
  // energia, and LIMIT 1 takes a single phase where a dance has several.
  b.rows("SELECT c.energia, (SELECT fc.codigo FROM danza_fase_curva dfc JOIN fase_curva fc ON fc.id = "
         "dfc.fase_curva_id WHERE dfc.danza_id = i.danza_id LIMIT 1) FROM item_sesion i LEFT JOIN cancion c ON c.id = "
         "i.cancion_id WHERE i.sesion_id = ?1 AND i.eliminado = 0 ORDER BY i.posicion ASC",
         {id});
  // Sorts the items that have a song into three separate sums: an available local file, no such
  // file but a streaming link, and neither. A song whose only file is unavailable lands in the
  // second sum if it has a link and in the third if not. The test on c.eliminado also drops items
  // whose song row is missing, as null is not equal to 0.
  b.rows("SELECT SUM(CASE WHEN EXISTS (SELECT 1 FROM archivo_audio_local aal WHERE aal.cancion_id = isn.cancion_id AND "
         "aal.esta_disponible = 1) THEN 1 ELSE 0 END), SUM(CASE WHEN NOT EXISTS (SELECT 1 FROM archivo_audio_local aal "
         "WHERE aal.cancion_id = isn.cancion_id AND aal.esta_disponible = 1) AND (c.uri_spotify IS NOT NULL OR "
         "c.uri_apple_music IS NOT NULL OR c.uri_tidal IS NOT NULL) THEN 1 ELSE 0 END), SUM(CASE WHEN NOT EXISTS "
         "(SELECT 1 FROM archivo_audio_local aal WHERE aal.cancion_id = isn.cancion_id AND aal.esta_disponible = 1) AND "
         "c.uri_spotify IS NULL AND c.uri_apple_music IS NULL AND c.uri_tidal IS NULL THEN 1 ELSE 0 END) FROM "
         "item_sesion isn LEFT JOIN cancion c ON c.id = isn.cancion_id WHERE isn.sesion_id = ?1 AND isn.eliminado = 0 "
         "AND isn.cancion_id IS NOT NULL AND c.eliminado = 0",
         {id});
}

// ---- pairs ---------------------------------------------------------------------------------

using Clock = std::chrono::steady_clock;


void BM_SesionList(benchmark::State& state) {
  auto& s = sessions_store();
  // The reads answer the signed-in owner's sessions.
  if (!s.owner.install()) return state.SkipWithError("cannot store the session token");
  auto conn = s.pool->get().value();
  // Declared after the connection so that it is destroyed first. One object serves the whole run,
  // so each SQL text is compiled once and later iterations time only the stepping.
  Bare bare(conn->raw());
  // Built outside the lambdas, so putting the text together is not timed.
  const std::string list_sql =
      "SELECT " + kSesionColumns + " FROM sesion s WHERE s.eliminado = 0 ORDER BY s.updated_at DESC";
  paired(
      state, [&] { benchmark::DoNotOptimize(answer_size(state, commands::list_sesiones(*s.pool, std::nullopt))); },
      [&] {
        for (const auto& id : bare.ids(list_sql.c_str())) {
          // Drops the "s-" and repeats the formulas of the fill script: s-7 gives linea 1 + 7 % 5
          // = 3 and nivel 1 + 7 % 4 = 4. This needs ids of that form. A copy such as bare-copy-0
          // has no number at that place and std::stoi would throw, so this benchmark has to run
          // before any copies are made.
          const int n = std::stoi(id.substr(2));
          bare_summary(bare, id, 1 + n % 5, 1 + n % 4);
        }
      });
}
BENCHMARK(BM_SesionList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_SesionGet(benchmark::State& state) {
  auto& s = sessions_store();
  // The reads answer the signed-in owner's sessions.
  if (!s.owner.install()) return state.SkipWithError("cannot store the session token");
  auto conn = s.pool->get().value();
  Bare bare(conn->raw());
  const std::string one_sql = "SELECT " + kSesionColumns + " FROM sesion s WHERE s.id = ?1 AND s.eliminado = 0";
  int n = 0;
  std::string id;
  paired(
      state,
      [&] {
        // Walks s-1, s-2 and so on up to s-2000, then starts again at s-1. The id is kept outside
        // the lambda for the bare side, which would have an empty string to parse if it ran first.
        id = "s-" + std::to_string(1 + n++ % kSessions);
        benchmark::DoNotOptimize(answer_size(state, commands::get_sesion(*s.pool, id)));
      },
      [&] {
        bare.rows(one_sql.c_str(), {id});
        const int k = std::stoi(id.substr(2));
        bare_summary(bare, id, 1 + k % 5, 1 + k % 4);
      });
}
// The iteration count equals kSessions, so at one command call per iteration a run covers each
// session once and does not favour rows already in the cache.
BENCHMARK(BM_SesionGet)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_SesionItems(benchmark::State& state) {
  auto& s = sessions_store();
  // The reads answer the signed-in owner's sessions.
  if (!s.owner.install()) return state.SkipWithError("cannot store the session token");
  auto conn = s.pool->get().value();
  Bare bare(conn->raw());
  // The LEFT JOINs keep items that have no dance or no song, so the row count stays that of the
  // session. Artist names are joined by orden for the roles 'principal' and 'feat', which leaves
  // composers out. A song without a duration takes that of its earliest fingerprint above 0, which
  // the fill sets to 170.5 seconds.
  const std::string view_sql =
      "SELECT i.id, i.sesion_id, i.posicion, i.danza_id, i.cancion_id, i.es_sin_musica, i.notas, i.marcador_inicio_seg, "
      "i.marcador_fin_seg, i.fade_in_activo, i.fade_in_segundos, i.fade_out_activo, i.fade_out_segundos, "
      "i.bucle_activo, i.bucle_repeticiones, i.bucle_fades_entre_rep, i.fase_curva_id, i.created_at, i.updated_at, "
      "i.playback_source_override, i.muestra_activa, i.muestra_inicio_seg, i.muestra_fin_seg, "
      "i.muestra_fade_in_activo, i.muestra_fade_in_segundos, i.muestra_fade_out_activo, i.muestra_fade_out_segundos, "
      "i.muestra_demora_segundos, i.demora_segundos, i.bucle_demora_entre_segundos, i.cambios_numero, "
      "i.cambios_volumen, i.cambios_duracion_segundos, d.nombre, c.titulo, (SELECT GROUP_CONCAT(a.nombre, ', ' ORDER "
      "BY ca.orden) FROM cancion_artista ca JOIN artista a ON a.id = ca.artista_id WHERE ca.cancion_id = c.id AND "
      "ca.rol IN ('principal','feat')), COALESCE(c.duracion_segundos, (SELECT cf.duracion_segundos FROM "
      "cancion_fingerprint cf WHERE cf.cancion_id = c.id AND cf.duracion_segundos > 0 ORDER BY cf.created_at LIMIT "
      "1)), (SELECT GROUP_CONCAT(fc.codigo) FROM danza_fase_curva dfc JOIN fase_curva fc ON fc.id = "
      "dfc.fase_curva_id WHERE dfc.danza_id = i.danza_id LIMIT 1), c.energia, c.bpm, c.densidad, (SELECT "
      "GROUP_CONCAT(lv.codigo) FROM danza_linea_vivencia dlv JOIN linea_vivencia lv ON lv.id = dlv.linea_vivencia_id "
      "WHERE dlv.danza_id = i.danza_id ORDER BY lv.id), (SELECT COUNT(*) > 0 FROM archivo_audio_local aal WHERE "
      "aal.cancion_id = c.id AND aal.es_principal = 1 AND aal.esta_disponible = 1), c.uri_spotify, "
      "c.uri_apple_music, c.uri_tidal, (SELECT COUNT(*) > 0 FROM archivo_audio_local aal WHERE aal.cancion_id = c.id "
      "AND aal.esta_disponible = 0) FROM item_sesion i LEFT JOIN danza d ON d.id = i.danza_id LEFT JOIN cancion c ON "
      "c.id = i.cancion_id WHERE i.sesion_id = ?1 AND i.eliminado = 0 ORDER BY i.posicion ASC";
  int n = 0;
  std::string id;
  paired(
      state,
      [&] {
        id = "s-" + std::to_string(1 + n++ % kSessions);
        benchmark::DoNotOptimize(answer_size(state, commands::list_items_sesion(*s.pool, id)));
      },
      [&] {
        // The count shows that the bare query really read the session. An unknown id would give 0
        // rows and stop the process instead of producing a very fast floor.
        if (bare.rows(view_sql.c_str(), {id}) != kItemsPerSession) std::abort();
      });
}
BENCHMARK(BM_SesionItems)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

// The bare copy writes the same rows with one statement per table, outbox records included,
// their payloads built by the engine's JSON functions.
void bare_duplicate(Bare& b, const std::string& src, const std::string& copy) {
  // The quotes are part of the value, since it is pasted into the SQL as a literal. One fixed time
  // serves all copied rows and their outbox records.
  const std::string now = "'2024-06-01T00:00:00.000Z'";
  // Used both as the INSERT list and as the SELECT list, so the two cannot drift out of order. The
  // id, the session id and the two timestamps are left out because the copy gets its own. A column
  // added here also needs a key in the item payload further down.
  const std::string item_columns =
      "posicion, danza_id, cancion_id, es_sin_musica, notas, marcador_inicio_seg, marcador_fin_seg, fade_in_activo, "
      "fade_in_segundos, fade_out_activo, fade_out_segundos, bucle_activo, bucle_repeticiones, bucle_fades_entre_rep, "
      "fase_curva_id, playback_source_override, muestra_activa, muestra_inicio_seg, muestra_fin_seg, "
      "muestra_fade_in_activo, muestra_fade_in_segundos, muestra_fade_out_activo, muestra_fade_out_segundos, "
      "muestra_demora_segundos, demora_segundos, bucle_demora_entre_segundos, cambios_numero, cambios_volumen, "
      "cambios_duracion_segundos";
  // {0} is the source, {1} the copy, {2} the time and {3} the item columns. Ids are built from the
  // copy's name: i-0 becomes bare-copy-0-i-0 and its outbox record q-bare-copy-0-i-0, so a name
  // can be used only once. The payloads are read back from the new rows and must follow their
  // inserts. json(iif(...)) writes true or false where the stored 0 or 1 would come out as a
  // number. The author, tag and group inserts name no columns and depend on the tables' column
  // order.
  b.exec(fmt::format(
      "BEGIN IMMEDIATE;"
      "INSERT INTO sesion (id, titulo, descripcion, imagen, imagen_url, fecha, linea_vivencial_principal_id, nivel_id, "
      "notas_generales, es_publica, es_colaborativa, cadena_autoria, duracion_estimada_segundos, created_at, "
      "updated_at) SELECT '{1}', titulo || ' (copia)', descripcion, imagen, imagen_url, fecha, "
      "linea_vivencial_principal_id, nivel_id, notas_generales, 0, 0, cadena_autoria, duracion_estimada_segundos, "
      "{2}, {2} FROM sesion WHERE id = '{0}';"
      "INSERT INTO sesion_autor VALUES ('{1}', 'bench-user', 'propietario', {2});"
      "INSERT INTO item_sesion (id, sesion_id, {3}, created_at, updated_at) SELECT '{1}-' || id, '{1}', {3}, {2}, {2} "
      "FROM item_sesion WHERE sesion_id = '{0}' AND eliminado = 0;"
      "INSERT INTO sesion_tag SELECT '{1}', tag_id FROM sesion_tag WHERE sesion_id = '{0}';"
      "INSERT INTO sesion_grupo SELECT '{1}', grupo_id FROM sesion_grupo WHERE sesion_id = '{0}';"
      "INSERT INTO cola_sincronizacion (id, entidad_tipo, entidad_id, operacion, datos, created_at) SELECT "
      "'q-' || id, 'sesion', id, 'crear', json_object('cadena_autoria', cadena_autoria, 'created_at', created_at, "
      "'descripcion', descripcion, 'duracion_estimada_segundos', duracion_estimada_segundos, 'es_colaborativa', "
      "json(iif(es_colaborativa, 'true', 'false')), 'es_publica', json(iif(es_publica, 'true', 'false')), 'fecha', "
      "fecha, 'id', id, 'imagen', imagen, 'imagen_url', imagen_url, 'linea_vivencial_principal_id', "
      "linea_vivencial_principal_id, 'nivel_id', nivel_id, 'notas_generales', notas_generales, 'notas_publicas', "
      "json(iif(notas_publicas, 'true', 'false')), 'titulo', titulo, 'updated_at', updated_at), {2} FROM sesion "
      "WHERE id = '{1}';"
      "INSERT INTO cola_sincronizacion (id, entidad_tipo, entidad_id, operacion, datos, created_at) VALUES ('q-a-{1}', "
      "'sesion_autor', '{1}:bench-user', 'crear', json_object('fecha_incorporacion', {2}, 'rol', 'propietario', "
      "'sesion_id', '{1}', 'usuario_id', 'bench-user'), {2});"
      "INSERT INTO cola_sincronizacion (id, entidad_tipo, entidad_id, operacion, datos, created_at) SELECT "
      "'q-' || id, 'item_sesion', id, 'crear', json_object('bucle_activo', json(iif(bucle_activo, 'true', 'false')), "
      "'bucle_demora_entre_segundos', bucle_demora_entre_segundos, 'bucle_fades_entre_rep', "
      "json(iif(bucle_fades_entre_rep, 'true', 'false')), 'bucle_repeticiones', bucle_repeticiones, 'cambios_duracion_segundos', "
      "cambios_duracion_segundos, 'cambios_numero', cambios_numero, 'cambios_volumen', cambios_volumen, "
      "'cancion_id', cancion_id, 'created_at', created_at, 'danza_id', danza_id, 'demora_segundos', demora_segundos, "
      "'es_sin_musica', json(iif(es_sin_musica, 'true', 'false')), 'fade_in_activo', json(iif(fade_in_activo, 'true', "
      "'false')), 'fade_in_segundos', fade_in_segundos, 'fade_out_activo', json(iif(fade_out_activo, 'true', "
      "'false')), 'fade_out_segundos', fade_out_segundos, 'fase_curva_id', fase_curva_id, 'id', id, "
      "'marcador_fin_seg', marcador_fin_seg, 'marcador_inicio_seg', marcador_inicio_seg, 'muestra_activa', "
      "json(iif(muestra_activa, 'true', 'false')), 'muestra_demora_segundos', muestra_demora_segundos, "
      "'muestra_fade_in_activo', json(iif(muestra_fade_in_activo, 'true', 'false')), 'muestra_fade_in_segundos', "
      "muestra_fade_in_segundos, 'muestra_fade_out_activo', json(iif(muestra_fade_out_activo, 'true', 'false')), "
      "'muestra_fade_out_segundos', muestra_fade_out_segundos, 'muestra_fin_seg', muestra_fin_seg, "
      "'muestra_inicio_seg', muestra_inicio_seg, 'notas', notas, 'playback_source_override', "
      "playback_source_override, 'posicion', posicion, 'sesion_id', sesion_id, 'updated_at', updated_at), {2} FROM "
      "item_sesion WHERE sesion_id = '{1}';"
      "INSERT INTO cola_sincronizacion (id, entidad_tipo, entidad_id, operacion, datos, created_at) SELECT "
      "'q-t-' || sesion_id || tag_id, 'sesion_tag', sesion_id || ':' || tag_id, 'crear', json_object('sesion_id', "
      "sesion_id, 'tag_id', tag_id), {2} FROM sesion_tag WHERE sesion_id = '{1}';"
      "INSERT INTO cola_sincronizacion (id, entidad_tipo, entidad_id, operacion, datos, created_at) SELECT "
      "'q-g-' || sesion_id || grupo_id, 'sesion_grupo', sesion_id || ':' || grupo_id, 'crear', "
      "json_object('grupo_id', grupo_id, 'sesion_id', sesion_id), {2} FROM sesion_grupo WHERE sesion_id = '{1}';"
      "COMMIT;",
      src, copy, now, item_columns));
}

void BM_SesionDuplicate(benchmark::State& state) {
  auto& s = sessions_store();
  if (!s.owner.install()) state.SkipWithError("cannot store the session token");
  auto conn = s.pool->get().value();
  Bare bare(conn->raw());
  // The store outlives a run: the bare copies of later repetitions take names of their own.
  static int n = 0;
  std::string src;
  paired(
      state,
      [&] {
        // Reads n without advancing it; the bare side does that after building its name, so both
        // sides copy the same source. With n at 0 the source is s-1 and the bare copy is
        // bare-copy-0.
        src = "s-" + std::to_string(1 + n % kSessions);
        benchmark::DoNotOptimize(answer_size(state, commands::duplicate_sesion(*s.pool, src, kSessionsUser)));
      },
      [&] { bare_duplicate(bare, src, "bare-copy-" + std::to_string(n++)); });
}
// At one pair per iteration, a run takes sources s-1 to s-500 and a repetition goes on from s-501.
// Each pair adds two sessions with their items and outbox records, so the tables grow as the run
// proceeds.
BENCHMARK(BM_SesionDuplicate)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);

}  // namespace
