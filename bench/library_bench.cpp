// The library views and a library move over a large store: 4000 sessions of 20 items, filed
// into 50 top-level collections with 4 subcollections each, a tenth of them loose. The tree is
// three statements whatever the size; the landing cards read each filed session's facts.
//
//   build/default/bench/marvolt_bench --benchmark_filter=Library
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "commands/library.hpp"
#include "core/json_codec.hpp"
#include "bench_store.hpp"
#include "paired.hpp"
#include "signed_in.hpp"

namespace {

using namespace marvolt;

constexpr const char* kLibraryUser = "bench-user";

constexpr const char* kLibrarySql = R"sql(
BEGIN;
INSERT INTO usuario (id, email, nombre, created_at, updated_at)
  VALUES ('bench-user', 'bench@example.org', 'Bench', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z');
INSERT OR REPLACE INTO configuracion_local (clave, valor, updated_at) VALUES ('last_user_id', 'bench-user', 'x');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500)
INSERT INTO danza (id, nombre, es_oficial, is_canonical, created_at, updated_at)
  SELECT 'd-' || i, 'Danza ' || i, 1, 1, 'x', 'x' FROM n;
INSERT INTO danza_fase_curva (danza_id, fase_curva_id) SELECT id, 1 + rowid % 5 FROM danza;
INSERT INTO danza_linea_vivencia (danza_id, linea_vivencia_id, es_principal) SELECT id, 1 + rowid % 5, 1 FROM danza;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000)
INSERT INTO sesion (id, titulo, nivel_id, duracion_estimada_segundos, created_at, updated_at)
  SELECT 's-' || i, 'Sesión ' || i, 1 + i % 4, 3600, '2024-01-01T00:00:00.000Z',
         '2024-02-01T00:' || printf('%02d', i % 60) || ':00.000Z' FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 4000 * 20 - 1)
INSERT INTO item_sesion (id, sesion_id, posicion, danza_id, created_at, updated_at)
  SELECT 'i-' || i, 's-' || (1 + i / 20), i % 20, 'd-' || (1 + i * 7 % 500), 'x', 'x' FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 49)
INSERT INTO coleccion (id, nombre, usuario_id, posicion, created_at, updated_at)
  SELECT 'k-' || i, 'Colección ' || i, 'bench-user', i, 'x', 'x' FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 199)
INSERT INTO coleccion (id, nombre, usuario_id, coleccion_padre_id, posicion, created_at, updated_at)
  SELECT 'k-' || (i / 4) || '-' || (i % 4), 'Sub ' || i, 'bench-user', 'k-' || (i / 4), i % 4, 'x', 'x' FROM n;
INSERT INTO coleccion_sesion (coleccion_id, sesion_id, posicion, updated_at)
  SELECT CASE WHEN rowid % 2 = 0 THEN 'k-' || (rowid % 50) ELSE 'k-' || (rowid % 50) || '-' || (rowid % 4) END,
         id, rowid / 50, 'x' FROM sesion WHERE rowid % 10 <> 0;
COMMIT;
ANALYZE;
)sql";

bench::BenchStore& library_store() {
  static bench::BenchStore s(kLibrarySql);
  return s;
}

// The views and the move act for the library's user, whom these benchmarks sign in themselves.
bool sign_in_library_user() {
  static const bench::SignedInUser owner{kLibraryUser};
  return owner.install();
}

void LibraryTree(benchmark::State& state) {
  auto& pool = *library_store().pool;
  if (!sign_in_library_user()) return state.SkipWithError("cannot store the session token");
  for (auto _ : state) benchmark::DoNotOptimize(codec::write(commands::list_sesion_library(pool, kLibraryUser).value()).size());
}
BENCHMARK(LibraryTree)->Unit(benchmark::kMillisecond);

void LibraryLanding(benchmark::State& state) {
  auto& pool = *library_store().pool;
  if (!sign_in_library_user()) return state.SkipWithError("cannot store the session token");
  for (auto _ : state)
    benchmark::DoNotOptimize(codec::write(commands::list_colecciones_landing(pool, kLibraryUser).value()).size());
}
BENCHMARK(LibraryLanding)->Unit(benchmark::kMillisecond);

// A session dragged back and forth between the front and the end of a full collection: every
// drop renumbers the collection's links and records them.
void LibraryMoveSesion(benchmark::State& state) {
  auto& pool = *library_store().pool;
  if (!sign_in_library_user()) return state.SkipWithError("cannot store the session token");
  bool front = true;
  for (auto _ : state) {
    db::MoveSesionInput in{"s-52", std::string("k-2"), std::string("k-2"), false, front ? 0 : 1000};
    if (bench::failed(state, commands::move_sesion_in_library(pool, in))) return;
    front = !front;
  }
}
BENCHMARK(LibraryMoveSesion)->Unit(benchmark::kMillisecond);

}  // namespace
