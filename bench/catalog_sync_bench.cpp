// The catalogue apply at the size of the large browsing catalogue (30,000 songs, 10,000 artists,
// 3,000 dances, 60,000 associations): a first install and a re-apply as a newer publication,
// each against bare prepared INSERTs of the same rows in one transaction. Also the reading and
// proving of the document, and the time the apply holds the write lock, which other
// connections can only wait out for 5 s.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_store.hpp"
#include "catalog_data.hpp"
#include "catalog_sync/apply.hpp"
#include "catalog_sync/envelope.hpp"
#include "catalog_sync/payload_reader.hpp"
#include "paired.hpp"
#include "support/catalog_sync_signing.hpp"

namespace marvolt::bench {
namespace {

using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
constexpr const char* kAt = "2026-01-01T00:00:00.000Z";

// Built once, on the first call, and then shared by reference, so the benchmarks work on the same
// bytes. Both call it ahead of their loops, which keeps the cost of building out of the timed
// part.
const std::string& large_document() {
  static const std::string text = [] {
    json doc = {{"version", 2}};
    json artistas = json::array(), canciones = json::array(), danzas = json::array(), asociaciones = json::array();
    for (int i = 0; i < kCatalogArtists; ++i)
      artistas.push_back({{"id", fmt::format("art-{}", i)}, {"code", fmt::format("artista-{}", i)},
                          {"nombre", fmt::format("Artista {}", i)}, {"nombreNormalizado", fmt::format("artista {}", i)},
                          {"fuente", "catalogo"}, {"esDesconocido", false}, {"syncVersion", 1}, {"eliminado", false},
                          {"createdAt", kAt}, {"updatedAt", kAt}});
    // Song i is credited to artist i % kCatalogArtists: with 10,000 artists, song-12345 goes to
    // art-2345, so the id names an artist made by the loop above.
    for (int i = 0; i < kCatalogSongs; ++i)
      canciones.push_back({{"id", fmt::format("song-{}", i)}, {"code", fmt::format("tema-{}", i)},
                           {"titulo", fmt::format("{} {}", kWords[i % std::size(kWords)], i)},
                           {"album", fmt::format("Disco {}", i % 5000)}, {"duracionSegundos", 180 + i % 120},
                           {"syncVersion", 1}, {"eliminado", false}, {"createdAt", kAt}, {"updatedAt", kAt},
                           {"artistas", json::array({{{"artistaId", fmt::format("art-{}", i % kCatalogArtists)},
                                                      {"rol", "principal"}, {"orden", 0}}})}});
    for (int i = 0; i < kCatalogDances; ++i)
      danzas.push_back({{"id", fmt::format("dance-{}", i)}, {"code", fmt::format("danza-{}", i)},
                        {"nombre", fmt::format("Danza {}", i)}, {"esOficial", true}, {"syncVersion", 1},
                        {"eliminado", false}, {"createdAt", kAt}, {"updatedAt", kAt}, {"isCanonical", true}});
    // Dance and song are picked so that no pair repeats. Multiplying by 7, which shares no factor
    // with 30,000, reaches each song once in a pass of 30,000; i / kCatalogSongs shifts the second
    // pass by one. So i = 0 joins dance-0 to song-0, and i = 30000 joins dance-0 to song-1.
    for (int i = 0; i < kCatalogAssociations; ++i)
      asociaciones.push_back({{"id", fmt::format("asoc-{}", i)}, {"danzaId", fmt::format("dance-{}", i % kCatalogDances)},
                              {"cancionId", fmt::format("song-{}", (i * 7 + i / kCatalogSongs) % kCatalogSongs)}, {"origenTipo", "oficial"},
                              {"origenElencoId", "set-1"}, {"contadorSocial", 0}, {"syncVersion", 1},
                              {"createdAt", kAt}, {"updatedAt", kAt}});
    doc["danzas"] = danzas;
    doc["canciones"] = canciones;
    doc["artistas"] = artistas;
    doc["asociaciones"] = asociaciones;
    // The one set of the document; its id must stay the origenElencoId that the associations
    // carry.
    doc["elencos"] = json::array({{{"id", "set-1"}, {"nombre", "Oficial"}, {"tipo", "oficial"}, {"isInstalled", true},
                                   {"createdAt", kAt}, {"updatedAt", kAt}}});
    return doc.dump();
  }();
  return text;
}

// The same rows written by bare prepared statements in one transaction.
void bare_inserts(db::Connection& c, const catalog_sync::CatalogPayload& p) {
  // Arguments must come in the order of ?1, ?2 and so on. Statements without arguments, such as
  // BEGIN and COMMIT, take the same path, and stepping goes on until no row is left.
  auto run = [&](const char* sql, auto... args) {
    auto st = c.prepare(sql).value();
    st.bind_all(args...).value();
    while (st.step().value()) {
    }
  };
  // Rows are written after those whose ids they carry: sets, artists and dances first, then each
  // song with its artist rows, and the associations last.
  run("BEGIN");
  for (const auto& e : p.elencos)
    run("INSERT INTO elenco (id, nombre, tipo, is_installed, created_at, updated_at) VALUES (?1, ?2, ?3, 1, ?4, ?5)", e.id,
        e.nombre, e.tipo, e.created_at, e.updated_at);
  for (const auto& a : p.artistas)
    run("INSERT INTO artista (id, nombre, nombre_normalizado, code, fuente, created_at, updated_at, sync_version)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
        a.id, a.nombre, a.nombre_normalizado, a.code, a.fuente, a.created_at, a.updated_at, a.sync_version);
  // The two flags are literal 1s because large_document() sets esOficial and isCanonical to true
  // on each dance. Changing them there means changing them here too.
  for (const auto& d : p.danzas)
    run("INSERT INTO danza (id, nombre, code, es_oficial, is_canonical, created_at, updated_at, sync_version)"
        " VALUES (?1, ?2, ?3, 1, 1, ?4, ?5, ?6)",
        d.id, d.nombre, d.code, d.created_at, d.updated_at, d.sync_version);
  for (const auto& s : p.canciones) {
    run("INSERT INTO cancion (id, titulo, code, album, duracion_segundos, created_at, updated_at, sync_version)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
        s.id, s.titulo, s.code, s.album, s.duracion_segundos, s.created_at, s.updated_at, s.sync_version);
    for (const auto& a : s.artistas)
      run("INSERT INTO cancion_artista (cancion_id, artista_id, rol, orden) VALUES (?1, ?2, ?3, ?4)", s.id, a.artista_id,
          a.rol, a.orden);
  }
  for (const auto& a : p.asociaciones)
    run("INSERT INTO asociacion_danza_cancion (id, danza_id, cancion_id, origen_tipo, origen_elenco_id, created_at,"
        " updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        a.id, a.danza_id, a.cancion_id, a.origen_tipo, a.origen_elenco_id, a.created_at, a.updated_at);
  run("COMMIT");
}

// The high-water mark of the whole process, so it also counts building the document and any
// benchmark run earlier. Linux gives ru_maxrss in kilobytes: 204800 becomes 200.
double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_CatalogReadAndProve(benchmark::State& state) {
  const std::string& text = large_document();
  testing::CatalogSigner signer;
  // Signing and decoding the envelope happen once, before the loop, so an iteration holds only the
  // verification and the reading of the payload.
  const json response = signer.response(text, 2);
  const auto answer = codec::read<catalog_sync::CatalogResponse>(response).value();
  double verify_s = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    // A refused answer ends the run, since an early return would otherwise be timed as if it were
    // a full verification.
    if (!catalog_sync::verify_catalog_response(answer, "production")) std::abort();
    const auto t1 = Clock::now();
    auto p = catalog_sync::parse_catalog_payload(text);
    if (!p) std::abort();
    benchmark::DoNotOptimize(p);
    verify_s += std::chrono::duration<double>(t1 - t0).count();
  }
  // The reported time covers both steps; this counter singles out the verification as a mean, so
  // 0.6 s summed over 3 iterations gives 200 ms.
  state.counters["verify_ms"] = verify_s * 1000 / static_cast<double>(state.iterations());
  state.counters["document_mb"] = static_cast<double>(text.size()) / 1e6;
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_CatalogReadAndProve)->Unit(benchmark::kMillisecond)->Iterations(3);

// Arg 0: a first install; arg 1: the same catalogue re-applied as a newer publication.
void BM_CatalogApply(benchmark::State& state) {
  const auto payload = catalog_sync::parse_catalog_payload(large_document()).value();
  const bool reapply = state.range(0) == 1;
  double apply_s = 0, bare_s = 0;
  // Rises with every apply and is not reset between iterations, so a re-apply always carries a
  // higher version than the install before it: 1 then 2, and on the next fresh store 3 then 4.
  int32_t version = 1;
  for (auto _ : state) {
    state.PauseTiming();
    // Both sides get a new store in each iteration, so neither the apply nor the bare inserts meet
    // rows left by the other or by an earlier round.
    BenchStore store(""), bare("");
    auto c = store.pool->get().value();
    auto b = bare.pool->get().value();
    // For a re-apply the first install is done here, untimed. The bare store is filled and emptied
    // again, so its inserts go into empty tables of a store that has already been written to.
    if (reapply) {
      if (!catalog_sync::apply_catalog_transaction(*c, payload, version++)) std::abort();
      bare_inserts(*b, payload);
      // Deletes run in the reverse order of the inserts, so that referring rows go before the rows
      // they refer to.
      if (!b->exec("DELETE FROM asociacion_danza_cancion; DELETE FROM cancion_artista; DELETE FROM cancion;"
                   " DELETE FROM danza; DELETE FROM artista; DELETE FROM elenco"))
        std::abort();
    }
    state.ResumeTiming();
    const auto t0 = Clock::now();
    auto stats = catalog_sync::apply_catalog_transaction(*c, payload, version++);
    const auto t1 = Clock::now();
    if (failed(state, stats)) break;
    bare_inserts(*b, payload);
    const auto t2 = Clock::now();
    apply_s += std::chrono::duration<double>(t1 - t0).count();
    bare_s += std::chrono::duration<double>(t2 - t1).count();
    // Only the apply counts as the iteration's time; the bare inserts, which start from t1, show
    // up in the counters alone.
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["apply_ms"] = apply_s * 1000 / n;
  state.counters["bare_ms"] = bare_s * 1000 / n;
  // A ratio of the two sums, not a mean of ratios: 1.2 s against 0.8 s gives 1.5.
  state.counters["ratio"] = apply_s / bare_s;
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
// Without UseManualTime the value passed to SetIterationTime would not be the one reported.
BENCHMARK(BM_CatalogApply)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

}  // namespace
}  // namespace marvolt::bench
