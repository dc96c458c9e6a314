// The session restore with a valid token against the tests' fake server on loopback, against
// the floor of one bare POST /api/users/me round trip.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "bench_store.hpp"
#include "build_config.hpp"
#include "session/session_restore.hpp"
#include "config/paths.hpp"
#include "http/client.hpp"
#include "paired.hpp"
#include "platform/keychain.hpp"
#include "security/keychain.hpp"
#include "support/fake_server.hpp"
#include "support/recording_app.hpp"
#include "support/test_tokens.hpp"

namespace marvolt {
namespace {

struct RestoreFixture {
  bench::BenchStore store{""};
  testing::TokenKeys keys;
  std::shared_ptr<platform::MemoryKeychainStore> keychain = std::make_shared<platform::MemoryKeychainStore>();
  testing::FakeServer server{testing::FakeServer::Options{.keep_alive = true}};
  testing::ScopedClientHooks hooks{server};
  testing::RecordingApp app;
  std::string token = testing::TokenKeys::rs256(testing::TokenKeys::claims("bench-user", testing::unix_now_seconds() + 3600));

  RestoreFixture() {
    platform::set_keychain_store(keychain);
    (void)keychain->set(build::APP_IDENTIFIER, security::SESSION_ACCESS, token);
    server.route("POST", "/api/users/me", {testing::Reply::json(200, R"({"email":"b@example.com","badges":[]})")});
  }
  ~RestoreFixture() { platform::set_keychain_store(nullptr); }
};

// The session check and its floor take turns, each call timed, so that the load of the moment
// falls on both alike. Both make one call before they are timed: the first request of the
// process reads the trust bundle and the first query of a connection its schema, which only the
// one run first would otherwise pay.
void BM_GetSessionValidToken(benchmark::State& state) {
  RestoreFixture f;
  auto check = [&] {
    if (!session::get_session(f.app, *f.store.pool).value().server_reachable) std::abort();
  };
  auto round_trip = [&] {
    if (http::post_users_me(f.token).kind != http::UsersMeOutcome::Kind::Reply) std::abort();
  };
  check();
  round_trip();
  bench::paired(state, check, round_trip, "floor_ms");
}
BENCHMARK(BM_GetSessionValidToken)->Unit(benchmark::kMillisecond)->Iterations(50)->UseManualTime();

// The floor alone, for its own time.
void BM_UsersMeBareRoundTrip(benchmark::State& state) {
  RestoreFixture f;
  if (http::post_users_me(f.token).kind != http::UsersMeOutcome::Kind::Reply) std::abort();
  for (auto _ : state)
    if (http::post_users_me(f.token).kind != http::UsersMeOutcome::Kind::Reply) std::abort();
}
BENCHMARK(BM_UsersMeBareRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
}  // namespace marvolt
