// The course and calendar commands on the store of a heavy bookkeeping user (20 groups of 30
// students over three school years), with everything already generated: the group view, the
// monthly catch-up of all groups, and an edit of ten operations on a course of 40 meetings. Each
// runs on the main thread; its time is the command's, and the counters give the bare SQL that
// reads (for the edit, also writes) the same rows, and the ratio. The group view is also timed on
// big groups of stores of their own: courses of many blocks, and a group of 10,001 students,
// opened for the first time and once everything due is made.
//
//   build/nopch/bench/marvolt_bench --benchmark_filter=Cuentas
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_store.hpp"
#include "bookkeeping_store.hpp"
#include "build_config.hpp"
#include "bookkeeping/courses.hpp"
#include "commands/bookkeeping/cuentas_cursos.hpp"
#include "core/time.hpp"
#include "paired.hpp"
#include "platform/keychain.hpp"
#include "security/keychain.hpp"
#include "support/test_tokens.hpp"

namespace {

using namespace marvolt;
using Clock = std::chrono::steady_clock;

constexpr const char* kCuentasUser = "bench-user";

// A course of 40 weekly meetings for a group of its own, in the last school year.
constexpr const char* kCurso40 = R"sql(
INSERT INTO grupo (id, usuario_id, nombre, nivel_id, estado, tipo, created_at, updated_at)
  VALUES ('g40', 'bench-user', 'Cuarenta', 1, 'pausado', 'regular', 't0', 't0');
INSERT INTO grupo_curso (id, grupo_id, nombre, inicio, fin, frecuencia, dia_semana, created_at, updated_at)
  VALUES ('k40', 'g40', 'Cuarenta', '2026-09-02', '2027-06-02', 'semanal', 'miercoles', 't0', 't0');
)sql";

// The group view reads the payments on a second connection when the pool has one free: these
// stores have the program's pool.
const size_t kConexiones = db::PoolOptions{}.size;

struct CuentasStore {
  bench::BenchStore db{bench::kBookkeepingStoreSql, kConexiones};
  testing::TokenKeys keys;
  std::shared_ptr<platform::MemoryKeychainStore> keychain = std::make_shared<platform::MemoryKeychainStore>();
  bool preparado = preparar();
  db::PooledConnection conn = db.pool->get().value();

  bool preparar() {
    // The last day of the three school years, in UTC.
    set_fixed_clock(parse_iso_instant("2027-06-30T10:00:00.000Z").value());
    platform::set_keychain_store(keychain);
    const std::string token = testing::TokenKeys::rs256(testing::TokenKeys::claims(kCuentasUser, 1893456000));
    if (!keychain->set(build::APP_IDENTIFIER, security::SESSION_ACCESS, token)) std::abort();
    {
      auto c = db.pool->get().value();
      if (!c->exec(kCurso40)) std::abort();
    }
    // Everything due is made once; the benchmarks then find nothing new.
    if (!commands::bookkeeping::cuentas_generar(*db.pool, kCuentasUser)) std::abort();
    return true;
  }
};

CuentasStore& cuentas_store() {
  static CuentasStore s;
  // The big groups below keep a day and a user of their own: this store's are put back.
  set_fixed_clock(parse_iso_instant("2027-06-30T10:00:00.000Z").value());
  platform::set_keychain_store(s.keychain);
  return s;
}

using bench::bare_rows;

// What the group view reads: the group and its course, rates and meetings, the classes with
// their attendance, the enrolments with their students, the dues and the payments.
void bare_grupo(sqlite3* raw, const std::string& g) {
  bare_rows(raw, "SELECT * FROM grupo WHERE id = ?1", {g});
  bare_rows(raw, "SELECT * FROM grupo_curso WHERE grupo_id = ?1 AND eliminado = 0", {g});
  bare_rows(raw, "SELECT t.* FROM tarifa t JOIN grupo_curso k ON k.id = t.curso_id WHERE k.grupo_id = ?1", {g});
  bare_rows(raw, "SELECT e.* FROM grupo_encuentro e JOIN grupo_curso k ON k.id = e.curso_id WHERE k.grupo_id = ?1", {g});
  bare_rows(raw,
            "SELECT date(i.fecha, 'localtime'), r.alumno_id FROM instancia_uso_sesion i LEFT JOIN registro_asistencia r "
            "ON r.instancia_uso_id = i.id AND r.presente = 1 WHERE i.grupo_id = ?1",
            {g});
  bare_rows(raw, "SELECT ga.*, a.* FROM grupo_alumno ga JOIN alumno a ON a.id = ga.alumno_id WHERE ga.grupo_id = ?1", {g});
  bare_rows(raw, "SELECT * FROM cuota WHERE grupo_id = ?1 ORDER BY alumno_id, periodo_inicio", {g});
  bare_rows(raw,
            "SELECT rp.*, a.nombre FROM registro_pago rp JOIN alumno a ON a.id = rp.alumno_id WHERE rp.grupo_id = ?1 "
            "ORDER BY rp.alumno_id, rp.fecha",
            {g});
}

void BM_CuentasGrupoNothingNew(benchmark::State& state) {
  CuentasStore& s = cuentas_store();
  sqlite3* raw = s.conn->raw();
  bench::paired(
      state,
      [&] {
        auto r = commands::bookkeeping::cuentas_grupo(*s.db.pool, "g3");
        if (bench::failed(state, r) || bench::failed_check(state, r->alumnos.size() == 30, "not 30 students")) return;
      },
      [&] { bare_grupo(raw, "g3"); });
}
BENCHMARK(BM_CuentasGrupoNothingNew)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_CuentasGenerarNothingNew(benchmark::State& state) {
  CuentasStore& s = cuentas_store();
  sqlite3* raw = s.conn->raw();
  bench::paired(
      state,
      [&] {
        auto r = commands::bookkeeping::cuentas_generar(*s.db.pool, kCuentasUser);
        if (bench::failed(state, r) || bench::failed_check(state, *r == 0, "new dues where none were due")) return;
      },
      [&] {
        bare_rows(raw, "SELECT * FROM preferencia_usuario WHERE usuario_id = ?1", {kCuentasUser});
        bare_rows(raw, "SELECT * FROM gasto_recurrente WHERE usuario_id = ?1", {kCuentasUser});
        bare_rows(raw, "SELECT * FROM gasto WHERE usuario_id = ?1 AND estado = 'previsto'", {kCuentasUser});
        for (int g = 1; g <= 20; ++g) bare_grupo(raw, fmt::format("g{}", g));
      });
}
BENCHMARK(BM_CuentasGenerarNothingNew)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CuentasEditarCalendario(benchmark::State& state) {
  CuentasStore& s = cuentas_store();
  sqlite3* raw = s.conn->raw();
  auto vaciar = [&] {
    if (!s.conn->exec("DELETE FROM grupo_encuentro; DELETE FROM cola_sincronizacion")) std::abort();
  };
  // Ten meetings of the course cancelled in one edit.
  std::vector<bookkeeping::OperacionCalendario> ops;
  std::vector<std::string> fechas;
  for (int i = 0; i < 10; ++i) {
    bookkeeping::OperacionCalendario op;
    op.tipo = "quitar";
    op.fecha = bookkeeping::fecha_iso(bookkeeping::parse_fecha("2027-01-06").value() + std::chrono::days(7 * i));
    fechas.push_back(*op.fecha);
    ops.push_back(op);
  }
  double call_s = 0, sql_s = 0;
  for (auto _ : state) {
    vaciar();
    const auto t0 = Clock::now();
    auto r = commands::bookkeeping::cuentas_editar_calendario(*s.db.pool, "k40", ops);
    const auto t1 = Clock::now();
    if (bench::failed(state, r) || bench::failed_check(state, r->encuentros.size() == 40, "not 40 meetings")) break;
    vaciar();
    const auto t2 = Clock::now();
    if (sqlite3_exec(raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    bare_rows(raw, "SELECT * FROM grupo_curso WHERE id = ?1", {"k40"});
    bare_rows(raw, "SELECT * FROM grupo_encuentro WHERE curso_id = ?1 ORDER BY fecha", {"k40"});
    bare_rows(raw, "SELECT date(fecha, 'localtime') FROM instancia_uso_sesion WHERE grupo_id = ?1", {"g40"});
    sqlite3_stmt* fila = nullptr;
    sqlite3_stmt* cola = nullptr;
    if (sqlite3_prepare_v2(raw,
                           "INSERT INTO grupo_encuentro (id, curso_id, fecha, extra, cancelado, celebrado, created_at, "
                           "updated_at) VALUES (?1, 'k40', ?2, 0, 1, 0, 't', 't')",
                           -1, &fila, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(raw,
                           "INSERT INTO cola_sincronizacion (id, entidad_tipo, entidad_id, operacion, datos, created_at, "
                           "estado) VALUES (?1, 'grupo_encuentro', ?1, 'crear', ?2, 't', 'pendiente')",
                           -1, &cola, nullptr) != SQLITE_OK)
      std::abort();
    for (const std::string& f : fechas) {
      const std::string id = "e-" + f;
      const std::string datos = fmt::format(R"({{"cancelado":true,"curso_id":"k40","fecha":"{}","id":"{}"}})", f, id);
      bench::bare_write(fila, {id, f});
      bench::bare_write(cola, {id, datos});
    }
    sqlite3_finalize(fila);
    sqlite3_finalize(cola);
    if (sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    const auto t3 = Clock::now();
    const double c = std::chrono::duration<double>(t1 - t0).count();
    call_s += c;
    sql_s += std::chrono::duration<double>(t3 - t2).count();
    state.SetIterationTime(c);
  }
  vaciar();
  state.counters["sql_ms"] = sql_s * 1000 / static_cast<double>(state.iterations());
  state.counters["ratio"] = call_s / sql_s;
}
BENCHMARK(BM_CuentasEditarCalendario)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// A group of its own store, with a course from `inicio` to 2025-12-31 on Mondays whose blocks
// are laid out by the "ciclos" preset, `alumnos` students on one rate, and the students' payments
// (for the block rate, one a block for all but the last 20 blocks). "Today" is 2025-06-15; the
// store is filled with bulk INSERTs in one transaction, before anything is timed.
struct GrupoGrande {
  std::string modalidad;
  bench::BenchStore db;
  testing::TokenKeys keys;
  std::shared_ptr<platform::MemoryKeychainStore> keychain = std::make_shared<platform::MemoryKeychainStore>();
  size_t bloques = 0;
  db::PooledConnection conn;

  GrupoGrande(const char* inicio, uint32_t por_ciclo, int alumnos, std::string mod)
      : modalidad(std::move(mod)), db(fill_sql(alumnos), kConexiones), conn(db.pool->get().value()) {
    volver();
    bookkeeping::GuardarCursoInput in;
    in.nombre = "Curso";
    in.inicio = inicio;
    in.fin = "2025-12-31";
    in.frecuencia = "semanal";
    in.dia_semana = "lunes";
    std::vector<bookkeeping::BloqueCobro> lista;
    if (modalidad == "bloque") lista = commands::bookkeeping::cuentas_bloques_preset(in, "ciclos", por_ciclo).value();
    bloques = lista.size();
    sqlite3* raw = conn->raw();
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(raw,
                           "INSERT INTO grupo_curso (id, grupo_id, nombre, inicio, fin, frecuencia, dia_semana, "
                           "bloques, created_at, updated_at) VALUES ('kg', 'gg', 'Curso', ?1, '2025-12-31', "
                           "'semanal', 'lunes', ?2, 't0', 't0')",
                           -1, &st, nullptr) != SQLITE_OK)
      std::abort();
    const std::string json = bookkeeping::serialize_bloques_json(lista);
    sqlite3_bind_text(st, 1, inicio, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, json.data(), static_cast<int>(json.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st) != SQLITE_DONE) std::abort();
    sqlite3_finalize(st);
    const std::string tarifa = fmt::format(
        "INSERT INTO tarifa (id, curso_id, nombre, modalidad, importe_centimos, created_at, updated_at) "
        "VALUES ('tg', 'kg', 'Tarifa', '{}', 4000, 't0', 't0')",
        modalidad);
    if (!conn->exec(tarifa)) std::abort();
    // The payments: for the block rate one a block on the block's first day, for the monthly one
    // one a month from January; the last ones are left owed.
    std::string pagos;
    if (modalidad == "bloque") {
      pagos = fmt::format(
          "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
          "INSERT INTO registro_pago (id, alumno_id, grupo_id, importe, importe_centimos, fecha, modalidad, estado, "
          "metodo, created_at, updated_at) SELECT 'p' || ga.alumno_id || '-' || n.i, ga.alumno_id, 'gg', 40.0, 4000, "
          "json_extract(k.bloques, '$[' || n.i || '].inicio'), 'trimestral', 'pagado', 'bizum', 't0', 't0' "
          "FROM n, grupo_alumno ga, grupo_curso k WHERE ga.grupo_id = 'gg' AND k.id = 'kg'",
          std::max<int64_t>(static_cast<int64_t>(bloques) - 21, -1));
    } else {
      pagos =
          "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 3) "
          "INSERT INTO registro_pago (id, alumno_id, grupo_id, importe, importe_centimos, fecha, modalidad, estado, "
          "metodo, created_at, updated_at) SELECT 'p' || ga.alumno_id || '-' || n.i, ga.alumno_id, 'gg', 40.0, 4000, "
          "date('2025-01-06', '+' || n.i || ' months'), 'mensual', 'pagado', 'bizum', 't0', 't0' "
          "FROM n, grupo_alumno ga WHERE ga.grupo_id = 'gg'";
    }
    if (!conn->exec("BEGIN; " + pagos + "; COMMIT")) std::abort();
  }

  static std::string fill_sql(int alumnos) {
    return fmt::format(R"sql(
BEGIN;
INSERT INTO usuario (id, email, nombre, created_at, updated_at)
  VALUES ('bench-user', 'bench@example.org', 'Bench', 't0', 't0');
INSERT INTO grupo (id, usuario_id, nombre, nivel_id, estado, tipo, created_at, updated_at)
  VALUES ('gg', 'bench-user', 'Grande', 1, 'activo', 'regular', 't0', 't0');
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {})
INSERT INTO alumno (id, usuario_id, nombre, created_at, updated_at)
  SELECT 'a' || i, 'bench-user', 'Alumna ' || i, 't0', 't0' FROM n;
INSERT INTO grupo_alumno (grupo_id, alumno_id, estado, created_at, updated_at, tarifa_id)
  SELECT 'gg', id, 'activo', 't0', 't0', 'tg' FROM alumno;
COMMIT;
)sql",
                       alumnos - 1);
  }

  // Today and the signed-in user of this store (the other benchmarks set their own).
  void volver() {
    set_fixed_clock(parse_iso_instant("2025-06-15T10:00:00.000Z").value());
    platform::set_keychain_store(keychain);
    const std::string token = testing::TokenKeys::rs256(testing::TokenKeys::claims(kCuentasUser, 1893456000));
    if (!keychain->set(build::APP_IDENTIFIER, security::SESSION_ACCESS, token)) std::abort();
  }

  // Back to a store without dues, as before the group was first opened.
  void sin_cuotas() {
    if (!conn->exec("DELETE FROM cuota; DELETE FROM cola_sincronizacion")) std::abort();
  }
};

// What the view of the big group reads, and for its first opening what it writes: the dues and
// their outbox rows, inserted through one prepared statement each in one transaction.
void bare_grande(sqlite3* raw) { bare_grupo(raw, "gg"); }

void bare_cuotas_nuevas(sqlite3* raw, size_t n) {
  if (sqlite3_exec(raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  sqlite3_stmt* fila = nullptr;
  sqlite3_stmt* cola = nullptr;
  if (sqlite3_prepare_v2(raw,
                         "INSERT INTO cuota (id, grupo_id, alumno_id, curso_id, tarifa_id, tipo, clave_periodo, "
                         "periodo_inicio, periodo_fin, concepto, importe_centimos, importe_base_centimos, estado, "
                         "created_at, updated_at) VALUES (?1, 'gg', 'a0', 'kg', 'tg', 'mensual', ?1, '2025-01-01', "
                         "'2025-01-31', '', 4000, 4000, 'activa', 't', 't')",
                         -1, &fila, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(raw,
                         "INSERT INTO cola_sincronizacion (id, entidad_tipo, entidad_id, operacion, datos, created_at, "
                         "estado) VALUES (?1, 'cuota', ?1, 'crear', ?2, 't', 'pendiente')",
                         -1, &cola, nullptr) != SQLITE_OK)
    std::abort();
  for (size_t i = 0; i < n; ++i) {
    const std::string id = fmt::format("bare-{}", i);
    const std::string datos = fmt::format(
        R"({{"alumno_id":"a0","clave_periodo":"{0}","grupo_id":"gg","id":"{0}","importe_centimos":4000}})", id);
    bench::bare_write(fila, {id});
    bench::bare_write(cola, {id, datos});
  }
  sqlite3_finalize(fila);
  sqlite3_finalize(cola);
  if (sqlite3_exec(raw, "ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
}

// The stores are built when a benchmark first needs them: weekly from 2000 in blocks of six
// meetings (226 blocks) with 20 students, weekly from 2015 (95 blocks) with 20, weekly from
// 1800 in blocks of one meeting (11,792 blocks) with 3, and 10,001 students on a monthly rate
// over 2025.
GrupoGrande& grupo_grande(int64_t cual) {
  static std::unique_ptr<GrupoGrande> stores[4];
  static const struct {
    const char* inicio;
    uint32_t por_ciclo;
    int alumnos;
    const char* modalidad;
  } kStores[] = {{"2000-01-03", 6, 20, "bloque"},
                 {"2015-01-05", 6, 20, "bloque"},
                 {"1800-01-06", 1, 3, "bloque"},
                 {"2025-01-06", 6, 10001, "mensual"}};
  auto& s = stores[cual];
  if (!s) {
    const auto& k = kStores[cual];
    s = std::make_unique<GrupoGrande>(k.inicio, k.por_ciclo, k.alumnos, k.modalidad);
  }
  s->volver();
  return *s;
}

// The view once everything due is made: nothing new to generate.
void BM_CuentasGrupoGrandeNothingNew(benchmark::State& state) {
  GrupoGrande& s = grupo_grande(state.range(0));
  sqlite3* raw = s.conn->raw();
  if (auto r = commands::bookkeeping::cuentas_grupo(*s.db.pool, "gg"); !r) {
    fmt::print(stderr, "cuentas_grupo: {}\n", r.error().display());
    std::abort();
  }
  bench::paired(
      state,
      [&] {
        auto r = commands::bookkeeping::cuentas_grupo(*s.db.pool, "gg");
        if (bench::failed(state, r)) return;
        benchmark::DoNotOptimize(r->alumnos.size());
      },
      [&] { bare_grande(raw); });
  state.counters["bloques"] = static_cast<double>(s.bloques);
}
BENCHMARK(BM_CuentasGrupoGrandeNothingNew)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The first opening: every due up to today is made and recorded, then the view is built; the
// floor inserts as many dues and outbox rows through bare prepared statements and reads the view.
void BM_CuentasGrupoGrandeFirstOpening(benchmark::State& state) {
  GrupoGrande& s = grupo_grande(state.range(0));
  sqlite3* raw = s.conn->raw();
  size_t cuotas = 0;
  bench::paired_with_setup(
      state, [&] { s.sin_cuotas(); },
      [&] {
        auto r = commands::bookkeeping::cuentas_grupo(*s.db.pool, "gg");
        if (bench::failed(state, r)) return;
        cuotas = 0;
        for (const auto& k : r->alumnos) cuotas += k.cuotas.size();
      },
      [&] {
        bare_cuotas_nuevas(raw, cuotas);
        bare_grande(raw);
      });
  state.counters["cuotas"] = static_cast<double>(cuotas);
}
BENCHMARK(BM_CuentasGrupoGrandeFirstOpening)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
