// The one-time outbox backfill over a large never-synced store, against the floor of the same
// reads and outbox inserts in bare SQL on the same connection. The whole run is one write
// transaction, so its time is also the longest hold of the write lock at start-up.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "bench_store.hpp"
#include "core/digest.hpp"
#include "sync/backfill.hpp"

namespace marvolt {
namespace {

constexpr int kRows = 20000;

// 20,000 never-synced tags of about 1 KB each.
std::string fill_sql() {
  return fmt::format(R"sql(
    INSERT INTO usuario (id, email, nombre, created_at, updated_at) VALUES ('u1', 'u1@example.com', 'U', 'x', 'x');
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0})
    INSERT INTO tag (id, usuario_id, texto, texto_normalizado, created_at, updated_at)
      SELECT 'tag-' || i, 'u1', 'etiqueta ' || i || ' ' || substr(hex(zeroblob(500)), 1, 1000), 'etiqueta ' || i,
             '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z' FROM n;
  )sql",
                     kRows);
}

void reset(db::Connection& c) {
  if (!c.exec("DELETE FROM cola_sincronizacion; DELETE FROM configuracion_local WHERE clave = 'backfill_sync_queue_v1'"))
    std::abort();
}

// Times `one_run` on a store with the outbox emptied and the marker removed before each run.
template <class F>
void time_runs(benchmark::State& state, F one_run) {
  bench::BenchStore store(fill_sql());
  auto c = store.pool->get().value();
  for (auto _ : state) {
    state.PauseTiming();
    reset(*c);
    state.ResumeTiming();
    one_run(*c);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_BackfillRun(benchmark::State& state) {
  time_runs(state, [](db::Connection& c) {
    if (sync::backfill::run(c).value() != static_cast<uint64_t>(kRows)) std::abort();
  });
}
BENCHMARK(BM_BackfillRun)->Unit(benchmark::kMillisecond)->Iterations(3);

// The floor: the same rows read whole and one outbox row inserted for each, with a payload of
// the same size, in one transaction.
void BM_BackfillBareSql(benchmark::State& state) {
  time_runs(state, [](db::Connection& c) {
    auto tx = db::Transaction::begin(c).value();
    db::Statement st =
        c.prepare("SELECT * FROM tag WHERE (sync_version IS NULL OR sync_version = 0) AND eliminado = 0").value();
    while (st.step().value()) {
      const db::Row r = st.row();
      std::string datos = "{";
      for (int i = 0; i < r.column_count(); ++i) {
        const db::Value v = r.value(i);
        datos += fmt::format("\"{}\":", r.column_name(i));
        if (const auto* s = std::get_if<std::string>(&v.v))
          datos += "\"" + *s + "\",";
        else if (const auto* n = std::get_if<int64_t>(&v.v))
          datos += std::to_string(*n) + ",";
        else
          datos += "null,";
      }
      datos.back() = '}';
      (void)db::execute(c,
                        "INSERT INTO cola_sincronizacion (id, entidad_tipo, entidad_id, operacion, datos, created_at) "
                        "VALUES (?1, 'tag', ?2, 'crear', ?3, '2024-01-01T00:00:00.000Z')",
                        new_uuid_v4(), r.get<std::string>(0), datos)
          .value();
    }
    (void)tx.commit();
  });
}
BENCHMARK(BM_BackfillBareSql)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace marvolt
