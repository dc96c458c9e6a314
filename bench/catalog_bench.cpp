// The catalogue commands against a large catalogue: each command through the real program's
// headless host next to the one hand-written statement that reads the same rows (and, under a
// song search, the bare full-text query); the counters give the ratios.
//
//   build/default/bench/marvolt_bench --benchmark_filter=Catalog
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "build_config.hpp"
#include "catalog_data.hpp"
#include "core/json_codec.hpp"
#include "db/pool.hpp"
#include "headless_host.hpp"
#include "platform/keychain.hpp"
#include "security/keychain.hpp"

namespace {

using marvolt::json;
namespace db = marvolt::db;
namespace fs = std::filesystem;
using marvolt::bench::Host;
using marvolt::bench::kDanceEverything;

// ---- the large catalogue -------------------------------------------------------------------

struct Bench {
  fs::path home;
  std::shared_ptr<db::DbPool> pool;
  std::unique_ptr<Host> host;

  Bench() {
    char tmpl[] = "/tmp/mv-bench-XXXXXX";
    home = mkdtemp(tmpl);
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    { Host first(home); }  // creates the database and its key, then ends
    marvolt::platform::FileKeychainStore keyring(home / (std::string(marvolt::build::APP_IDENTIFIER) + "-keyring"));
    auto key = keyring.get(marvolt::build::APP_IDENTIFIER, marvolt::security::SQLCIPHER_KEY);
    if (!key || !*key) throw std::runtime_error("no database key");
    db::PoolOptions options;
    options.size = 1;
    pool = db::DbPool::open(home / marvolt::build::APP_IDENTIFIER / "marvolt.db", std::string((**key).view()),
                            options)
               .value();
    generate();
    host = std::make_unique<Host>(home);
    (void)host->call("get_current_environment", json::object());  // waits for start-up
  }
  ~Bench() {
    host.reset();
    pool.reset();
    std::error_code ec;
    fs::remove_all(home, ec);
  }

  void generate() { must(marvolt::bench::generate_catalog(*pool->get().value())); }

  template <class R>
  static void must(const R& r) {
    if (!r) throw std::runtime_error(r.error().display());
  }

  // Steps every row of one statement and reads every column, as a caller would.
  size_t floor(const std::string& sql, const std::vector<db::Value>& args) {
    auto c = pool->get().value();
    auto st = c->prepare(sql).value();
    must(st.bind_values(args));
    size_t bytes = 0;
    while (st.step().value()) {
      const auto row = st.row();
      for (int i = 0; i < row.column_count(); ++i) {
        const auto v = row.value(i);
        if (const auto* s = std::get_if<std::string>(&v.v)) bytes += s->size();
      }
    }
    return bytes;
  }
};

Bench& bench() {
  static Bench b;
  return b;
}

// ---- the hand-written statements -----------------------------------------------------------

constexpr const char* kSongColumns =
    "c.id, c.code, c.titulo, c.album, c.album_anio, c.duracion_segundos, c.duracion_origen, "
    "c.fingerprint_chromaprint, c.portada_album_id, c.uri_spotify, c.uri_apple_music, c.uri_tidal, c.isrc, "
    "c.musicbrainz_recording_id, c.bpm, c.bpm_origen, c.energia, c.energia_origen, c.densidad, c.densidad_origen, "
    "c.lufs, c.lufs_origen, c.generos_musicales, c.created_at, c.updated_at";

// A song with everything its view shows, in one select list.
const std::string kSongEverything = fmt::format(
    "{}, "
    "(SELECT GROUP_CONCAT(DISTINCT lv.codigo) FROM asociacion_visible adc JOIN danza_linea_vivencia dlv ON "
    "dlv.danza_id = adc.danza_id JOIN linea_vivencia lv ON lv.id = dlv.linea_vivencia_id WHERE adc.cancion_id = c.id), "
    "(SELECT json_group_array(json_array(a.id, a.code, a.nombre, ca.rol, ca.orden)) FROM cancion_artista ca "
    "JOIN artista a ON a.id = ca.artista_id AND a.eliminado = 0 WHERE ca.cancion_id = c.id), "
    "(SELECT json_group_array(json_array(e.id, e.nombre, e.tipo, e.etiqueta)) FROM elenco_cancion ec "
    "JOIN elenco e ON e.id = ec.elenco_id WHERE ec.cancion_id = c.id AND e.eliminado = 0 AND +e.is_installed = 1), "
    "EXISTS(SELECT 1 FROM archivo_audio_local WHERE cancion_id = c.id AND es_principal = 1 AND esta_disponible = 1), "
    "EXISTS(SELECT 1 FROM archivo_audio_local WHERE cancion_id = c.id AND +esta_disponible = 0), "
    "EXISTS(SELECT 1 FROM cancion_fingerprint WHERE cancion_id = c.id)",
    kSongColumns);

constexpr const char* kVisibleSong =
    "c.eliminado = 0 AND EXISTS (SELECT 1 FROM elenco_cancion ec JOIN elenco e ON ec.elenco_id = e.id "
    "WHERE ec.cancion_id = c.id AND +e.is_installed = 1 AND e.eliminado = 0)";

// The page is cut in a subquery, so the per-song data is read for the page only.
const std::string kSqlSongList =
    fmt::format("SELECT {} FROM (SELECT * FROM cancion c WHERE {} ORDER BY c.titulo LIMIT ?) c ORDER BY c.titulo",
                kSongEverything, kVisibleSong);
const std::string kSqlSongSearch = fmt::format(
    "SELECT {} FROM (SELECT * FROM cancion c WHERE {} AND c.rowid IN (SELECT rowid FROM fts_cancion WHERE "
    "fts_cancion MATCH ?) ORDER BY c.titulo LIMIT ?) c ORDER BY c.titulo",
    kSongEverything, kVisibleSong);
const std::string kSqlSongDetail = fmt::format(
    "SELECT {}, c.waveform_data, (SELECT lufs FROM cancion_fingerprint WHERE cancion_id = c.id ORDER BY created_at "
    "DESC LIMIT 1) FROM cancion c WHERE c.id = ?1 AND c.eliminado = 0",
    kSongEverything);
constexpr const char* kSqlFtsSongs = "SELECT rowid FROM fts_cancion WHERE fts_cancion MATCH ?";

const std::string kSqlDanceSearch = fmt::format(
    "SELECT {} FROM danza d WHERE d.eliminado = 0 AND (d.is_canonical = 1 OR EXISTS (SELECT 1 FROM elenco_danza ed "
    "JOIN elenco e ON ed.elenco_id = e.id WHERE ed.danza_id = d.id AND +e.is_installed = 1 AND e.eliminado = 0)) "
    "AND d.id IN (SELECT d2.id FROM fts_danza f JOIN danza d2 ON d2.rowid = f.rowid WHERE fts_danza MATCH ?1 "
    "UNION SELECT adc.danza_id FROM asociacion_visible adc JOIN cancion cs ON cs.id = adc.cancion_id AND "
    "cs.eliminado = 0 WHERE cs.rowid IN (SELECT rowid FROM fts_cancion WHERE fts_cancion MATCH ?1) "
    "UNION SELECT adc.danza_id FROM fts_artista fa JOIN artista a ON a.rowid = fa.rowid AND a.eliminado = 0 "
    "JOIN cancion_artista ca ON ca.artista_id = a.id JOIN cancion ca_c ON ca_c.id = ca.cancion_id AND "
    "ca_c.eliminado = 0 JOIN asociacion_visible adc ON adc.cancion_id = ca_c.id WHERE fts_artista MATCH ?1) "
    "ORDER BY d.nombre",
    kDanceEverything);
const std::string kSqlDance = fmt::format("SELECT {} FROM danza d WHERE d.id = ?1 AND d.eliminado = 0", kDanceEverything);

constexpr const char* kSqlArtists =
    "SELECT a.id, a.code, a.nombre, a.nombre_normalizado, a.foto_url, a.fuente, a.musicbrainz_id, a.es_desconocido, "
    "(a.foto IS NOT NULL AND LENGTH(a.foto) > 0), a.created_at, a.updated_at FROM artista a WHERE a.eliminado = 0 "
    "AND a.es_desconocido = 0 AND EXISTS (SELECT 1 FROM cancion_artista ca JOIN cancion c ON c.id = ca.cancion_id "
    "JOIN elenco_cancion ec ON ec.cancion_id = c.id JOIN elenco e ON e.id = ec.elenco_id WHERE ca.artista_id = a.id "
    "AND c.eliminado = 0 AND +e.is_installed = 1 AND e.eliminado = 0) ORDER BY a.nombre";

// ---- the runs ------------------------------------------------------------------------------

constexpr int64_t kAll = -1;
constexpr int64_t kPage = 50;
const char* const kWord = "luz";
const std::string kWordQuery = "\"luz\"*";

struct Case {
  const char* name;
  const char* cmd;
  json args;
  std::string sql;
  std::vector<db::Value> sql_args;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"list_canciones/all", "list_canciones", json{{"filter", nullptr}}, kSqlSongList, {kAll}},
      {"list_canciones/page", "list_canciones", json{{"filter", {{"limit", kPage}}}}, kSqlSongList, {kPage}},
      {"list_canciones/search", "list_canciones", json{{"filter", {{"texto_busqueda", kWord}}}}, kSqlSongSearch,
       {kWordQuery, kAll}},
      {"list_canciones/search_page", "list_canciones", json{{"filter", {{"texto_busqueda", kWord}, {"limit", kPage}}}},
       kSqlSongSearch, {kWordQuery, kPage}},
      {"list_danzas/search", "list_danzas", json{{"filter", {{"texto_busqueda", kWord}}}}, kSqlDanceSearch,
       {kWordQuery}},
      {"list_artistas/all", "list_artistas", json::object(), kSqlArtists, {}},
      {"get_cancion_detail", "get_cancion_detail", json{{"id", "c-1234"}}, kSqlSongDetail, {"c-1234"}},
      {"get_danza", "get_danza", json{{"id", "d-123"}}, kSqlDance, {"d-123"}},
      // The host's own round trip, against an empty statement: what every command pays.
      {"host_round_trip", "get_current_environment", json::object(), "SELECT 1", {}},
  };
  return all;
}

// Each iteration runs the command through the host and then its hand-written statement; the
// iteration time is the command's, and the counters give the statement's time and the ratio
// (and, for song searches, the bare full-text query's).
//
// Both run once first, untimed. The statement's connection is warm from writing the catalogue
// while the host is a fresh process, whose first large list takes every page it fills from
// the system (about 10 microseconds a page on a virtual machine); timing that first call
// against a warm floor compares a cold process with a warm one. The host's cold call is kept
// as the "cold_ms" counter.
void BM_Catalog(benchmark::State& state, const Case& c) {
  Bench& b = bench();
  using clock = std::chrono::steady_clock;
  double host_s = 0, sql_s = 0, fts_s = 0;
  size_t bytes = 0;
  const bool song_search = c.sql == kSqlSongSearch;
  const auto cold_start = clock::now();
  (void)b.host->call(c.cmd, c.args);
  const double cold_s = std::chrono::duration<double>(clock::now() - cold_start).count();
  benchmark::DoNotOptimize(b.floor(c.sql, c.sql_args));
  for (auto _ : state) {
    const auto t0 = clock::now();
    const std::string reply = b.host->call(c.cmd, c.args);
    const auto t1 = clock::now();
    benchmark::DoNotOptimize(b.floor(c.sql, c.sql_args));
    const auto t2 = clock::now();
    if (song_search) benchmark::DoNotOptimize(b.floor(kSqlFtsSongs, {kWordQuery}));
    const auto t3 = clock::now();
    if (reply.find("\"ok\":") == std::string::npos) state.SkipWithError(reply.substr(0, 200).c_str());
    const double host = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(host);
    host_s += host;
    sql_s += std::chrono::duration<double>(t2 - t1).count();
    fts_s += std::chrono::duration<double>(t3 - t2).count();
    bytes = reply.size();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["sql_ms"] = sql_s / n * 1e3;
  state.counters["ratio"] = host_s / sql_s;
  if (song_search) {
    state.counters["fts_ms"] = fts_s / n * 1e3;
    state.counters["ratio_fts"] = host_s / fts_s;
  }
  state.counters["reply_kb"] = static_cast<double>(bytes) / 1024.0;
  state.counters["cold_ms"] = cold_s * 1e3;
}

const bool registered = [] {
  for (const auto& c : cases())
    benchmark::RegisterBenchmark((std::string("Catalog/") + c.name).c_str(), BM_Catalog, c)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
  return true;
}();

}  // namespace
