// The bookkeeping of a heavy user: 20 groups of 30 students over three school years (16 groups
// on a monthly rate, 4 on a per-class rate with their classes), about 20,000 dues, 15,000
// payments and 2,000 expenses. Each benchmark's time is the bookkeeping call's; the counters give
// the time of bare SQL doing the same reads or writes on the same connection, and the ratio.
//
//   build/nopch/bench/marvolt_bench --benchmark_filter=Bookkeeping
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "bench_store.hpp"
#include "bookkeeping_store.hpp"
#include "paired.hpp"
#include "bookkeeping/accounts.hpp"
#include "bookkeeping/generation.hpp"
#include "bookkeeping/metrics.hpp"
#include "bookkeeping/readings.hpp"
#include "bookkeeping/movements.hpp"
#include "db/connection.hpp"

namespace {

using namespace marvolt;
using namespace marvolt::bookkeeping;
using Clock = std::chrono::steady_clock;

constexpr const char* kBookkeepingStoreSql = bench::kBookkeepingStoreSql;
using bench::bare_rows;

// The date is fixed, so the number of dues generated and the months read are the same whichever
// day the benchmark runs.
const Fecha kHoy = parse_fecha("2027-06-30").value();

// One filled store with the connection both sides of a comparison run on. The members are
// initialised in order, so db must stay above conn: the connection is taken from its pool and is
// given up before the store goes.
struct BookkeepingStore {
  bench::BenchStore db{kBookkeepingStoreSql};
  db::PooledConnection conn = db.pool->get().value();
  // Filled once in the constructor and only read afterwards, so every iteration of the bare insert
  // writes the same rows.
  std::vector<std::string> cuotas;   // the generated dues, as rows to insert again
  std::vector<std::string> outbox;   // their outbox rows
  BookkeepingStore() {
    generar_todo();
    // The order of these twelve columns is the order of the parameters in the bare INSERT into
    // cuota, where id is ?1 and created_at is ?12. A column added or moved here must be changed
    // there too.
    cuotas = columnas("SELECT id, grupo_id, alumno_id, curso_id, tarifa_id, tipo, clave_periodo, periodo_inicio, "
                      "periodo_fin, importe_centimos, importe_base_centimos, created_at FROM cuota");
    // Six columns, matched by position to ?1 to ?6 of the bare INSERT into this table.
    outbox = columnas("SELECT id, entidad_tipo, entidad_id, operacion, datos, created_at FROM cola_sincronizacion");
  }
  void generar_todo() {
    // All twenty groups share one transaction, as the bare inserts share one BEGIN and COMMIT, so
    // both sides pay for a single commit.
    auto r = db::in_transaction(*conn, [&]() -> Result<void> {
      for (int g = 1; g <= 20; ++g) MV_TRY(generar_cuotas_grupo(*conn, fmt::format("g{}", g), kHoy));
      return {};
    });
    // A partly filled store would still give plausible times, so a failure ends the program.
    if (!r) std::abort();
  }
  void vaciar() {
    // Both tables go together, because generation fills both and the saved rows carry their old
    // ids when they are inserted again.
    if (!conn->exec("DELETE FROM cuota; DELETE FROM cola_sincronizacion")) std::abort();
  }
  // Every row as its column texts joined by a unit separator.
  std::vector<std::string> columnas(const char* sql) {
    // A row of 7, NULL and "a" becomes 7, \x1f, \x1e, \x1f, a. The text must contain neither
    // control character, or bare_insert would split it or read it as NULL.
    return db::query(*conn, sql, [](const db::Row& r) {
             std::string s;
             for (int i = 0; i < r.column_count(); ++i) {
               if (i) s += '\x1f';
               const db::Value v = r.value(i);
               // Integers are written in decimal. A value that is neither integer nor text takes
               // the \x1e marker, which keeps NULL apart from an empty string.
               if (const auto* n = std::get_if<int64_t>(&v.v)) s += std::to_string(*n);
               else if (const auto* t = std::get_if<std::string>(&v.v)) s += *t;
               else s += '\x1e';
             }
             return s;
           }).value();
  }
};

BookkeepingStore& bookkeeping_store() {
  // Built at the first call and shared by all the benchmarks, so one that changes the tables has
  // to leave them full for the next. Each benchmark calls this before its loop, which keeps the
  // first filling out of the measured time.
  static BookkeepingStore s;
  return s;
}

// Inserts rows given as separated column texts with one prepared statement.
void bare_insert(sqlite3* db, const char* sql, const std::vector<std::string>& rows) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) std::abort();
  for (const std::string& row : rows) {
    // SQLite numbers its parameters from 1.
    int col = 1;
    size_t at = 0;
    // The test is <= so that an empty last field is still bound: for "a\x1f" the second pass
    // starts at 2, the size of the row, and yields an empty text. The pass after it would start at
    // 3 and the loop ends.
    while (at <= row.size()) {
      // After the last separator find returns npos, and the minimum turns that into the end of the
      // row.
      const size_t end = std::min(row.find('\x1f', at), row.size());
      const std::string_view v(row.data() + at, end - at);
      // Integers are bound as text too, so their stored type is left to the affinity of the
      // column. SQLITE_TRANSIENT makes SQLite take its own copy of the bytes.
      if (v == "\x1e") sqlite3_bind_null(st, col);
      else sqlite3_bind_text(st, col, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
      ++col;
      at = end + 1;
    }
    if (sqlite3_step(st) != SQLITE_DONE) std::abort();
    // A reset keeps the old bindings, which does no harm because each row has the same number of
    // fields and binds every parameter again.
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
}

// Both arguments are totals in seconds over all iterations. With 3 iterations, 0.6 s in the call
// and 0.3 s in SQL, sql_ms is 100 and ratio is 2.
void report(benchmark::State& state, double call_s, double sql_s) {
  state.counters["sql_ms"] = sql_s * 1000 / static_cast<double>(state.iterations());
  state.counters["ratio"] = call_s / sql_s;
}

void BM_BookkeepingGenerateFromEmpty(benchmark::State& state) {
  BookkeepingStore& s = bookkeeping_store();
  sqlite3* raw = s.conn->raw();
  double call_s = 0, sql_s = 0;
  for (auto _ : state) {
    // Emptying stays outside both timed spans, here before t0 and again between t1 and t2.
    s.vaciar();
    const auto t0 = Clock::now();
    s.generar_todo();
    const auto t1 = Clock::now();
    s.vaciar();
    const auto t2 = Clock::now();
    if (sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    // Parameter ?12 is bound once and used twice, for created_at and updated_at. The columns not
    // saved in the rows, concepto and estado, are given as literals.
    bare_insert(raw,
                "INSERT INTO cuota (id, grupo_id, alumno_id, curso_id, tarifa_id, tipo, clave_periodo, periodo_inicio, "
                "periodo_fin, concepto, importe_centimos, importe_base_centimos, estado, created_at, updated_at) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, '', ?10, ?11, 'activa', ?12, ?12)",
                s.cuotas);
    bare_insert(raw,
                "INSERT INTO cola_sincronizacion (id, entidad_tipo, entidad_id, operacion, datos, created_at, estado) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'pendiente')",
                s.outbox);
    if (sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    const auto t3 = Clock::now();
    const double c = std::chrono::duration<double>(t1 - t0).count();
    call_s += c;
    sql_s += std::chrono::duration<double>(t3 - t2).count();
    // Only the call's time becomes the benchmark's time; the SQL time reaches the output through
    // report.
    state.SetIterationTime(c);
  }
  // The last iteration leaves the rows of the bare inserts, so the store is generated afresh for
  // the benchmarks that follow.
  s.vaciar();
  s.generar_todo();
  state.counters["dues"] = static_cast<double>(s.cuotas.size());
  report(state, call_s, sql_s);
}
// Without UseManualTime the reported time would also take in the deletes and the bare inserts.
BENCHMARK(BM_BookkeepingGenerateFromEmpty)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The same reads every call makes, stepped bare: for each group the enrolments, the course's
// meetings and classes, and the dues of its students.
void bare_group_pass(sqlite3* raw, const std::string& g) {
  bare_rows(raw, "SELECT * FROM grupo_alumno WHERE grupo_id = ?1", {g});
  // The day is worked out in the machine's local time zone, one conversion per row.
  bare_rows(raw, "SELECT date(fecha, 'localtime') FROM instancia_uso_sesion WHERE grupo_id = ?1", {g});
  bare_rows(raw, "SELECT * FROM cuota WHERE grupo_id = ?1 ORDER BY alumno_id, periodo_inicio", {g});
}

void BM_BookkeepingGenerateNothingNew(benchmark::State& state) {
  BookkeepingStore& s = bookkeeping_store();
  sqlite3* raw = s.conn->raw();
  // The store is full here even when this benchmark runs alone, since the constructor fills it and
  // the benchmark that empties it fills it again.
  bench::paired(
      state, [&] { s.generar_todo(); },
      [&] {
        for (int g = 1; g <= 20; ++g) bare_group_pass(raw, fmt::format("g{}", g));
      });
}
BENCHMARK(BM_BookkeepingGenerateNothingNew)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_BookkeepingGroupAccounts(benchmark::State& state) {
  BookkeepingStore& s = bookkeeping_store();
  sqlite3* raw = s.conn->raw();
  bench::paired(
      state,
      [&] {
        auto r = cuentas_del_grupo(*s.conn, "g3", kHoy);
        if (bench::failed(state, r)) return;
        // Using the result keeps the compiler from dropping work whose outcome is otherwise
        // unread.
        benchmark::DoNotOptimize(r->alumnos.size());
      },
      [&] {
        bare_group_pass(raw, "g3");
        bare_rows(raw,
                  "SELECT rp.*, a.nombre FROM registro_pago rp JOIN alumno a ON a.id = rp.alumno_id "
                  "WHERE rp.grupo_id = ?1 ORDER BY rp.alumno_id, rp.fecha",
                  {"g3"});
      });
}
BENCHMARK(BM_BookkeepingGroupAccounts)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_BookkeepingMovementsOneYear(benchmark::State& state) {
  BookkeepingStore& s = bookkeeping_store();
  sqlite3* raw = s.conn->raw();
  bench::paired(
      state,
      [&] {
        auto r = listar_movimientos(*s.conn, "bench-user", "2025-01-01", "2025-12-31");
        if (bench::failed(state, r)) return;
        benchmark::DoNotOptimize(r->size());
      },
      [&] {
        // The date is cut to ten characters because BETWEEN compares text: a payment stored with a
        // time on 2025-12-31 would sort after '2025-12-31' and be left out.
        bare_rows(raw,
                  "SELECT rp.*, a.nombre FROM registro_pago rp JOIN alumno a ON a.id = rp.alumno_id "
                  "JOIN grupo g ON g.id = rp.grupo_id WHERE g.usuario_id = ?1 AND substr(rp.fecha, 1, 10) "
                  "BETWEEN '2025-01-01' AND '2025-12-31'",
                  {"bench-user"});
        // The dues, and the payments in the next query, are read for all dates, not just for 2025.
        bare_rows(raw, "SELECT * FROM cuota c JOIN grupo g ON g.id = c.grupo_id WHERE g.usuario_id = ?1", {"bench-user"});
        bare_rows(raw, "SELECT * FROM registro_pago WHERE grupo_id IN (SELECT id FROM grupo WHERE usuario_id = ?1)",
                  {"bench-user"});
        bare_rows(raw, "SELECT * FROM gasto WHERE usuario_id = ?1 AND fecha BETWEEN '2025-01-01' AND '2025-12-31'",
                  {"bench-user"});
      });
}
BENCHMARK(BM_BookkeepingMovementsOneYear)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// One bare pass over every row the metrics read: the groups with their courses, meetings,
// classes with attendance, enrolments, dues and payments, and the user's expenses.
void bare_metrics_pass(sqlite3* raw) {
  bare_rows(raw, "SELECT id, nombre, estado, periodicidad FROM grupo WHERE usuario_id = ?1 ORDER BY nombre",
            {"bench-user"});
  // Six queries for each group and three for the user make 123 statements in one pass, none of
  // them limited by month.
  for (int g = 1; g <= 20; ++g) {
    const std::string id = fmt::format("g{}", g);
    bare_rows(raw, "SELECT * FROM grupo_curso WHERE grupo_id = ?1", {id});
    bare_rows(raw,
              "SELECT ge.* FROM grupo_encuentro ge JOIN grupo_curso gc ON gc.id = ge.curso_id WHERE gc.grupo_id = ?1",
              {id});
    bare_rows(raw,
              "SELECT date(ius.fecha, 'localtime'), ra.alumno_id, ra.presente FROM registro_asistencia ra "
              "JOIN instancia_uso_sesion ius ON ius.id = ra.instancia_uso_id WHERE ius.grupo_id = ?1",
              {id});
    bare_rows(raw, "SELECT * FROM grupo_alumno WHERE grupo_id = ?1", {id});
    bare_rows(raw, "SELECT * FROM cuota WHERE grupo_id = ?1 ORDER BY alumno_id, periodo_inicio", {id});
    bare_rows(raw,
              "SELECT rp.*, a.nombre FROM registro_pago rp JOIN alumno a ON a.id = rp.alumno_id "
              "WHERE rp.grupo_id = ?1 ORDER BY substr(rp.fecha, 1, 10), rp.created_at",
              {id});
  }
  bare_rows(raw, "SELECT * FROM gasto WHERE usuario_id = ?1", {"bench-user"});
  bare_rows(raw, "SELECT * FROM gasto_recurrente WHERE usuario_id = ?1", {"bench-user"});
}

void BM_BookkeepingMetrics36Months(benchmark::State& state) {
  BookkeepingStore& s = bookkeeping_store();
  sqlite3* raw = s.conn->raw();
  bench::paired(
      state,
      [&] {
        // Both end months count: 4 in 2024, 12 in each of 2025 and 2026, and 8 in 2027 make 36.
        // The last two lie after kHoy.
        auto r = calcular_metricas(*s.conn, "bench-user", "2024-09", "2027-08", "real", kHoy);
        if (bench::failed(state, r)) return;
        benchmark::DoNotOptimize(r->meses.size());
      },
      [&] { bare_metrics_pass(raw); });
}
BENCHMARK(BM_BookkeepingMetrics36Months)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The readings of a year for one group against their parts called alone: the metrics of the
// period, of the window before it and of the current month, the movements and the debtors.
void BM_BookkeepingReadingsOneYear(benchmark::State& state) {
  BookkeepingStore& s = bookkeeping_store();
  bench::paired(
      state,
      [&] {
        // This call is asked for one group, while the calls on the other side are given only the
        // user.
        auto r = calcular_lecturas(*s.conn, "bench-user", std::string("g3"), "2026-07", "2027-06", kHoy);
        if (bench::failed(state, r)) return;
        benchmark::DoNotOptimize(r->size());
      },
      [&] {
        // The first range is twelve months ending in the month of kHoy, the second the twelve
        // before it, and the third that month alone, which is thus computed twice.
        for (auto [desde, hasta] : {std::pair{"2026-07", "2027-06"}, std::pair{"2025-07", "2026-06"},
                                    std::pair{"2027-06", "2027-06"}}) {
          auto m = calcular_metricas(*s.conn, "bench-user", desde, hasta, "real", kHoy);
          if (bench::failed(state, m)) return;
          benchmark::DoNotOptimize(m->meses.size());
        }
        auto mov = listar_movimientos(*s.conn, "bench-user", "2026-07-01", "2027-06-31");
        auto deudores = cuentas_con_cuotas_activas(*s.conn, "bench-user");
        if (bench::failed(state, mov) || bench::failed(state, deudores)) return;
        benchmark::DoNotOptimize(mov->size() + deudores->size());
      });
}
BENCHMARK(BM_BookkeepingReadingsOneYear)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
