// The group and student commands for a heavy user: each command body with the JSON of its
// answer, next to the same SQL stepped on the bare engine on the same connection (with the
// base64 of the same blobs). Each benchmark's time is the command's; the counters give the bare
// SQL's time and the ratio of the two.
//
//   build/nopch/bench/marvolt_bench --benchmark_filter=Groups
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bare_sql.hpp"
#include "bench_store.hpp"
#include "paired.hpp"
#include "build_config.hpp"
#include "commands/asistencia.hpp"
#include "commands/grupos.hpp"
#include "core/json_codec.hpp"
#include "platform/keychain.hpp"
#include "security/keychain.hpp"
#include "support/test_tokens.hpp"

namespace {

using namespace marvolt;
using bench::answer_size;
using bench::paired;

// Compares command bodies with the plain SQL beneath them, all over one seeded store that is built
// on first use and then shared. The read benchmarks give bench::paired two lambdas, the command
// first and the bare statements second, while the attendance benchmark writes and keeps its own
// clock. Which pooled connection each side lands on matters to the figures, so a benchmark either
// borrows one only for the floor's turn or holds one from start to end. Rows written by one
// benchmark stay for those that run later: the attendance marks go to classes k1 and k2, which
// belong to groups g2 and g3, so the queries on g7 do not count them.
constexpr const char* kGroupsUser = "bench-user";

// 40 groups, 800 students (one in ten with a 300 KB photo), 2,000 enrolments, 400 sessions of 20
// items over 500 dances and 500 songs, 8,000 classes, 100,000 marks.
constexpr const char* kGroupsStoreSql = R"sql(
BEGIN;
INSERT INTO usuario (id, email, nombre, created_at, updated_at)
  VALUES ('bench-user', 'bench@example.org', 'Bench', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40)
INSERT INTO grupo (id, usuario_id, nombre, nivel_id, estado, tipo, imagen, created_at, updated_at)
  SELECT 'g' || i, 'bench-user', 'Grupo ' || i, 1 + i % 4, 'activo', 'regular',
         CASE WHEN i % 4 = 0 THEN randomblob(20000) END, 't0', 't0' FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 800)
INSERT INTO alumno (id, usuario_id, nombre, apellidos, email, fecha_nacimiento, foto, created_at, updated_at)
  SELECT 'a' || i, 'bench-user', 'Alumna ' || (i % 97), 'Apellido ' || i, 'a' || i || '@example.org',
         printf('%04d-%02d-%02d', 1970 + i % 40, 1 + i % 12, 1 + i % 28),
         CASE WHEN i % 10 = 0 THEN randomblob(300000) END, 't0', 't0' FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1999)
INSERT INTO grupo_alumno (grupo_id, alumno_id, estado, created_at, updated_at)
  SELECT 'g' || (1 + i % 40), 'a' || (1 + (i * 7) % 800), 'activo', 't0', 't' || i FROM n WHERE true
  ON CONFLICT DO NOTHING;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500)
INSERT INTO danza (id, nombre, created_at, updated_at) SELECT 'd' || i, 'Danza ' || i, 't0', 't0' FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500)
INSERT INTO cancion (id, titulo, created_at, updated_at) SELECT 'c' || i, 'Canción ' || i, 't0', 't0' FROM n;
INSERT INTO danza_categoria (danza_id, categoria_id) SELECT id, (SELECT MIN(id) FROM categoria_danza) FROM danza;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400)
INSERT INTO sesion (id, titulo, created_at, updated_at) SELECT 's' || i, 'Sesión ' || i, 't0', 't0' FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 7999)
INSERT INTO item_sesion (id, sesion_id, posicion, danza_id, cancion_id, created_at, updated_at)
  SELECT 'i' || i, 's' || (1 + i / 20), i % 20, 'd' || (1 + (i * 13) % 500), 'c' || (1 + (i * 17) % 500), 't0', 't0'
  FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 7999)
INSERT INTO instancia_uso_sesion (id, sesion_id, grupo_id, usuario_id, fecha, created_at, updated_at)
  SELECT 'k' || i, 's' || (1 + i % 400), 'g' || (1 + i % 40), 'bench-user',
         printf('2024-%02d-%02dT10:00:00.000Z', 1 + i % 12, 1 + i % 28), 't0', 't0' FROM n;
INSERT OR IGNORE INTO registro_asistencia (instancia_uso_id, alumno_id, presente)
  SELECT ius.id, ga.alumno_id, (abs(random()) % 3) > 0
  FROM instancia_uso_sesion ius JOIN grupo_alumno ga ON ga.grupo_id = ius.grupo_id
  WHERE (CAST(substr(ius.id, 2) AS INTEGER) + length(ga.alumno_id)) % 4 = 0 LIMIT 100000;
COMMIT;
)sql";

// Members are built in declaration order, so the database is seeded and the keys and keychain
// exist before the constructor body signs in the seeded user. Nothing here reads keys by name; as
// a member it lives as long as the store.
struct GroupsStore {
  bench::BenchStore db{kGroupsStoreSql};
  testing::TokenKeys keys;
  std::shared_ptr<platform::MemoryKeychainStore> keychain = std::make_shared<platform::MemoryKeychainStore>();
  GroupsStore() {
    // The shared pointer installed here is the one written to below, so the token is in the
    // keychain the program now uses, held in memory.
    platform::set_keychain_store(keychain);
    // The claims name the same user id that the seed puts in usuario_id, and their time lies
    // 86,400 seconds, one day, ahead, far beyond the length of a run.
    const std::string token = testing::TokenKeys::rs256(testing::TokenKeys::claims(kGroupsUser, testing::unix_now_seconds() + 86400));
    // There is no benchmark state to report to during construction, so a failed write ends the
    // process.
    if (!keychain->set(build::APP_IDENTIFIER, security::SESSION_ACCESS, token)) std::abort();
  }
};

// The local static runs the seed once per process, at the first call, so a filter that selects
// none of these benchmarks does not pay for it. The blobs and marks are random and differ from run
// to run, but both sides of a comparison read the same rows.
GroupsStore& groups_store() {
  static GroupsStore s;
  return s;
}

using Clock = std::chrono::steady_clock;

// The handle of the connection the commands take (the pool's last given back, the one that filled
// the store), for the floor to step on between their calls. Holding a connection for the floor
// would put the command on the pool's other connection, which reads the same statements' pages
// at about 1.3 M instructions a call more than the filling one, whichever side runs there.
sqlite3* commands_connection(db::DbPool& pool) {
  auto c = pool.get().value();
  // The connection goes back to the pool on return, and the pointer outlives that loan. It stays
  // valid only while the pool keeps the connection open.
  return c->raw();
}

// The floor's turn: the same connection, taken as the command takes it.
template <class Sql>
void on_commands_connection(db::DbPool& pool, sqlite3* handle, Sql&& sql) {
  auto c = pool.get().value();
  // On another connection the two sides would no longer share one page cache and the ratio would
  // mislead, so the run stops.
  if (c->raw() != handle) std::abort();
  // The loan lasts until sql returns, so the pool cannot hand the connection to anyone else while
  // its statements are stepped.
  sql();
}


// The statements the commands run, as they run them.
const std::string kGrupos = fmt::format(
    "SELECT {} FROM grupo g LEFT JOIN nivel n ON n.id = g.nivel_id WHERE g.usuario_id = ?1 AND g.eliminado = 0 "
    "ORDER BY g.nombre",
    db::column_list<db::Grupo, "g">());

void BM_GroupsList(benchmark::State& state) {
  auto& s = groups_store();
  // Found before the first turn, while no connection is on loan here; each floor turn then checks
  // that it gets this same one.
  sqlite3* const handle = commands_connection(*s.db.pool);
  bench::BareSql bare(handle);
  paired(
      state, [&] { benchmark::DoNotOptimize(answer_size(state, commands::list_grupos(*s.db.pool, kGroupsUser, std::nullopt))); },
      [&] { on_commands_connection(*s.db.pool, handle, [&] { benchmark::DoNotOptimize(bare.rows(kGrupos, {kGroupsUser})); }); });
}
// With manual time the reported figure is what is passed to SetIterationTime, so the floor's turn
// is not added to it. The fixed count replaces the library's own choice of iterations.
BENCHMARK(BM_GroupsList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_GroupsStatistics(benchmark::State& state) {
  auto& s = groups_store();
  // Stays on loan until the function returns, so the command has to be served by another
  // connection of the pool.
  auto conn = s.db.pool->get().value();
  bench::BareSql bare(conn->raw());
  // Gives one row per item per class, so a session taught again counts again. Group g7 has 200
  // classes (k6, k46, ...) over ten sessions of 20 items, up to 4,000 rows before grouping, and a
  // dance found once in one of those sessions gains 20 uses from it.
  const std::string danced =
      "FROM instancia_uso_sesion ius JOIN item_sesion it ON it.sesion_id = ius.sesion_id AND it.eliminado = 0 ";
  // The two label queries use LEFT JOIN for the Spanish name, so an entry without a translation is
  // still counted, under its codigo.
  const std::vector<std::string> sqls = {
      "SELECT d.id, d.nombre, COUNT(*) AS uso, MAX(ius.fecha) AS ultimo " + danced +
          "JOIN danza d ON d.id = it.danza_id AND d.eliminado = 0 WHERE ius.grupo_id = ?1 AND ius.eliminado = 0 "
          "GROUP BY d.id, d.nombre ORDER BY uso DESC, ultimo DESC LIMIT 20",
      "SELECT ca.id, ca.titulo, COUNT(*) AS uso, MAX(ius.fecha) AS ultimo " + danced +
          "JOIN cancion ca ON ca.id = it.cancion_id AND ca.eliminado = 0 WHERE ius.grupo_id = ?1 AND ius.eliminado = 0 "
          "GROUP BY ca.id, ca.titulo ORDER BY uso DESC, ultimo DESC LIMIT 20",
      "SELECT COALESCE(et.nombre, e.codigo) AS label, COUNT(*) AS n " + danced +
          "JOIN danza d ON d.id = it.danza_id AND d.eliminado = 0 JOIN danza_categoria l ON l.danza_id = d.id "
          "JOIN categoria_danza e ON e.id = l.categoria_id LEFT JOIN enum_traduccion et ON et.tabla = "
          "'categoria_danza' AND et.id_enum = e.id AND et.idioma = 'es' WHERE ius.grupo_id = ?1 AND ius.eliminado = 0 "
          "GROUP BY label ORDER BY n DESC",
      "SELECT COALESCE(et.nombre, e.codigo) AS label, COUNT(*) AS n " + danced +
          "JOIN danza d ON d.id = it.danza_id AND d.eliminado = 0 JOIN danza_agrupacion l ON l.danza_id = d.id "
          "JOIN agrupacion e ON e.id = l.agrupacion_id LEFT JOIN enum_traduccion et ON et.tabla = 'agrupacion' "
          "AND et.id_enum = e.id AND et.idioma = 'es' WHERE ius.grupo_id = ?1 AND ius.eliminado = 0 "
          "GROUP BY label ORDER BY n DESC",
  };
  paired(
      state, [&] { benchmark::DoNotOptimize(answer_size(state, commands::get_group_statistics(*s.db.pool, "g7"))); },
      [&] {
        // One command call is set against all the statements run in a row, so the ratio is to
        // their sum.
        for (const auto& sql : sqls) benchmark::DoNotOptimize(bare.rows(sql, {"g7"}));
      });
}
BENCHMARK(BM_GroupsStatistics)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_GroupsAlumnosWithStats(benchmark::State& state) {
  auto& s = groups_store();
  sqlite3* const handle = commands_connection(*s.db.pool);
  bench::BareSql bare(handle);
  // Marks are summed per student in the subquery before the join, and students with none keep
  // their row with zeros. The comparison yields 1 or 0, so marks 1, 1, 0 give 2 attended of 3
  // recorded.
  const std::string sql =
      "SELECT a.id, a.nombre, a.apellidos, a.email, a.fecha_nacimiento, ga.estado, ga.fecha_incorporacion, "
      "COALESCE(m.asistidas, 0), COALESCE(m.registradas, 0) "
      "FROM grupo_alumno ga JOIN alumno a ON a.id = ga.alumno_id AND a.eliminado = 0 "
      "LEFT JOIN (SELECT ra.alumno_id, SUM(ra.presente = 1) AS asistidas, COUNT(*) AS registradas "
      "FROM instancia_uso_sesion ius JOIN registro_asistencia ra ON ra.instancia_uso_id = ius.id "
      "WHERE ius.grupo_id = ?1 AND ius.eliminado = 0 GROUP BY ra.alumno_id) m ON m.alumno_id = a.id "
      "WHERE ga.grupo_id = ?1 AND ga.eliminado = 0 ORDER BY a.nombre, a.apellidos";
  paired(
      state, [&] { benchmark::DoNotOptimize(answer_size(state, commands::get_alumnos_with_stats(*s.db.pool, "g7"))); },
      [&] { on_commands_connection(*s.db.pool, handle, [&] { benchmark::DoNotOptimize(bare.rows(sql, {"g7"})); }); });
}
BENCHMARK(BM_GroupsAlumnosWithStats)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_GroupsBirthdays(benchmark::State& state) {
  auto& s = groups_store();
  auto conn = s.db.pool->get().value();
  bench::BareSql bare(conn->raw());
  // The inner query picks a single active group per student, the one updated last, and a student
  // without one still appears. The seed's updated_at values compare as text, so t999 counts as
  // later than t1000.
  const std::string sql =
      "SELECT a.id, a.nombre, a.apellidos, a.fecha_nacimiento, a.foto, g.id, g.nombre FROM alumno a "
      "LEFT JOIN grupo g ON g.eliminado = 0 AND g.id = (SELECT ga.grupo_id FROM grupo_alumno ga "
      "WHERE ga.alumno_id = a.id AND ga.eliminado = 0 AND ga.estado = 'activo' ORDER BY ga.updated_at DESC LIMIT 1) "
      "WHERE a.usuario_id = ?1 AND a.eliminado = 0 AND a.fecha_nacimiento IS NOT NULL "
      "AND TRIM(a.fecha_nacimiento) <> ''";
  // The answer's text is most of the command's time here: about 30 MB of photos as base64
  // through the JSON writer. The counters "body_ms" (the command's own body) and "text_ms" (the
  // answer's text) split it.
  double body_s = 0, text_s = 0;
  paired(
      state,
      [&] {
        const auto t0 = Clock::now();
        auto r = commands::list_upcoming_birthdays(*s.db.pool, kGroupsUser, 365);
        if (!r) std::abort();
        // Read before the text is made, so the two sums do not overlap. Freeing the answer happens
        // after both clocks stop and is in neither.
        body_s += std::chrono::duration<double>(Clock::now() - t0).count();
        // The answer's text as the dispatcher writes a reply.
        const auto t = Clock::now();
        // The replace handler writes a substitute character for invalid UTF-8 where the strict one
        // would throw. The photos dominate: 80 of 300,000 bytes are 24 MB, or 32 MB as base64.
        benchmark::DoNotOptimize(codec::to_text(*r, json::error_handler_t::replace).size());
        text_s += std::chrono::duration<double>(Clock::now() - t).count();
      },
      [&] { benchmark::DoNotOptimize(bare.rows(sql, {kGroupsUser})); });
  // Seconds summed over the run become milliseconds per iteration: 0.4 s over 20 iterations shows
  // as 20.
  state.counters["body_ms"] = body_s * 1000 / static_cast<double>(state.iterations());
  state.counters["text_ms"] = text_s * 1000 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_GroupsBirthdays)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_GroupsRegisterAsistencia(benchmark::State& state) {
  auto& s = groups_store();
  std::vector<db::AttendanceEntry> entries;
  // Every third student starts absent: a3, a6 and so on, 10 of the 30.
  for (int i = 1; i <= 30; ++i) entries.push_back({"a" + std::to_string(i), i % 3 != 0});
  // Held for the whole run, so the command writes through a different connection to the same
  // database.
  auto conn = s.db.pool->get().value();
  bench::BareSql bare(conn->raw());
  const std::string sql =
      "INSERT OR REPLACE INTO registro_asistencia (instancia_uso_id, alumno_id, presente) VALUES (?1, ?2, ?3)";
  int round = 0;
  double command_s = 0, sql_s = 0;
  for (auto _ : state) {
    const bool flip = ++round % 2 == 0;
    // Every mark is inverted before each round, so the command always changes stored values: a1
    // starts present and is sent as absent in round one, present in round two.
    for (auto& e : entries) e.presente = !e.presente;
    const auto t0 = Clock::now();
    if (!commands::register_asistencia(*s.db.pool, "k1", entries)) std::abort();
    const auto t1 = Clock::now();
    // One transaction covers the 30 writes, so the floor pays for one commit. It must be closed
    // before the next round, or the command would meet its write lock.
    bare.exec("BEGIN IMMEDIATE");
    // Writing to k2 keeps the floor off the command's rows in k1. The value is 0 in odd rounds and
    // 1 in even ones.
    for (const auto& e : entries) bare.write(sql, "k2", e.alumno_id, flip ? 1 : 0);
    bare.exec("COMMIT");
    // Taken after COMMIT, so the cost of committing is part of the floor's time.
    const auto t2 = Clock::now();
    const double c = std::chrono::duration<double>(t1 - t0).count();
    command_s += c;
    sql_s += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(c);
  }
  state.counters["sql_ms"] = sql_s * 1000 / static_cast<double>(state.iterations());
  // A ratio of totals, not a mean of per-round ratios, so one slow round weighs only by its time:
  // 0.3 s against 0.2 s gives 1.5.
  state.counters["ratio"] = command_s / sql_s;
}
// The time column is in microseconds here while sql_ms stays in milliseconds, so a floor of 250
// microseconds shows as 0.25.
BENCHMARK(BM_GroupsRegisterAsistencia)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace
