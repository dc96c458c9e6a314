// The Music app library import over a large library file: 50,000 tracks and 2,000 playlists in
// folders four deep (200,000 playlist items). The tree and the plan are timed against pugixml's
// bare load of the same file, the statistics against that load plus the same link queries and
// file checks, and a repeat import (500 sessions of 20 tracks, all from the link cache) against
// the bare inserts of its rows, one transaction per session.
//
//   build/default/bench/marvolt_bench --benchmark_filter=MusicLibrary
#include <benchmark/benchmark.h>

#include <pugixml.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "bench_store.hpp"
#include "paired.hpp"
#include "commands/music_library.hpp"
#include "core/digest.hpp"
#include "core/time.hpp"
#include "music_library/job.hpp"
#include "music_library/library_file_source.hpp"
#include "streaming/music_app_source.hpp"
#include "support/music_library_builder.hpp"

namespace {

using namespace marvolt;
using namespace marvolt::music_library;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The same id is spelled out in kUserSql and again in the rows of repeat_fill_sql, so a change
// here has to be made in both, or the link queries and the import run for a user who has no rows.
constexpr const char* kMusicLibraryUser = "bench-user";
constexpr const char* kUserSql = R"sql(
INSERT INTO usuario (id, email, nombre, created_at, updated_at)
  VALUES ('bench-user', 'bench@example.org', 'Bench', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z');
)sql";

// Sixteen upper-case hex digits padded with zeros: pid(0x1000000 + 1) gives "0000000001000001".
// repeat_fill_sql builds the same text with printf('%016X'), and the link cache is matched on that
// text, so the two formats must stay alike.
std::string pid(uint64_t n) { return fmt::format("{:016X}", n); }

// An app handle for the import job that drops the events it is given, so that delivering them adds
// nothing to the timed work.
class QuietApp final : public shell::AppHandle {
 public:
  void emit(std::string_view, const json&) override {}
};

// 50,000 tracks; 10 top folders, each 2 deep levels of 5 folders, 2,000 playlists of 100 items
// at the fourth level. Locations point into the store's folder (no file exists: the checks run).
fs::path write_large_library(const fs::path& dir) {
  testing::MusicLibraryBuilder b;
  // Persistent ids come from three separate ranges: tracks from 0x1000001, folders from 0x2000000
  // and playlists from 0x3000000. With 50,000 tracks, 260 folders and 2,000 playlists no range
  // reaches the next, so no id is used twice.
  for (int64_t t = 1; t <= 50'000; ++t)
    b.track({.id = t, .persistent_id = pid(0x1000000 + t), .name = fmt::format("Track {}", t),
             .artist = fmt::format("Artist {}", t % 997), .total_time_ms = 180'000 + t % 60'000, .size = 4'000'000,
             .path = (dir / fmt::format("media/{}.m4a", t)).string()});
  uint64_t next = 0x2000000;
  // Counts playlists across all the folders and does not restart in the inner loop, since both the
  // persistent id and the choice of tracks are derived from it.
  int playlist = 0;
  for (int a = 0; a < 10; ++a) {
    const std::string fa = pid(next++);
    b.playlist({.persistent_id = fa, .name = fmt::format("Año {}", a), .folder = true});
    for (int c = 0; c < 5; ++c) {
      const std::string fc = pid(next++);
      b.playlist({.persistent_id = fc, .name = fmt::format("Curso {}", c), .folder = true, .parent = fa});
      for (int d = 0; d < 4; ++d) {
        const std::string fd = pid(next++);
        b.playlist({.persistent_id = fd, .name = fmt::format("Mes {}", d), .folder = true, .parent = fc});
        for (int p = 0; p < 10; ++p, ++playlist) {
          std::vector<int64_t> items;
          // Playlist 0 takes tracks 1, 8, 15 and so on to 694, and playlist 1 starts at 101. As 7
          // and 100 share no factor, a playlist holds no track twice, 500 playlists in a row cover
          // each of the 50,000 tracks once, and the 2,000 playlists use each track four times. The
          // statistics floor relies on this when it loops over 50,000 distinct tracks.
          for (int i = 0; i < 100; ++i) items.push_back(1 + (playlist * 100 + i * 7) % 50'000);
          b.playlist({.persistent_id = pid(0x3000000 + playlist), .name = fmt::format("Clase {}", p),
                      .items = std::move(items), .parent = fd});
        }
      }
    }
  }
  const fs::path file = dir / "Library.xml";
  b.write(file);
  return file;
}

// One store, its library file and a reader for it, shared by the large-file benchmarks. The member
// order matters: the file is written into the store's folder and the source takes the store's
// pool, so the store has to be built first. The constructor body then points the Music app path at
// the finished file, before a benchmark reads through the source.
struct LargeLibrary {
  bench::BenchStore store{kUserSql};
  fs::path file = write_large_library(store.dir);
  std::shared_ptr<MusicLibrarySource> source = library_file_source(store.pool);
  LargeLibrary() { streaming::override_music_app_library_path(file); }

  MusicLibrarySelection everything(const std::vector<MusicLibraryRow>& rows) const {
    MusicLibrarySelection s;
    // Folders that have a parent match neither branch, because their root folder already stands
    // for them. Playlists are taken at whatever depth they lie. For the large library that makes
    // 10 root folders and 2,000 playlists.
    for (const auto& r : rows)
      if (r.kind == MusicLibraryKind::Folder && !r.parent_persistent_id) s.root_folder_ids.push_back(r.persistent_id);
      else if (r.kind != MusicLibraryKind::Folder) s.playlist_ids.push_back(r.persistent_id);
    return s;
  }
  // The listing, the tree and the plan with its JSON answer, as the two commands make them.
  size_t tree_and_plan() {
    // The value() calls throw on an error, so a failed read or plan ends the run instead of being
    // timed as a quick success.
    auto rows = source->read_library_rows().value();
    const auto tree = build_library_tree(rows);
    const std::string tree_json = codec::to_text(tree, json::error_handler_t::replace);
    // Only the root folders get a decision, each one set to flatten; the playlist ids that
    // everything() also collects are not used here.
    const MusicImportDecisions accept_all = [&] {
      MusicImportDecisions d;
      const MusicLibrarySelection all = everything(rows);
      for (const auto& id : all.root_folder_ids) d.flatten.push_back({id, true});
      return d;
    }();
    auto plan = load_import_plan(*store.pool, kMusicLibraryUser, tree, everything(rows), accept_all).value();
    // Both JSON texts count towards the result, which the caller hands to DoNotOptimize, so that
    // neither piece of writing can be dropped as unused.
    return tree_json.size() + codec::to_text(plan, json::error_handler_t::replace).size();
  }
  // Adds a second to the file's own time and does not take the current time, so that each call
  // gives a new value even when two calls fall within the same clock tick. The content stays as it
  // was.
  void touch() { fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(1)); }
  // The document is built and freed inside the call, so the floor pays for both. Returning a value
  // read from the tree gives the caller something to keep the parse alive with.
  static size_t bare_load(const fs::path& file) {
    pugi::xml_document doc;
    doc.load_file(file.c_str());
    return static_cast<size_t>(doc.first_child().type());
  }
};

LargeLibrary& large() {
  // Built at the first call, which the benchmarks make before their timing loop, and then kept:
  // the file, its changed times and the reader's cache carry over from one benchmark to the next.
  static LargeLibrary library;
  return library;
}

// Takes the summed seconds of all iterations. With 3 s for the command and 2 s for the floor over
// 2 iterations, floor_ms is 1000 and ratio is 1.5. It has to run after the loop, when the
// iteration count is complete.
void report(benchmark::State& state, double command_s, double floor_s) {
  state.counters["floor_ms"] = floor_s * 1000 / static_cast<double>(state.iterations());
  state.counters["ratio"] = command_s / floor_s;
}

// Tree then plan of a file that changed (so it is parsed again) against the bare parse.
void BM_MusicLibraryTreeThenPlan(benchmark::State& state) {
  auto& lib = large();
  bench::paired_with_setup(
      state, [&] { lib.touch(); }, [&] { benchmark::DoNotOptimize(lib.tree_and_plan()); },
      [&] { benchmark::DoNotOptimize(LargeLibrary::bare_load(lib.file)); });
}
// Manual time means that the figure shown is the one paired_with_setup passes to SetIterationTime,
// which is the command alone; the touch and the bare load are left out of it.
BENCHMARK(BM_MusicLibraryTreeThenPlan)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The same with the file unchanged: the records come from the reader's cache.
void BM_MusicLibraryPlanAgain(benchmark::State& state) {
  auto& lib = large();
  // An untimed first pass fills the reader's cache for the file as it stands. Without it the first
  // of the five iterations could include a parse, for instance after another benchmark has touched
  // the file.
  lib.tree_and_plan();
  bench::paired(
      state, [&] { benchmark::DoNotOptimize(lib.tree_and_plan()); },
      [&] { benchmark::DoNotOptimize(LargeLibrary::bare_load(lib.file)); });
}
BENCHMARK(BM_MusicLibraryPlanAgain)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Statistics over every playlist of a changed file, against the bare parse plus one link query
// and one file check per distinct track.
void BM_MusicLibraryTrackStats(benchmark::State& state) {
  auto& lib = large();
  // The playlist ids are gathered once, outside the timing. They stay valid after each touch,
  // which changes the file's time and not its content.
  const auto rows = lib.source->read_library_rows().value();
  const auto ids = lib.everything(rows).playlist_ids;
  bench::paired_with_setup(
      state, [&] { lib.touch(); },
      [&] {
        const auto tracks = lib.source->read_playlist_tracks(ids).value();
        auto conn = lib.store.pool->get().value();
        benchmark::DoNotOptimize(commands::count_track_stats(*conn, kMusicLibraryUser, tracks).value().distinct_tracks);
      },
      [&] {
        benchmark::DoNotOptimize(LargeLibrary::bare_load(lib.file));
        auto conn = lib.store.pool->get().value();
        auto st = conn->prepare("SELECT 1 FROM music_app_pista_cancion p JOIN usuario_cancion uc ON uc.cancion_id = "
                                "p.cancion_id AND uc.usuario_id = p.usuario_id AND uc.eliminado = 0 WHERE "
                                "p.usuario_id = ?1 AND p.persistent_id = ?2")
                      .value();
        size_t found = 0;
        // One turn for each distinct track. kUserSql adds no links and no media file exists, so
        // the queries and the file checks measured here are misses.
        for (int64_t t = 1; t <= 50'000; ++t) {
          (void)st.bind_all(kMusicLibraryUser, pid(0x1000000 + t));
          found += st.step().value() ? 1 : 0;
          // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
          // next turn's bind depends on this.
          st.reset();
          std::error_code ec;
          found += fs::exists(lib.store.dir / fmt::format("media/{}.m4a", t), ec) ? 1 : 0;
        }
        benchmark::DoNotOptimize(found);
      });
}
BENCHMARK(BM_MusicLibraryTrackStats)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// 500 top-level playlists of 20 tracks whose links are all cached.
constexpr int kSessions = 500, kPerSession = 20;

// Fills in 500 * 20 = 10,000 songs, c-1 to c-10000, with one link each. 16777216 is 0x1000000, so
// the song with rowid 1 is linked to pid(0x1000000 + 1), the first track of the repeat library.
// This depends on the rowids of cancion starting at 1 and following the insert order.
std::string repeat_fill_sql() {
  return std::string(kUserSql) + fmt::format(R"sql(
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0})
INSERT INTO cancion (id, titulo, created_at, updated_at) SELECT 'c-' || i, 'Canción ' || i, 'x', 'x' FROM n;
INSERT INTO usuario_cancion (usuario_id, cancion_id, added_at, source, created_at, updated_at)
  SELECT 'bench-user', id, 'x', 'local_file', 'x', 'x' FROM cancion;
INSERT INTO music_app_pista_cancion (usuario_id, persistent_id, cancion_id, updated_at)
  SELECT 'bench-user', printf('%016X', 16777216 + rowid), id, 'x' FROM cancion;
COMMIT;
)sql",
                                                 kSessions * kPerSession);
}

void BM_MusicLibraryRepeatImport(benchmark::State& state) {
  bench::BenchStore store(repeat_fill_sql());
  ::setenv("XDG_CACHE_HOME", (store.dir / "cache").c_str(), 1);
  testing::MusicLibraryBuilder b;
  for (int64_t t = 1; t <= kSessions * kPerSession; ++t)
    b.track({.id = t, .persistent_id = pid(0x1000000 + t), .name = fmt::format("T{}", t), .total_time_ms = 1000});
  MusicLibrarySelection selection;
  for (int s = 0; s < kSessions; ++s) {
    std::vector<int64_t> items;
    // Playlist 0 holds tracks 1 to 20 and playlist 499 holds 9981 to 10000, so each track is used
    // once and each has a cached link.
    for (int i = 1; i <= kPerSession; ++i) items.push_back(s * kPerSession + i);
    b.playlist({.persistent_id = pid(0x3000000 + s), .name = fmt::format("Sesión {}", s), .items = std::move(items)});
    selection.playlist_ids.push_back(pid(0x3000000 + s));
  }
  const fs::path file = store.dir / "Repeat.xml";
  b.write(file);
  streaming::override_music_app_library_path(file);

  auto app = std::make_shared<QuietApp>();
  auto library_state = std::make_shared<MusicLibraryState>(library_file_source(store.pool));
  // Reading the rows here puts the listing's parse before the timed part, and the state already
  // holds the rows when the first job is admitted.
  library_state->replace_rows(library_state->library_source().value()->read_library_rows().value());
  // Items and authors go before the sessions they refer to. Songs and links are kept, so the job
  // finds its links again in each iteration. It runs before the command and again before the
  // floor, so that both insert into emptied tables.
  const auto clear = [&] {
    auto c = store.pool->get().value();
    (void)c->exec("DELETE FROM item_sesion; DELETE FROM sesion_autor; DELETE FROM sesion; DELETE FROM cola_sincronizacion;");
  };
  double command_s = 0, floor_s = 0;
  for (auto _ : state) {
    clear();
    const auto t0 = Clock::now();
    ImportJobContext ctx;
    ctx.job_id = new_uuid_v4();
    ctx.usuario_id = kMusicLibraryUser;
    ctx.selection = selection;
    // Admission belongs to the timed work. It is asked for again in each iteration under a new job
    // id, and value() throws if the state refuses the job.
    ctx.cancel = library_state->admit_job(ctx.job_id).value();
    ctx.source = library_state->library_source().value();
    ctx.app = app;
    ctx.state = library_state;
    ctx.pool = store.pool;
    run_import_job(std::move(ctx));
    const auto t1 = Clock::now();
    // The job runs on this thread, so its result can be read as soon as the call returns. A
    // shortfall marks the benchmark as failed, but the floor of this iteration still runs and the
    // loop ends at its next turn.
    if (library_state->status().result->sessions_created != kSessions) state.SkipWithError("import incomplete");
    clear();
    const auto t2 = Clock::now();
    {
      auto c = store.pool->get().value();
      // Each transaction writes 42 rows: a session, its author, 20 items and a queue entry for
      // each item. That makes 21,000 rows in 500 commits.
      for (int s = 0; s < kSessions; ++s) {
        (void)c->exec("BEGIN IMMEDIATE");
        const std::string sid = new_uuid_v4();
        (void)db::execute(*c, "INSERT INTO sesion (id, titulo, created_at, updated_at) VALUES (?1, ?2, ?3, ?3)", sid,
                          fmt::format("Sesión {}", s), utc_now_iso());
        (void)db::execute(*c, "INSERT INTO sesion_autor (sesion_id, usuario_id, rol, fecha_incorporacion) VALUES "
                              "(?1, ?2, 'propietario', ?3)", sid, kMusicLibraryUser, utc_now_iso());
        // Positions count from 0 and song ids from 1: session 2 at position 0 gets c-41, the song
        // linked to the track that the import finds in the same place.
        for (int i = 0; i < kPerSession; ++i) {
          const std::string iid = new_uuid_v4();
          (void)db::execute(*c, "INSERT INTO item_sesion (id, sesion_id, posicion, cancion_id, es_sin_musica, "
                                "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, 0, ?5, ?5)",
                            iid, sid, i, fmt::format("c-{}", s * kPerSession + i + 1), utc_now_iso());
          (void)db::execute(*c, "INSERT INTO cola_sincronizacion (id, entidad_tipo, entidad_id, operacion, datos, "
                                "created_at, estado) VALUES (?1, 'item_sesion', ?2, 'crear', '{}', ?3, 'pendiente')",
                            new_uuid_v4(), iid, utc_now_iso());
        }
        (void)c->exec("COMMIT");
      }
    }
    const auto t3 = Clock::now();
    // The second clear lies between t1 and t2, so it is charged to neither side.
    command_s += std::chrono::duration<double>(t1 - t0).count();
    floor_s += std::chrono::duration<double>(t3 - t2).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  report(state, command_s, floor_s);
}
BENCHMARK(BM_MusicLibraryRepeatImport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
