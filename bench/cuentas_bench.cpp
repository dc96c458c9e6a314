// The course and calendar commands on the store of a heavy bookkeeping user (20 groups of 30
// students over three school years), with everything already generated: the group view, the
// monthly catch-up of all groups, and an edit of ten operations on a course of 40 meetings. Each
// runs on the main thread; its time is the command's, and the counters give the bare SQL that
// reads (for the edit, also writes) the same rows, and the ratio.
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

struct CuentasStore {
  bench::BenchStore db{bench::kBookkeepingStoreSql};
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
      sqlite3_bind_text(fila, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(fila, 2, f.data(), static_cast<int>(f.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(fila) != SQLITE_DONE) std::abort();
      sqlite3_reset(fila);
      sqlite3_bind_text(cola, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(cola, 2, datos.data(), static_cast<int>(datos.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(cola) != SQLITE_DONE) std::abort();
      sqlite3_reset(cola);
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

}  // namespace
