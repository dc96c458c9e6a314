// The streaming commands against their floors. A preview of a 2,000-track playlist in a
// 50,000-track library file over the large catalogue, the file read afresh each time, against
// one bare pugixml load of the file plus the same statements run bare. A 200-track Music app
// import against 200 bare pool adds of like files. 1,000 reads of the Spotify player's state
// against 1,000 bare GetAll calls. Their goals are in goals.tsv.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include <gio/gio.h>
#include <pugixml.hpp>

#include "bench_store.hpp"
#include "build_config.hpp"
#include "catalog_data.hpp"
#include "db/queries/configuracion_local.hpp"
#include "paired.hpp"
#include "platform/keychain.hpp"
#include "platform/mpris.hpp"
#include "platform/music_app_library.hpp"
#include "song_pool/placement.hpp"
#include "song_pool/pool_add.hpp"
#include "security/keychain.hpp"
#include "streaming/music_app_import.hpp"
#include "streaming/music_app_preview.hpp"
#include "support/audio_files.hpp"
#include "support/fake_mpris.hpp"
#include "support/fake_server.hpp"
#include "support/music_library_builder.hpp"
#include "support/recording_app.hpp"
#include "support/test_tokens.hpp"

namespace {

using namespace marvolt;
namespace fs = std::filesystem;

// The import benchmark's seed SQL spells this id out again as 'bench-user', so the two must change
// together.
constexpr const char* kStreamingUser = "bench-user";
constexpr const char* kPlaylist = "BEBEBEBEBEBEBEBE";
constexpr int kLibraryTracks = 50000;
constexpr int kPlaylistTracks = 2000;

// Sixteen upper-case hex digits, zero-padded, one value for each i: pid(1) is "0000000001000001".
// The same width as kPlaylist, and far below it, so no track shares the playlist's id.
std::string pid(int i) { return fmt::format("{:016X}", 0x1000000 + i); }

// ---- preview -------------------------------------------------------------------------------------

struct PreviewBench {
  bench::BenchStore store{""};
  // Declared after store because its initializer reads store.dir, and members are initialized in
  // declaration order.
  fs::path file = store.dir / "Library.xml";

  PreviewBench() {
    auto c = store.pool->get().value();
    bench::generate_catalog(*c).value();
    testing::MusicLibraryBuilder b;
    std::vector<int64_t> items;
    for (int i = 1; i <= kLibraryTracks; ++i) {
      // Every tenth track names a catalogue song ("c-i" has 120 + i % 300 seconds).
      const int song = 1 + i % bench::kCatalogSongs;
      // Lengths run from 120 to 419 whole seconds: a song number of 2 gives (120 + 2) * 1000 =
      // 122000 ms.
      b.track({.id = i, .persistent_id = pid(i), .name = "Tema " + std::to_string(i),
               .artist = "Artista " + std::to_string(i % 997), .album = "Disco",
               .total_time_ms = (120 + song % 300) * 1000, .size = 4000000,
               .path = "/home/u/Music/Media/Artista/Disco/" + std::to_string(i) + " Tema.m4a",
               .matched = i % 4 == 0});
      // Takes tracks 25, 50, 75 and so on. 50,000 / 25 is exactly 2,000, so the last track fills
      // the playlist; a smaller library or a wider step would leave it short and fail the size
      // check in the preview run.
      if (i % 25 == 0 && items.size() < kPlaylistTracks) items.push_back(i);
    }
    b.playlist({.persistent_id = kPlaylist, .name = "Grande", .items = items});
    b.write(file);
  }
  // Steps on from the file's own time rather than from the clock, so each call changes it by a
  // whole second, even when runs follow quickly or the file system keeps coarse times.
  void touch() { fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(1)); }
};

void BM_PreviewLargePlaylist(benchmark::State& state) {
  PreviewBench b;
  platform::MusicAppLibraryFile source(b.file);
  // The statements the preview runs, with their values worked out beforehand.
  struct Lookup {
    double duration;
    std::vector<std::string> keys;
    std::string title_key;
  };
  std::vector<Lookup> lookups;
  {
    // Loaded once, outside the measured runs. Each Lookup owns its strings, so the list stays
    // valid after the library goes at the end of this block. The artist is dereferenced unchecked,
    // which holds because the constructor gives every track one.
    const auto lib = platform::load_music_app_library(b.file).value();
    const auto tracks = platform::music_app_playlist_tracks(*lib, kPlaylist).value();
    for (const auto& t : tracks)
      lookups.push_back({t.duration_sec, streaming::preview_artist_keys(*t.artist), t.title});
  }
  bench::paired(
      state,
      [&] {
        b.touch();
        auto r = streaming::preview_music_app_playlist(source, *b.store.pool, kStreamingUser, kPlaylist, std::string("set-own"), true);
        // The order matters: the track count is read only once the result is known to hold a
        // value.
        if (bench::failed(state, r) || bench::failed_check(state, r->tracks.size() == kPlaylistTracks, "not every track"))
          return;
        benchmark::DoNotOptimize(r);
      },
      [&] {
        // A new document for each run, so parsing the whole file and freeing its tree both count
        // towards the floor.
        pugi::xml_document doc;
        if (!doc.load_file(b.file.c_str())) std::abort();
        auto c = b.store.pool->get().value();
        std::vector<std::string> matched;
        for (const auto& l : lookups)
          for (const auto& key : l.keys) {
            // One query for each artist key of each track, with two seconds' leeway either way: a
            // 122-second track asks for songs of 120 to 124 seconds. Column 1 is the title, as
            // columns count from zero.
            auto rows = db::query(
                *c,
                "SELECT c.id, c.titulo FROM cancion c JOIN cancion_artista ca ON ca.cancion_id = c.id "
                "JOIN artista a ON a.id = ca.artista_id WHERE c.eliminado = 0 AND c.duracion_segundos BETWEEN ?1 AND ?2 "
                "AND a.nombre_normalizado = ?3",
                [](const db::Row& r) { return r.get<std::string>(1); }, l.duration - 2.0, l.duration + 2.0, key);
            benchmark::DoNotOptimize(rows);
          }
        // Run once for the whole playlist, not once per track.
        benchmark::DoNotOptimize(db::query_scalar<int64_t>(
            *c, "SELECT COUNT(*) FROM elenco_cancion WHERE elenco_id = ? AND cancion_id IN (?)", "set-own", "c-1"));
      });
}
BENCHMARK(BM_PreviewLargePlaylist)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// ---- import --------------------------------------------------------------------------------------

constexpr size_t kImportTracks = 200;

std::vector<std::string> make_files(const fs::path& dir, size_t n, uint32_t seed) {
  std::vector<std::string> out;
  fs::create_directories(dir);
  for (size_t i = 0; i < n; ++i) {
    const fs::path p = dir / ("song-" + std::to_string(i) + ".wav");
    // Each file gets a seed of its own. The import's set uses 1 to 200 and the bare set 5001 to
    // 5200, so the ranges stay apart as long as a set has no more than 5,000 files.
    testing::write_wav(p, testing::tones(6, 22050, 1, seed + static_cast<uint32_t>(i)), 22050, 1);
    out.push_back(p.string());
  }
  return out;
}

void BM_ImportPlaylist(benchmark::State& state) {
  testing::TokenKeys keys;
  auto keychain = std::make_shared<platform::MemoryKeychainStore>();
  platform::set_keychain_store(keychain);
  (void)keychain->set(build::APP_IDENTIFIER, security::SESSION_ACCESS,
                      testing::TokenKeys::rs256(testing::TokenKeys::claims(kStreamingUser, testing::unix_now_seconds() + 86400)));
  // The user row carries the id that both sides pass in. OR IGNORE lets the unknown artist's row
  // stand if the store already has it.
  bench::BenchStore store{
      "INSERT INTO usuario (id, email, nombre, created_at, updated_at) VALUES ('bench-user', 'b@example.com', 'B', "
      "'2024', '2024'); INSERT OR IGNORE INTO artista (id, nombre, nombre_normalizado, fuente, es_desconocido, "
      "created_at, updated_at) VALUES ('00000000-0000-0000-0000-000000000001', 'Artista desconocido', "
      "'artista desconocido', 'desconocido', 1, '2024', '2024')"};
  {
    // The block gives the connection back to the pool before the runs start.
    auto c = store.pool->get().value();
    fs::create_directories(store.dir / "Music");
    (void)db::set_config_value(*c, song_pool::MUSIC_FOLDER_KEY, (store.dir / "Music").string(), "2024");
  }
  // The hooks need a live server to point the clients at; it is stopped only afterwards, so
  // requests find nobody answering. Being declared later, the hooks are also destroyed before the
  // server they were given.
  std::optional<testing::FakeServer> gone(std::in_place);
  testing::ScopedClientHooks hooks(*gone);
  gone->stop();
  auto app = std::make_shared<testing::RecordingApp>();
  const song_pool::PoolServices services{store.pool, nullptr, app, nullptr};

  // Two like sets of files: one for the import, one for the bare adds.
  const auto imported = make_files(store.dir / "a", kImportTracks, 1);
  const auto bare = make_files(store.dir / "b", kImportTracks, 5001);
  testing::MusicLibraryBuilder lib;
  std::vector<int64_t> items;
  for (size_t i = 0; i < kImportTracks; ++i) {
    lib.track({.id = static_cast<int64_t>(i + 1), .persistent_id = pid(static_cast<int>(i)),
               .name = "Tema " + std::to_string(i),
               .artist = "Ana", .total_time_ms = 6000, .path = imported[i]});
    items.push_back(static_cast<int64_t>(i + 1));
  }
  lib.playlist({.persistent_id = kPlaylist, .name = "Clase", .items = items});
  lib.write(store.dir / "Library.xml");
  platform::MusicAppLibraryFile source(store.dir / "Library.xml");

  bench::paired(
      state,
      [&] {
        auto r = streaming::import_music_app_playlist_as_sesion({source, services, kStreamingUser, nullptr}, kPlaylist, "Clase",
                                                                std::nullopt, false);
        // Anything but 200 new songs voids the measurement, with the first 400 characters of the
        // result as the message. This does not leave the run, so the recordings are still cleared
        // below.
        if (!r) state.SkipWithError(r.error().display().c_str());
        else if (r->created_new != kImportTracks) state.SkipWithError(codec::write(*r).dump().substr(0, 400).c_str());
        // Both sides share this app and clear it at the end of their run, so neither starts with
        // the other's recordings.
        app->clear();
      },
      [&] {
        for (const auto& f : bare) {
          song_pool::PoolAddInput in;
          in.usuario_id = kStreamingUser;
          in.source = song_pool::CancionPoolSource::MusicAppLocalLibraryImport;
          in.file_path = f;
          if (!song_pool::add_cancion_to_pool_core(services, in)) std::abort();
        }
        app->clear();
      });
  // The store set above is process-wide, so it is taken out again before another benchmark runs.
  platform::set_keychain_store(nullptr);
}
// One iteration: the database and files are made once and not reset between runs, while the check
// expects every track to be new.
BENCHMARK(BM_ImportPlaylist)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// ---- player state --------------------------------------------------------------------------------

void BM_SpotifyGetState(benchmark::State& state) {
  // Declared first so that it is destroyed last, after the player and the connection that use it.
  testing::PrivateSessionBus bus;
  testing::FakeMprisPlayer player(bus.address(), {.position_us = 1000000, .length_us = 200000000});
  platform::SpotifyMpris remote;
  // A message bus expects a Hello before other calls, and the second flag makes GIO send it. The
  // first makes this end the client in the authentication.
  GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
      bus.address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (!conn) std::abort();
  bench::paired(
      state,
      [&] {
        for (int i = 0; i < 1000; ++i)
          if (bench::failed(state, remote.get_state())) return;
      },
      [&] {
        for (int i = 0; i < 1000; ++i) {
          // Without auto-start, a missing player is an error rather than a service launch. Each
          // call may take up to 10 seconds, and a reply of another type comes back as null.
          GVariant* v = g_dbus_connection_call_sync(conn, platform::SPOTIFY_MPRIS_NAME, "/org/mpris/MediaPlayer2",
                                                    "org.freedesktop.DBus.Properties", "GetAll",
                                                    g_variant_new("(s)", "org.mpris.MediaPlayer2.Player"),
                                                    G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000,
                                                    nullptr, nullptr);
          if (!v) std::abort();
          // The caller owns each reply; without this, every run would leak 1,000 of them.
          g_variant_unref(v);
        }
      });
  g_object_unref(conn);
}
// An iteration covers 1,000 reads, so the milliseconds shown read as microseconds per call: 150 ms
// means 150 µs each.
BENCHMARK(BM_SpotifyGetState)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
