// Catalogue bundles and stored images against the engine doing the same work bare: a
// 10,000-song bundle import vs the INSERT OR IGNOREs alone in one transaction, and 1,000 stored
// covers served through the media scheme's handler vs the blob SELECTs alone.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <fmt/format.h>

#include "bench_store.hpp"
#include "db/queries/catalog_bundles.hpp"
#include "media_protocol/media_protocol.hpp"

namespace marvolt {
namespace {

// Times two pairs of benchmarks, each setting a call into the program beside plain SQLite
// statements for the same rows. Each benchmark builds its own store from a fill script, so none
// sees another's rows. The import pair deletes its links with the clock stopped before every
// iteration, while the cover pair only reads and needs no clean-up. Ids are built once in the fill
// script and again in the benchmark, so both spellings must change together.
constexpr int kBundleSongs = 10'000;
constexpr int kCovers = 1'000;

// Writes one set, el-bundle, and its bundle listing c-00000 to c-09999. The JSON goes straight
// into a quoted SQL literal, which works because these ids contain no single quote.
std::string bundle_fill() {
  std::vector<std::string> ids;
  for (int i = 0; i < kBundleSongs; ++i) ids.push_back(fmt::format("c-{:05}", i));
  return fmt::format(
      "INSERT INTO elenco (id, nombre, tipo, is_installed, created_at, updated_at) VALUES "
      "('el-bundle', 'Escuela', 'escuela', 0, 'x', 'x');"
      "INSERT INTO catalog_bundle (elenco_id, catalog_version, tipo, bundle_json, downloaded_at) VALUES "
      "('el-bundle', 1, 'escuela', '{}', 'x');",
      json{{"danzaIds", json::array()}, {"cancionIds", ids}}.dump());
}

// Without this, later iterations would meet the links of the first one, and INSERT OR IGNORE would
// skip rows instead of writing them.
void clear_links(db::Connection& c) {
  if (!c.exec("DELETE FROM elenco_cancion WHERE elenco_id = 'el-bundle'")) std::abort();
}

void BM_BundleImport(benchmark::State& state) {
  bench::BenchStore store(bundle_fill());
  auto c = store.pool->get().value();
  for (auto _ : state) {
    state.PauseTiming();
    clear_links(*c);
    state.ResumeTiming();
    auto r = db::import_catalog_bundle(*c, "el-bundle");
    // A count below 10,000 is an error too, so a run that links only some of the songs is not
    // reported as a fast import.
    if (!r || r->canciones_linked != kBundleSongs) state.SkipWithError("import failed");
  }
  state.SetItemsProcessed(state.iterations() * kBundleSongs);
}
BENCHMARK(BM_BundleImport)->Unit(benchmark::kMillisecond);

void BM_BundleBareInsertOrIgnore(benchmark::State& state) {
  bench::BenchStore store(bundle_fill());
  auto c = store.pool->get().value();
  std::vector<std::string> ids;
  for (int i = 0; i < kBundleSongs; ++i) ids.push_back(fmt::format("c-{:05}", i));
  sqlite3* raw = c->raw();
  for (auto _ : state) {
    state.PauseTiming();
    clear_links(*c);
    state.ResumeTiming();
    // Groups the 10,000 inserts into one commit; without it each insert would commit by itself and
    // the time would mostly measure commits.
    sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(raw, "INSERT OR IGNORE INTO elenco_cancion (elenco_id, cancion_id) VALUES (?1, ?2)", -1, &st,
                       nullptr);
    for (const auto& id : ids) {
      sqlite3_bind_text(st, 1, "el-bundle", -1, SQLITE_STATIC);
      sqlite3_bind_text(st, 2, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
      sqlite3_step(st);
      // A stepped statement must be reset before new values can be bound to it.
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
  }
  state.SetItemsProcessed(state.iterations() * kBundleSongs);
}
BENCHMARK(BM_BundleBareInsertOrIgnore)->Unit(benchmark::kMillisecond);

// 1,000 covers of about 20 KB each, the size of a stored 500 x 500 JPEG.
std::string covers_fill() {
  // The counter runs from 0 to 999, and %04d has to match the {:04} used by the readers: i = 7
  // gives cover-0007 in both. Random bytes make the images differ.
  return fmt::format(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < {}) "
      "INSERT INTO portada_album (id, album, fuente, imagen, created_at, updated_at) "
      "SELECT printf('cover-%04d', i), printf('album %d', i), 'catalogo', randomblob(20000), 'x', 'x' FROM n;",
      kCovers);
}

void BM_ServeStoredCovers(benchmark::State& state) {
  bench::BenchStore store(covers_fill());
  std::vector<std::string> uris;
  for (int i = 0; i < kCovers; ++i) uris.push_back(fmt::format("marvolt-media://cover/cover-{:04}", i));
  size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& uri : uris) {
      // The handler gets the pool, not a connection held here. The responder captures bytes by
      // reference, so it must not run after this function has returned.
      media_protocol::handle_media_request(
          store.pool, media_protocol::MediaRequest{uri, "GET", "", {}},
          media_protocol::MediaResponder([&](media_protocol::MediaResponse r) { bytes += r.body.size(); }));
    }
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations() * kCovers);
}
BENCHMARK(BM_ServeStoredCovers)->Unit(benchmark::kMillisecond);

void BM_BareCoverSelect(benchmark::State& state) {
  bench::BenchStore store(covers_fill());
  auto c = store.pool->get().value();
  sqlite3* raw = c->raw();
  std::vector<std::string> ids;
  for (int i = 0; i < kCovers; ++i) ids.push_back(fmt::format("cover-{:04}", i));
  size_t bytes = 0;
  for (auto _ : state) {
    sqlite3_stmt* st = nullptr;
    // Prepared once per iteration inside the timed part, so its cost is spread over 1,000 lookups.
    sqlite3_prepare_v2(raw, "SELECT imagen FROM portada_album WHERE id = ?1", -1, &st, nullptr);
    for (const auto& id : ids) {
      sqlite3_bind_text(st, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
      if (sqlite3_step(st) == SQLITE_ROW) {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(st, 0));
        // The blob pointer is valid only until the statement is stepped or reset, so the bytes are
        // copied first. The copy also gives this side an owned body to pay for.
        std::string copy(p, static_cast<size_t>(sqlite3_column_bytes(st, 0)));
        bytes += copy.size();
      }
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations() * kCovers);
}
BENCHMARK(BM_BareCoverSelect)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace marvolt
