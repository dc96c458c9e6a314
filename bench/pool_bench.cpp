// The cost of pool adds against their floors. Streaming adds (2,000, against a loopback fake
// server naming a new song each time) against one POST to the same route on a product-server
// client plus the bare INSERTs of an add's rows. File adds (200 distinct files, the server
// unreachable so each ends in a provisional song) against generate_fingerprint plus the same
// durable copy of the same files in bare system calls (under a temporary name, synced, named
// where the name is free, the folder synced) plus the bare INSERTs of an add's rows in one
// committed transaction (the add must store its file and its rows durably, and those syncs
// weigh much of the rest). Their goals are in goals.tsv.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>

#include "audio/fingerprint.hpp"
#include "bench_store.hpp"
#include "build_config.hpp"
#include "core/digest.hpp"
#include "db/queries/configuracion_local.hpp"
#include "http/client.hpp"
#include "platform/keychain.hpp"
#include "song_pool/placement.hpp"
#include "song_pool/pool_add.hpp"
#include "security/keychain.hpp"
#include "support/audio_files.hpp"
#include "support/fake_server.hpp"
#include "support/recording_app.hpp"
#include "support/test_tokens.hpp"

namespace {

using namespace marvolt;
namespace fs = std::filesystem;

// The fixture's fake server answers this path and the streaming floor posts to it, so both take it
// from here.
constexpr const char* kResolve = "/api/canciones/resolve";
constexpr const char* kPoolUser = "bench-user";

// The surroundings of a pool add: a store with one user, a keychain holding that user's token, a
// fake server and an app that records events. Each benchmark builds its own, so songs added by one
// are not found by another. The music path is derived from the store's folder, so store must stay
// declared before it. The server's route keeps a pointer to this object, which therefore must not
// move.
struct PoolBench {
  testing::TokenKeys keys;
  std::shared_ptr<platform::MemoryKeychainStore> keychain = std::make_shared<platform::MemoryKeychainStore>();
  // Besides the user, the store needs the unknown artist: the floors link their songs to that id.
  // OR IGNORE lets the insert pass if the store already has the row.
  bench::BenchStore store{"INSERT INTO usuario (id, email, nombre, created_at, updated_at) VALUES ('bench-user', "
                          "'b@example.com', 'B', '2024', '2024'); "
                          "INSERT OR IGNORE INTO artista (id, nombre, nombre_normalizado, fuente, es_desconocido, created_at, "
                          "updated_at) VALUES ('00000000-0000-0000-0000-000000000001', 'Artista desconocido', "
                          "'artista desconocido', 'desconocido', 1, '2024', '2024')"};
  testing::FakeServer server{testing::FakeServer::Options{.keep_alive = true}};
  std::atomic<uint64_t> next{0};
  std::shared_ptr<testing::RecordingApp> app = std::make_shared<testing::RecordingApp>();
  fs::path music = store.dir / "Music";

  PoolBench() {
    // The memory keychain is installed before the token is put in it. The token expires 86,400
    // seconds ahead, one day, so it does not run out during a benchmark.
    platform::set_keychain_store(keychain);
    (void)keychain->set(build::APP_IDENTIFIER, security::SESSION_ACCESS,
                        testing::TokenKeys::rs256(testing::TokenKeys::claims(kPoolUser, testing::unix_now_seconds() + 86400)));
    // Replies carry srv-0, srv-1 and so on. The streaming floor uses the id as the key of its new
    // song row, so a repeated id would make its insert collide.
    server.route("POST", kResolve, [this](const testing::LoggedRequest&) {
      return testing::Reply::json(200, R"({"cancionId":"srv-)" + std::to_string(next++) + R"(","wasCreated":true})");
    });
    // The folder is created before its path is stored as the music folder setting, so the setting
    // names a folder that exists.
    fs::create_directories(music);
    auto c = store.pool->get().value();
    (void)db::set_config_value(*c, song_pool::MUSIC_FOLDER_KEY, music.string(), "2024-01-01T00:00:00.000Z");
  }
  ~PoolBench() { platform::set_keychain_store(nullptr); }
  song_pool::PoolServices services() { return {store.pool, nullptr, app, nullptr}; }
};

void BM_StreamingAdds(benchmark::State& state) {
  PoolBench b;
  // Declared after the fixture, so it is destroyed first, while the server it refers to is still
  // there.
  testing::ScopedClientHooks hooks(b.server);
  uint64_t i = 0;
  for (auto _ : state) {
    song_pool::PoolAddInput in;
    in.usuario_id = kPoolUser;
    in.source = song_pool::CancionPoolSource::SpotifySearch;
    // A new URI in each iteration, spotify:track:0 to spotify:track:1999, so that an add does not
    // meet a song stored by an earlier one.
    in.streaming = song_pool::StreamingInput{.spotify_uri = "spotify:track:" + std::to_string(i++), .title = "Tema",
                                        .artist = "Ana", .duration_sec = 200.0};
    auto r = song_pool::add_cancion_to_pool_core(b.services(), in);
    if (!r) state.SkipWithError(r.error().display().c_str());
    // Drops the recorded events so that they do not pile up over 2,000 adds. This is inside the
    // timed loop and counts towards the add.
    b.app->clear();
  }
}
// The iteration count is fixed and is the same as the floor's, so both stores grow by the same
// number of songs and the two means can be compared.
BENCHMARK(BM_StreamingAdds)->Unit(benchmark::kMillisecond)->Iterations(2000);

void BM_StreamingAddFloor(benchmark::State& state) {
  PoolBench b;
  testing::ScopedClientHooks hooks(b.server);
  uint64_t i = 0;
  for (auto _ : state) {
    const std::string body = json{{"source", "spotify_search"}, {"clientProvisionalId", new_uuid_v4()},
                                  {"spotifyUri", "spotify:track:" + std::to_string(i++)}}
                                 .dump();
    auto reply = http::post_json<json>(kResolve, "bench-token", body);
    if (!reply) state.SkipWithError(reply.error().display().c_str());
    const std::string id = (*reply)["cancionId"].get<std::string>();
    auto c = b.store.pool->get().value();
    // The insert waits for the reply, because the song's id comes from the server. The three rows
    // share one transaction, so an iteration pays for one commit.
    auto done = db::in_transaction(*c, [&]() -> Result<void> {
      MV_TRY(db::execute(*c, "INSERT INTO cancion (id, titulo, uri_spotify, created_at, updated_at) VALUES (?1, 'Tema', ?2, ?3, ?3)",
                         id, "spotify:track:" + std::to_string(i), "2024"));
      MV_TRY(db::execute(*c, "INSERT INTO cancion_artista (cancion_id, artista_id, rol, orden) VALUES (?1, ?2, 'principal', 0)",
                         id, "00000000-0000-0000-0000-000000000001"));
      MV_TRY(db::execute(*c, "INSERT INTO usuario_cancion (usuario_id, cancion_id, source, created_at, updated_at) "
                             "VALUES (?1, ?2, 'spotify_search', ?3, ?3)",
                         kPoolUser, id, "2024"));
      return {};
    });
    if (!done) state.SkipWithError(done.error().display().c_str());
  }
}
BENCHMARK(BM_StreamingAddFloor)->Unit(benchmark::kMillisecond)->Iterations(2000);

std::vector<std::string> make_files(const fs::path& dir, size_t n) {
  std::vector<std::string> out;
  fs::create_directories(dir);
  for (size_t i = 0; i < n; ++i) {
    const fs::path p = dir / ("song-" + std::to_string(i) + ".wav");
    // The last argument to tones differs for each file, from 1 to 200, which gives each its own
    // sound. The 22050 and the 1 are passed to both calls and have to agree.
    testing::write_wav(p, testing::tones(6, 22050, 1, static_cast<uint32_t>(i + 1)), 22050, 1);
    out.push_back(p.string());
  }
  return out;
}

// Both the number of files and the number of iterations, so that each file is used once. A second
// round would make the floor fail at its rename, as the target name would be taken.
constexpr size_t kFiles = 200;

// The copy every file add must make, in bare system calls: the bytes under a temporary name in
// the destination folder, synced, given their name only where it is free, the folder synced.
// What failed, or empty.
std::string bare_durable_copy(const std::string& source, const fs::path& folder, const fs::path& target) {
  // The temporary file lies in the target's own folder because a rename cannot cross file systems.
  // The fixed name can be used again since each successful copy renames it away; with O_EXCL a
  // leftover file makes the open fail.
  const fs::path tmp = folder / ".mv-copy-floor";
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (in < 0 || out < 0) return "open";
  // 128 KiB, static to keep it off the stack. Calls share it, so the function must not run on two
  // threads at once.
  static char buffer[1 << 17];
  for (ssize_t n; (n = ::read(in, buffer, sizeof buffer)) > 0;)
    if (::write(out, buffer, static_cast<size_t>(n)) != n) return "write";
  ::close(in);
  // The bytes are synced before the file gets its name, so that after a crash the final name does
  // not stand for half-written content.
  if (::fsync(out) != 0 || ::close(out) != 0) return "sync";
  // A plain rename would silently replace an existing file; with RENAME_NOREPLACE the call fails
  // instead.
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) return "rename";
  // Syncing the file does not cover its entry in the folder, so the folder is synced as well to
  // make the new name last.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || ::fsync(dir) != 0) return "folder sync";
  ::close(dir);
  return {};
}

void BM_FileAdds(benchmark::State& state) {
  PoolBench b;
  // Started so that the hooks have a server to point at, then stopped before the first add, so
  // that the adds' requests find nobody listening.
  std::optional<testing::FakeServer> gone(std::in_place);
  testing::ScopedClientHooks hooks(*gone);
  gone->stop();
  // The sources are written before the loop and outside the Music folder, so making them is not
  // timed and an add has a real copy to make.
  const auto files = make_files(b.store.dir / "in", kFiles);
  size_t i = 0;
  for (auto _ : state) {
    song_pool::PoolAddInput in;
    in.usuario_id = kPoolUser;
    in.file_path = files[i++ % files.size()];
    auto r = song_pool::add_cancion_to_pool_core(b.services(), in);
    if (!r) state.SkipWithError(r.error().display().c_str());
    b.app->clear();
  }
}
BENCHMARK(BM_FileAdds)->Unit(benchmark::kMillisecond)->Iterations(kFiles);

void BM_FileAddFloor(benchmark::State& state) {
  PoolBench b;
  // make_files gives the same sounds for the same count, so the floor works on the same audio as
  // BM_FileAdds.
  const auto files = make_files(b.store.dir / "in", kFiles);
  const fs::path out = b.music / "Marvolt";
  fs::create_directories(out);
  size_t i = 0;
  for (auto _ : state) {
    const std::string& f = files[i++ % files.size()];
    auto fp = audio::generate_fingerprint(f);
    if (!fp) {
      state.SkipWithError(fp.error().display().c_str());
      break;
    }
    const fs::path copy = out / fs::path(f).filename();
    // The copy is complete before the rows are written, so the stored path names a file that is
    // already in place.
    if (const std::string failed = bare_durable_copy(f, out, copy); !failed.empty()) {
      state.SkipWithError(failed.c_str());
      break;
    }
    // The add's rows, stored as the add must store them: in one committed transaction.
    const std::string id = new_uuid_v4();
    auto c = b.store.pool->get().value();
    // Five rows in one commit, two more than a streaming add: the local file's path and the
    // separate fingerprint row, which repeats the fingerprint already stored with the song.
    auto done = db::in_transaction(*c, [&]() -> Result<void> {
      MV_TRY(db::execute(*c, "INSERT INTO cancion (id, titulo, duracion_segundos, fingerprint_chromaprint, created_at, "
                             "updated_at) VALUES (?1, 'Untitled', ?2, ?3, ?4, ?4)",
                         id, fp->duration_secs, fp->fingerprint, "2024"));
      MV_TRY(db::execute(*c, "INSERT INTO cancion_artista (cancion_id, artista_id, rol, orden) VALUES (?1, ?2, 'principal', 0)",
                         id, "00000000-0000-0000-0000-000000000001"));
      MV_TRY(db::execute(*c, "INSERT INTO usuario_cancion (usuario_id, cancion_id, source, created_at, updated_at) "
                             "VALUES (?1, ?2, 'local_file', ?3, ?3)",
                         kPoolUser, id, "2024"));
      MV_TRY(db::execute(*c, "INSERT INTO archivo_audio_local (id, cancion_id, ruta_local, es_principal, formato, "
                             "created_at) VALUES (?1, ?2, ?3, 1, 'wav', ?4)",
                         new_uuid_v4(), id, copy.string(), "2024"));
      MV_TRY(db::execute(*c, "INSERT INTO cancion_fingerprint (id, cancion_id, fingerprint, created_at) VALUES (?1, ?2, ?3, ?4)",
                         new_uuid_v4(), id, fp->fingerprint, "2024"));
      return {};
    });
    if (!done) {
      state.SkipWithError(done.error().display().c_str());
      break;
    }
  }
}
BENCHMARK(BM_FileAddFloor)->Unit(benchmark::kMillisecond)->Iterations(kFiles);

}  // namespace
