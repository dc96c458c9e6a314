// Apple Music against a loopback Apple and product server.
//
// Export of a 200-song session whose songs all need an ISRC search: the export against the
// same 200 GETs sent bare, 5 at a time, plus the creation POST.
// A 1,000-track public playlist imported as a session: the import against the same GETs and
// resolve POST sent bare plus the rows' bare INSERTs, one transaction per track.
// Their goals are in goals.tsv.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "apple_music/export.hpp"
#include "apple_music/imports.hpp"
#include "apple_music/playlist_reads.hpp"
#include "bench_store.hpp"
#include "paired.hpp"
#include "build_config.hpp"
#include "core/digest.hpp"
#include "db/queries/configuracion_local.hpp"
#include "db/queries/sesiones.hpp"
#include "http/test_hooks.hpp"
#include "platform/keychain.hpp"
#include "security/keychain.hpp"
#include "support/fake_server.hpp"
#include "support/recording_app.hpp"
#include "support/test_tokens.hpp"

namespace {

using namespace marvolt;
using testing::FakeServer;
using testing::Reply;
using json = nlohmann::ordered_json;

// The same id is the claims' user in the stored token, the key of the usuario row and the owner of
// the sessions, so all of these have to change together.
constexpr const char* kAppleMusicUser = "bench-user";

// The value, or the error on standard error and an end to the run.
template <class T>
T must(Result<T> r) {
  // An error here means the set-up itself is broken, so the whole run ends instead of one
  // benchmark being skipped.
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().display().c_str());
    std::abort();
  }
  return std::move(*r);
}

// The members' order matters: hooks is built from server, so server must be declared first, and it
// also outlives the hooks, because members are destroyed in reverse.
struct AppleBench {
  testing::TokenKeys keys;
  std::shared_ptr<platform::MemoryKeychainStore> keychain = std::make_shared<platform::MemoryKeychainStore>();
  FakeServer server;
  testing::ScopedClientHooks hooks{server};
  testing::RecordingApp app;
  bench::BenchStore store{""};

  // Installs the in-memory keychain, signs the user in with a token valid for a day (86,400
  // seconds) and adds the usuario row that sessions and library rows refer to.
  AppleBench() {
    platform::set_keychain_store(keychain);
    (void)keychain->set(build::APP_IDENTIFIER, security::SESSION_ACCESS,
                        testing::TokenKeys::rs256(testing::TokenKeys::claims(kAppleMusicUser, testing::unix_now_seconds() + 86400)));
    // Hands out "dev", the same bearer that bare_gets and bare_post send, so both sides carry
    // equal headers.
    server.route("GET", http::DEVELOPER_TOKEN_PATH, {Reply::json(200, R"({"token":"dev","expires_at":"x"})")});
    auto c = store.pool->get().value();
    must(db::execute(*c, "INSERT INTO usuario (id, email, nombre, created_at, updated_at) VALUES (?1, 'b@x', 'B', 'x', 'x')",
                     kAppleMusicUser));
  }
  // The keychain store is process-wide; clearing it keeps this fixture's store from staying
  // installed when the next benchmark starts.
  ~AppleBench() { platform::set_keychain_store(nullptr); }

  http::AppleMusicClient client() { return must(http::build_apple_music_client(app, *store.pool, "user")); }
};

// Sends the GETs with `parallel` threads on one client, each request as the procedure would.
void bare_gets(const http::Client& client, const std::vector<std::string>& urls, size_t parallel) {
  // One counter shared by the threads hands out the URLs, so each is sent once and a slow reply
  // delays only its own thread.
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  for (size_t t = 0; t < parallel; ++t)
    threads.emplace_back([&] {
      // next++ yields the old value, so no two threads get the same index. With 200 URLs and 5
      // threads, each thread stops on its first index of 200 or more, leaving the counter at 205.
      for (size_t i = next++; i < urls.size(); i = next++) {
        http::Request r;
        r.url = urls[i];
        with_bearer(r, "dev");
        r.headers.push_back({"Music-User-Token", "user"});
        auto sent = client.send(std::move(r));
        benchmark::DoNotOptimize(sent);
      }
    });
  // The threads hold references to next and to the arguments, so they must end before this
  // returns. Joining also makes the caller's timing cover the last reply.
  for (auto& t : threads) t.join();
}

// The body is taken by value and moved into the request; a caller that sends the same text each
// round passes a copy and keeps its own.
void bare_post(const http::Client& client, const std::string& url, std::string body) {
  http::Request r;
  r.method = "POST";
  r.url = url;
  with_bearer(r, "dev");
  r.headers.push_back({"Content-Type", "application/json"});
  r.body = std::move(body);
  benchmark::DoNotOptimize(client.send(std::move(r)));
}

void BM_ExportOf200SongsNeedingSearches(benchmark::State& state) {
  AppleBench b;
  // Takes the ISRC from whatever follows the last '=' in the path, so the filter must be the final
  // parameter. A search ending in =US0000000007 gets one song, am-US0000000007, giving each track
  // a distinct id.
  b.server.route("GET", "/v1/catalog/us/songs", [](const testing::LoggedRequest& r) {
    return Reply::json(200, json{{"data", {{{"id", "am-" + r.path.substr(r.path.rfind('=') + 1)}}}}}.dump());
  });
  b.server.route("POST", "/v1/me/library/playlists", {Reply::json(201, R"({"data":[{"id":"p.new"}]})")});
  std::string sesion;
  {
    // This connection is released at the end of the block, before the measured work asks the pool
    // for its own.
    auto c = b.store.pool->get().value();
    (void)db::set_config_value(*c, apple_music::STOREFRONT_KEY, "us", "x");
    sesion = must(db::insert_sesion_with_owner(*c, {"Clase"}, kAppleMusicUser)).id;
    // The songs have an ISRC but no uri_apple_music, which is what forces a search. For i = 7 the
    // row is c7 with US0000000007, at position 8, since positions start at 1.
    for (int i = 0; i < 200; ++i) {
      const std::string id = fmt::format("c{}", i);
      (void)db::execute(*c, "INSERT INTO cancion (id, titulo, isrc, created_at, updated_at) VALUES (?1, ?2, ?3, 'x', 'x')",
                        id, "T" + id, fmt::format("US{:010}", i));
      (void)db::execute(*c,
                        "INSERT INTO item_sesion (id, sesion_id, posicion, cancion_id, created_at, updated_at) "
                        "VALUES (?1, ?2, ?3, ?4, 'x', 'x')",
                        new_uuid_v4(), sesion, i + 1, id);
    }
  }
  const auto client = b.client();
  std::vector<std::string> urls;
  std::string ids;
  for (int i = 0; i < 200; ++i) {
    urls.push_back(fmt::format("{}/v1/catalog/us/songs?filter%5Bisrc%5D=US{:010}", client.base_url, i));
    // Doubled braces print as single ones, and the comma is left out for i = 0 so that the list is
    // valid JSON. The ids equal those the search route would return.
    ids += fmt::format(R"({}{{"id":"am-US{:010}","type":"songs"}})", i ? "," : "", i);
  }
  const std::string body =
      R"({"attributes":{"name":"n","description":"d"},"relationships":{"tracks":{"data":[)" + ids + "]}}}";
  bench::paired_with_setup(
      state,
      [&] {
        // Removes any link an earlier round saved; a song that kept one might need no search, and
        // the export would then do less work than the 200 GETs it is compared with.
        auto c = b.store.pool->get().value();
        (void)c->exec("UPDATE cancion SET uri_apple_music = NULL");
        b.app.clear();
      },
      [&] {
          auto r = apple_music::export_sesion_to_apple_music(*b.store.pool, b.app, client, sesion, "n", "d");
          // A partial export would look faster than it is, because the bare side always sends all
          // 200 searches.
          if (!r || r->included != 200) state.SkipWithError("export failed");
        },
        [&] {
          // The POST waits until every GET is answered, the order an export is bound to, as the
          // playlist is made of the ids found. The body was built beforehand, so the floor holds
          // no JSON work.
          bare_gets(client.http_client, urls, 5);
          bare_post(client.http_client, client.base_url + "/v1/me/library/playlists", body);
        });
}
BENCHMARK(BM_ExportOf200SongsNeedingSearches)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

void BM_ThousandTrackPlaylistAsSession(benchmark::State& state) {
  AppleBench b;
  // Must stay a multiple of 100: the pages are counted by whole division, so 1,050 would still
  // make ten pages and lose fifty tracks.
  constexpr int kTracks = 1000;
  b.server.route("GET", "/v1/catalog/us/playlists/pl.big",
                 {Reply::json(200, R"({"data":[{"id":"pl.big","attributes":{"name":"Big"}}]})")});
  std::vector<std::string> pages;
  // Page 3 holds tracks 300 to 399, with catalogue ids 1300 to 1399.
  for (int p = 0; p < kTracks / 100; ++p) {
    json data = json::array();
    for (int i = p * 100; i < (p + 1) * 100; ++i)
      data.push_back({{"id", fmt::format("{}", 1000 + i)},
                      {"attributes", {{"name", fmt::format("Track {}", i)}, {"artistName", "Artist"}, {"durationInMillis", 200000}}}});
    json page{{"data", data}};
    // The last page has no "next", which marks the end of the list. No route serves "/more"; the
    // tracks route picks the page by offset.
    if (p + 1 < kTracks / 100) page["next"] = "/more";
    pages.push_back(page.dump());
  }
  b.server.route("GET", "/v1/catalog/us/playlists/pl.big/tracks", [&](const testing::LoggedRequest& r) {
    // The offset must be the last parameter. 300 gives pages[3], while 1000 would give index 10
    // and is held to 9, the last page.
    const size_t offset = std::stoul(r.path.substr(r.path.rfind('=') + 1));
    return Reply::json(200, pages[std::min(offset / 100, pages.size() - 1)]);
  });
  std::atomic<int> round{0};
  b.server.route("POST", "/api/canciones/resolve-batch", [&](const testing::LoggedRequest&) {
    // Each call gets its own number, so its ids (r0-0, r1-0 and so on) are new and every track
    // counts as created in every round. The reply has a thousand results whatever was posted, so
    // it suits only a batch of the whole playlist.
    const int n = round++;
    json results = json::array();
    for (int i = 0; i < kTracks; ++i)
      results.push_back({{"cancionId", fmt::format("r{}-{}", n, i)}, {"wasCreated", true}, {"matchStep", "created"}});
    return Reply::json(200, json{{"results", results}}.dump());
  });
  const auto client = b.client();
  // Eleven GETs in all: the playlist itself, then its ten pages.
  std::vector<std::string> urls{client.base_url + "/v1/catalog/us/playlists/pl.big"};
  for (int p = 0; p < kTracks / 100; ++p)
    urls.push_back(fmt::format("{}/v1/catalog/us/playlists/pl.big/tracks?limit=100&offset={}", client.base_url, p * 100));
  // Mirrors the served tracks: the same ids from 1000 up, and 200,000 ms written as 200.0 seconds.
  json items = json::array();
  for (int i = 0; i < kTracks; ++i)
    items.push_back({{"appleMusicUrl", fmt::format("apple:track:{}", 1000 + i)}, {"artist", "Artist"},
                     {"durationSec", 200.0}, {"membership", json::object()}, {"source", "apple_music_playlist_import"},
                     {"title", fmt::format("Track {}", i)}});
  const std::string resolve_body = json{{"items", items}}.dump();
  std::string floor_sesion;
  {
    auto c = b.store.pool->get().value();
    // The floor's rows go into a session of their own, with one artist that must exist before the
    // cancion_artista rows name it.
    floor_sesion = must(db::insert_sesion_with_owner(*c, {"Floor"}, kAppleMusicUser)).id;
    (void)c->exec("INSERT INTO artista (id, nombre, nombre_normalizado, fuente, created_at, updated_at) "
                  "VALUES ('a-floor', 'Floor', 'floor', 'id3', 'x', 'x')");
  }
  int floor_round = 0;
  // The set-up deletes no rows; both sides use fresh ids each round instead, so the tables grow as
  // the rounds go on.
  bench::paired_with_setup(
      state, [&] { b.app.clear(); },
      [&] {
          auto playlist = apple_music::fetch_catalog_playlist_tracks(client, "us", "pl.big");
          // Returning leaves only this round's lambda, before the missing playlist could be
          // dereferenced.
          if (!playlist) return state.SkipWithError(playlist.error().display().c_str());
          auto r = apple_music::import_playlist_as_sesion(b.app, *b.store.pool, *playlist,
                                                          {kAppleMusicUser, "Big", std::nullopt, std::nullopt},
                                                          streaming::UnimportableReason::Kind::no_catalog_id);
          if (!r || r->created_new != kTracks) state.SkipWithError("import failed");
        },
        [&] {
          bare_gets(client.http_client, urls, 1);
          http::Request post;
          post.method = "POST";
          post.url = client.base_url + "/api/canciones/resolve-batch";
          with_bearer(post, "session");
          post.body = resolve_body;
          benchmark::DoNotOptimize(client.http_client.send(std::move(post)));
          auto c = b.store.pool->get().value();
          const int n = floor_round++;
          // BEGIN and COMMIT enclose the song and its artist link; the library, session item and
          // sync queue rows follow outside that transaction.
          for (int i = 0; i < kTracks; ++i) {
            // The round is part of the id, as in f2-5, because rows of earlier rounds are still
            // there.
            const std::string id = fmt::format("f{}-{}", n, i);
            (void)c->exec("BEGIN");
            (void)db::execute(*c,
                              "INSERT INTO cancion (id, titulo, duracion_segundos, duracion_origen, uri_apple_music, "
                              "created_at, updated_at) VALUES (?1, ?2, 200.0, 'servicio_externo', ?3, 'x', 'x')",
                              id, fmt::format("Track {}", i), fmt::format("apple:track:{}", 1000 + i));
            (void)db::execute(*c,
                              "INSERT INTO cancion_artista (cancion_id, artista_id, rol, orden) VALUES (?1, 'a-floor', "
                              "'principal', 0)",
                              id);
            (void)c->exec("COMMIT");
            (void)db::execute(*c,
                              "INSERT INTO usuario_cancion (usuario_id, cancion_id, source) VALUES (?1, ?2, "
                              "'apple_music_playlist_import')",
                              kAppleMusicUser, id);
            // Kept in a variable because the queue row must name the same item. Positions run on
            // across rounds: track 5 of round 2 gets 2 * 1000 + 5 + 1 = 2006.
            const std::string item = new_uuid_v4();
            (void)db::execute(*c,
                              "INSERT INTO item_sesion (id, sesion_id, posicion, cancion_id, created_at, updated_at) "
                              "VALUES (?1, ?2, ?3, ?4, 'x', 'x')",
                              item, floor_sesion, n * kTracks + i + 1, id);
            (void)db::execute(*c,
                              "INSERT INTO cola_sincronizacion (id, entidad_tipo, entidad_id, operacion, datos, "
                              "created_at) VALUES (?1, 'item_sesion', ?2, 'crear', '{}', 'x')",
                              new_uuid_v4(), item);
          }
        });
}
// The fixed count also limits how far the tables grow, since nothing is deleted between rounds.
BENCHMARK(BM_ThousandTrackPlaylistAsSession)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
