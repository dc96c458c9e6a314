// The sign-in session under load, against the tests' fake server on loopback:
//   Auth/FiftyRefusedAtOnce: 50 requests refused at once with an expired token, refreshed once
//     and each sent again; the floor is one refresh plus two bare round trips, one after the
//     other ("ratio" is the burst's time over the floor's; "bare_burst_ms" is the same 50
//     requests accepted at once, what the transport alone costs).
//   Share/RootElenco: sharing the personal collection when its sets hold most of the large
//     catalogue; the floor is its two list queries alone.
//
//   build/default/bench/marvolt_bench --benchmark_filter='Auth|Share'
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "build_config.hpp"
#include "catalog_data.hpp"
#include "bench_store.hpp"
#include "session/authed_requests.hpp"
#include "session/tokens.hpp"
#include "commands/root_elenco_share.hpp"
#include "platform/keychain.hpp"
#include "security/keychain.hpp"
#include "support/fake_server.hpp"
#include "support/recording_app.hpp"
#include "support/test_tokens.hpp"

namespace {

namespace session = marvolt::session;
namespace db = marvolt::db;
namespace security = marvolt::security;
using marvolt::json;
using marvolt::testing::FakeServer;
using marvolt::testing::LoggedRequest;
using marvolt::testing::Reply;
using marvolt::testing::TokenKeys;
using clock_type = std::chrono::steady_clock;

constexpr const char* kPath = "/api/bench";
constexpr size_t kBurst = 50;

double seconds_since(clock_type::time_point t) { return std::chrono::duration<double>(clock_type::now() - t).count(); }

// The signed-in user in a keychain of the benchmark's own, the fake server and the client
// pointed at it.
struct Session {
  TokenKeys keys;
  std::shared_ptr<marvolt::platform::MemoryKeychainStore> keychain =
      std::make_shared<marvolt::platform::MemoryKeychainStore>();
  FakeServer server{FakeServer::Options{.keep_alive = true}};
  marvolt::testing::ScopedClientHooks hooks{server};
  marvolt::testing::RecordingApp app;

  Session() { marvolt::platform::set_keychain_store(keychain); }
  ~Session() { marvolt::platform::set_keychain_store(nullptr); }

  void store(const char* account, const std::string& text) {
    (void)keychain->set(marvolt::build::APP_IDENTIFIER, account, text);
  }
};

// Each iteration stores a token the server refuses, fires the burst and times it, then times
// the floor: a refused request, a refresh and an accepted request, one after the other.
void BM_FiftyRefusedAtOnce(benchmark::State& state) {
  marvolt::bench::BenchStore store("");
  Session s;
  std::mutex mutex;
  std::string refused, fresh;
  uint64_t exp = marvolt::testing::unix_now_seconds() + 3600;
  s.server.route("POST", kPath, [&](const LoggedRequest& r) {
    std::lock_guard lock(mutex);
    return r.header("authorization") == "Bearer " + refused ? Reply::json(401, "{}") : Reply::json(200, "{}");
  });
  s.server.route("POST", "/api/auth/refresh", [&](const LoggedRequest&) {
    std::lock_guard lock(mutex);
    return Reply::json(200, json{{"access_token", fresh}, {"refresh_token", "r"}}.dump());
  });
  const auto next_pair = [&] {
    std::lock_guard lock(mutex);
    refused = TokenKeys::rs256(TokenKeys::claims("bench-user", exp++));
    fresh = TokenKeys::rs256(TokenKeys::claims("bench-user", exp++));
    s.store(security::SESSION_ACCESS, refused);
    s.store(security::SESSION_REFRESH, "r");
  };

  double burst_s = 0, floor_s = 0, bare_s = 0;
  size_t failures = 0;
  for (auto _ : state) {
    next_pair();
    session::reset_refresh_state();
    std::vector<std::thread> threads;
    std::atomic<size_t> failed{0};
    const auto t0 = clock_type::now();
    for (size_t i = 0; i < kBurst; ++i)
      threads.emplace_back([&] {
        if (!session::authed_post_bytes<json>(s.app, *store.pool, kPath, "{}")) ++failed;
      });
    for (auto& t : threads) t.join();
    const double burst = seconds_since(t0);
    failures += failed;

    next_pair();
    session::reset_refresh_state();
    const auto t1 = clock_type::now();
    (void)marvolt::http::post_json<json>(kPath, refused, "{}");
    (void)session::refresh_session_tokens(*store.pool);
    (void)marvolt::http::post_json<json>(kPath, fresh, "{}");
    floor_s += seconds_since(t1);
    burst_s += burst;

    // The same burst accepted at once, for what the transport alone costs under it.
    threads.clear();
    const auto t2 = clock_type::now();
    for (size_t i = 0; i < kBurst; ++i)
      threads.emplace_back([&] { (void)marvolt::http::post_json<json>(kPath, fresh, "{}"); });
    for (auto& t : threads) t.join();
    bare_s += seconds_since(t2);
    state.SetIterationTime(burst);
  }
  if (failures) state.SkipWithError("a request of the burst failed");
  const double n = static_cast<double>(state.iterations());
  state.counters["floor_ms"] = floor_s / n * 1e3;
  state.counters["ratio"] = burst_s / floor_s;
  state.counters["bare_burst_ms"] = bare_s / n * 1e3;
}
BENCHMARK(BM_FiftyRefusedAtOnce)->Name("Auth/FiftyRefusedAtOnce")->Unit(benchmark::kMillisecond)->UseManualTime();

// The large catalogue with most of it in the user's personal sets.
constexpr const char* kPersonalSets = R"sql(
INSERT OR IGNORE INTO elenco_cancion (elenco_id, cancion_id) SELECT 'set-root', id FROM cancion WHERE rowid % 2 = 0;
INSERT OR IGNORE INTO elenco_cancion (elenco_id, cancion_id) SELECT 'set-own', id FROM cancion WHERE rowid % 3 = 0;
INSERT OR IGNORE INTO elenco_danza (elenco_id, danza_id) SELECT 'set-root', id FROM danza WHERE rowid % 2 = 0;
INSERT OR IGNORE INTO elenco_danza (elenco_id, danza_id) SELECT 'set-own', id FROM danza;
ANALYZE;
)sql";

void BM_ShareRootElenco(benchmark::State& state) {
  marvolt::bench::BenchStore store("");
  {
    auto c = store.pool->get().value();
    if (!marvolt::bench::generate_catalog(*c) || !c->exec(kPersonalSets)) {
      state.SkipWithError("the catalogue could not be generated");
      return;
    }
  }
  Session s;
  s.store(security::SESSION_ACCESS,
          TokenKeys::rs256(TokenKeys::claims(marvolt::bench::kCatalogUser, marvolt::testing::unix_now_seconds() + 86400)));
  s.server.route("POST", "/api/sharing/send", {Reply::json(200, R"({"shared_count":1,"recipient_names":["A"]})")});

  double share_s = 0, lists_s = 0;
  size_t snapshot_kb = 0;
  for (auto _ : state) {
    const auto t0 = clock_type::now();
    auto shared = marvolt::commands::share_root_elenco(s.app, *store.pool, "set-root", marvolt::bench::kCatalogUser,
                                                       {"u7"}, std::string("hola"));
    const double share = seconds_since(t0);
    if (!shared) {
      state.SkipWithError(shared.error().display().c_str());
      return;
    }
    const auto t1 = clock_type::now();
    {
      auto c = store.pool->get().value();
      benchmark::DoNotOptimize(db::list_root_danzas(*c, marvolt::bench::kCatalogUser));
      benchmark::DoNotOptimize(db::list_root_canciones(*c, marvolt::bench::kCatalogUser));
    }
    lists_s += seconds_since(t1);
    share_s += share;
    state.SetIterationTime(share);
  }
  for (const auto& r : s.server.requests("/api/sharing/send")) snapshot_kb = r.body.size() / 1024;
  const double n = static_cast<double>(state.iterations());
  state.counters["lists_ms"] = lists_s / n * 1e3;
  state.counters["ratio"] = share_s / lists_s;
  state.counters["body_kb"] = static_cast<double>(snapshot_kb);
}
BENCHMARK(BM_ShareRootElenco)->Name("Share/RootElenco")->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
