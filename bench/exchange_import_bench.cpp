// The import of an exchange package of 500 sessions (10 items and 2 tags each, songs found by
// fingerprint) next to bare INSERTs of the rows it writes (sessions, owners, items, tag links
// and their outbox records) in one transaction. The counters give the bare SQL's time and the
// ratio of the two.
//
//   build/default/bench/marvolt_bench --benchmark_filter=ExchangePackage
#include <benchmark/benchmark.h>

#include <zip.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "bench_store.hpp"
#include "exchange_package.hpp"
#include "core/digest.hpp"
#include "db/connection.hpp"
#include "db/queries/items_sesion.hpp"
#include "db/queries/sesiones.hpp"
#include "import/package_import.hpp"
#include "paired.hpp"

namespace {

using namespace marvolt;

constexpr int kSessions = 500;
constexpr int kItems = 10;
constexpr int kSongs = 2000;
constexpr const char* kExchangeUser = "bench-user";


// The rows of one package import, written with plain prepared INSERTs (each statement prepared
// once); the tag rows exist already. The outbox rows carry records of the same shape as the
// import's, so that both write as many bytes.
void bare_inserts(db::Connection& c, int round) {
  const std::string now = "2024-06-01T00:00:00.000Z";
  db::ItemSesion item_record;
  item_record.id = item_record.sesion_id = item_record.created_at = item_record.updated_at = new_uuid_v4();
  db::Sesion sesion_record;
  sesion_record.id = sesion_record.created_at = sesion_record.updated_at = new_uuid_v4();
  sesion_record.titulo = "Sesión 000";
  const std::string item_datos = db::item_sesion_to_json(item_record).dump();
  const std::string sesion_datos = db::sesion_to_json(sesion_record).dump();
  const std::string link_datos = R"({"sesion_id":"00000000-0000-4000-8000-000000000000","tag_id":"bench-tag-1"})";
  auto queue = [&](std::string_view tipo, const std::string& id, const std::string& entity, const std::string& datos) {
    if (!db::execute(c,
                     "INSERT INTO cola_sincronizacion (id, entidad_tipo, entidad_id, operacion, datos, created_at) "
                     "VALUES (?1, ?2, ?3, 'crear', ?4, ?5)",
                     id, tipo, entity, datos, now))
      std::abort();
  };
  if (!c.exec("BEGIN")) std::abort();
  for (int s = 0; s < kSessions; ++s) {
    const std::string id = fmt::format("bare-{}-{}", round, s);
    if (!db::execute(c,
                     "INSERT INTO sesion (id, titulo, es_publica, es_colaborativa, duracion_estimada_segundos, "
                     "created_at, updated_at) VALUES (?1, ?2, 0, 0, 1700, ?3, ?3)",
                     id, fmt::format("Sesión {}", s), now) ||
        !db::execute(c,
                     "INSERT INTO sesion_autor (sesion_id, usuario_id, rol, fecha_incorporacion) VALUES (?1, ?2, "
                     "'propietario', ?3)",
                     id, kExchangeUser, now))
      std::abort();
    queue("sesion", "q-" + id, id, sesion_datos);
    queue("sesion_autor", "q-a-" + id, id + ":" + kExchangeUser, link_datos);
    for (int i = 0; i < kItems; ++i) {
      const std::string item = fmt::format("{}-{}", id, i);
      if (!db::execute(c,
                       "INSERT INTO item_sesion (id, sesion_id, posicion, danza_id, cancion_id, created_at, "
                       "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)",
                       item, id, i, fmt::format("d-{}", 1 + (s + i) % 50),
                       fmt::format("c-{}", 1 + (s * kItems + i) % kSongs), now))
        std::abort();
      queue("item_sesion", "q-" + item, item, item_datos);
    }
    for (const char* tag : {"bench-tag-1", "bench-tag-2"}) {
      if (!db::execute(c, "INSERT INTO sesion_tag (sesion_id, tag_id) VALUES (?1, ?2)", id, tag)) std::abort();
      queue("sesion_tag", fmt::format("q-{}-{}", id, tag), id + ":" + tag, link_datos);
    }
  }
  if (!c.exec("COMMIT")) std::abort();
}

void BM_ExchangePackageImport(benchmark::State& state) {
  bench::BenchStore store(bench::package_store_sql(kExchangeUser, kSongs, 50));
  {
    auto c = store.pool->get().value();
    if (!c->exec("INSERT INTO tag (id, usuario_id, texto, texto_normalizado, created_at, updated_at) VALUES "
                 "('bench-tag-1', 'bench-user', 'b1', 'b1', 'x', 'x'), ('bench-tag-2', 'bench-user', 'b2', 'b2', "
                 "'x', 'x')"))
      std::abort();
  }
  const std::string path = (store.dir / "package.zip").string();
  bench::write_session_package(path, {.sessions = kSessions, .items = kItems, .danzas = 50, .songs = kSongs, .indent = 2});
  int round = 0;
  bench::paired(
      state,
      [&] {
        auto r = import::import_exchange_package(*store.pool, kExchangeUser, path, false);
        if (!r || r->total_imported != kSessions) std::abort();
        benchmark::DoNotOptimize(r);
      },
      [&] {
        auto c = store.pool->get().value();
        bare_inserts(*c, round++);
      });
}
BENCHMARK(BM_ExchangePackageImport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
