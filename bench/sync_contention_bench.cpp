// A synchronous edit through the real program's headless host while a sync cycle pushes 20,000
// waiting changes (and pulls and purges after them) against a fake sync server on loopback,
// against the same edit on the idle host just before. Argument 0 adds a session item
// (`create_item_sesion`), 1 records a payment (`cuentas_crear_cobro`). The edits are sent at a
// steady pace in both phases; "idle_ms" is the idle edit's mean, "max_ms" the slowest edit during
// the sync, "edits" how many were made while it ran, and "ratio" the mean during the sync over
// the idle one. An edit that fails, or a sync that does not push every row, is an error.
//
//   build/default/bench/marvolt_bench --benchmark_filter=EditDuringSyncPush
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "core/json_codec.hpp"
#include "db/outbox.hpp"
#include "headless_host.hpp"
#include "signed_in_home.hpp"
#include "support/fake_sync_server.hpp"

namespace {

using marvolt::json;
namespace fs = std::filesystem;

constexpr int kWaitingChanges = 20'000;
constexpr const char* kSyncEditUser = "22222222-2222-4222-8222-222222222222";
constexpr auto kEditEvery = std::chrono::milliseconds(20);
constexpr int kIdleEdits = 50;

// A data home with a signed-in user, a session and an enrolled student to edit, and 20,000
// tags waiting in the outbox with about 1 KB each; made afresh for each run, since the push
// settles them.
struct SyncEditHome {
  fs::path home;

  SyncEditHome() {
    char tmpl[] = "/tmp/mv-bench-XXXXXX";
    home = mkdtemp(tmpl);
    auto pool = marvolt::bench::open_signed_in_home(home, kSyncEditUser);
    auto c = pool->get().value();
    const std::string u = kSyncEditUser;
    const std::string rows = fmt::format(
        "INSERT INTO usuario (id, email, nombre, created_at, updated_at) VALUES ('{0}', 'e@example.com', 'E', 't0', 't0');"
        "INSERT INTO sesion (id, titulo, es_publica, es_colaborativa, created_at, updated_at) "
        "VALUES ('s-edit', 'Clase', 0, 0, 't0', 't0');"
        "INSERT INTO sesion_autor (sesion_id, usuario_id, rol, fecha_incorporacion) VALUES ('s-edit', '{0}', "
        "'propietario', 't0');"
        "INSERT INTO grupo (id, usuario_id, nombre, nivel_id, estado, tipo, created_at, updated_at) "
        "VALUES ('g-edit', '{0}', 'Grupo', 1, 'activo', 'regular', 't0', 't0');"
        "INSERT INTO alumno (id, usuario_id, nombre, created_at, updated_at) VALUES ('a-edit', '{0}', 'Ana', 't0', 't0');"
        "INSERT INTO grupo_alumno (grupo_id, alumno_id, estado, eliminado, created_at, updated_at) "
        "VALUES ('g-edit', 'a-edit', 'activo', 0, 't0', 't0');",
        u);
    if (!c->exec(rows)) throw std::runtime_error("fixture rows");
    if (!c->exec("BEGIN")) throw std::runtime_error("begin");
    for (int i = 0; i < kWaitingChanges; ++i) {
      const std::string id = fmt::format("t{}", i), texto = fmt::format("tag-{}", i);
      const std::string normalizado = texto + std::string(900, 'x');
      if (!marvolt::db::execute(*c,
                                "INSERT INTO tag (id, usuario_id, texto, texto_normalizado, created_at, updated_at) "
                                "VALUES (?1, ?2, ?3, ?4, 't0', 't0')",
                                id, u, texto, normalizado))
        throw std::runtime_error("tag row");
      const json payload = {{"created_at", "t0"}, {"texto", texto}, {"texto_normalizado", normalizado}, {"usuario_id", u}};
      if (!marvolt::db::enqueue(*c, "tag", id, marvolt::db::SyncOperation::Create, payload))
        throw std::runtime_error("outbox row");
    }
    if (!c->exec("COMMIT")) throw std::runtime_error("commit");
  }
  ~SyncEditHome() {
    std::error_code ec;
    fs::remove_all(home, ec);
  }
};

// One edit's round trip, in seconds; a failed edit's answer is kept in `failure`.
double sync_edit(marvolt::bench::Host& host, int kind, int n, std::string& failure) {
  const json args = kind == 0 ? json{{"input", {{"sesion_id", "s-edit"}}}}
                              : json{{"input",
                                      {{"alumno_id", "a-edit"},
                                       {"grupo_id", "g-edit"},
                                       {"importe_centimos", 1000 + n},
                                       {"fecha", "2025-01-15"}}}};
  const std::string cmd = kind == 0 ? "create_item_sesion" : "cuentas_crear_cobro";
  const auto t0 = std::chrono::steady_clock::now();
  const std::string reply = host.call(cmd, args);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (reply.find("\"ok\"") == std::string::npos) failure = cmd + ": " + reply.substr(0, 300);
  return s;
}

void BM_EditDuringSyncPush(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  // Every host of the run, the one that creates the home included, talks to the fake server only.
  marvolt::testing::FakeSyncServer server;
  setenv("MARVOLT_TEST_SERVER_URL", server.http().origin().c_str(), 1);
  double idle_s = 0, busy_s = 0, max_s = 0;
  int64_t idle_n = 0, busy_n = 0, n = 0, failed = 0;
  std::string failure, first_failure;
  auto count_failure = [&] {
    if (failure.empty()) return;
    if (first_failure.empty()) first_failure = failure;
    failure.clear();
    ++failed;
  };
  try {
    SyncEditHome h;
    marvolt::bench::Host host(h.home);
    (void)host.call("get_current_environment", json::object());  // waits for start-up
    for (auto _ : state) {
      for (int i = 0; i < kIdleEdits; ++i) {
        std::this_thread::sleep_for(kEditEvery);
        idle_s += sync_edit(host, kind, static_cast<int>(n++), failure);
        ++idle_n;
        count_failure();
      }
      const int sync_id = host.send_text("trigger_sync", "{}");
      double iteration_s = 0;
      int64_t iteration_n = 0;
      for (;;) {
        const double s = sync_edit(host, kind, static_cast<int>(n++), failure);
        count_failure();
        iteration_s += s;
        ++iteration_n;
        max_s = std::max(max_s, s);
        if (const auto reply = host.take_reply(sync_id)) {
          // The edits made before the sync are pushed too; every waiting tag must be among them.
          const json r = json::parse(*reply);
          if (!r.contains("ok") || r["ok"].value("pushed", 0) < kWaitingChanges)
            throw std::runtime_error("the sync did not push every row: " + reply->substr(0, 300));
          break;
        }
        std::this_thread::sleep_for(kEditEvery);
      }
      busy_s += iteration_s;
      busy_n += iteration_n;
      state.SetIterationTime(iteration_s / static_cast<double>(iteration_n));
    }
  } catch (const std::exception& e) {
    unsetenv("MARVOLT_TEST_SERVER_URL");
    state.SkipWithError(e.what());
    return;
  }
  unsetenv("MARVOLT_TEST_SERVER_URL");
  if (idle_n == 0 || busy_n == 0) return;
  const double idle_mean = idle_s / static_cast<double>(idle_n), busy_mean = busy_s / static_cast<double>(busy_n);
  if (failed > 0) {
    // The figures are told with the error, which leaves no counters.
    const std::string text = fmt::format("{} of {} edits failed, the first {}; idle {:.1f} ms, during the sync {:.1f} ms "
                                         "(slowest {:.0f} ms)",
                                         failed, idle_n + busy_n, first_failure, idle_mean * 1000, busy_mean * 1000,
                                         max_s * 1000);
    state.SkipWithError(text.c_str());
    return;
  }
  state.counters["idle_ms"] = idle_mean * 1000;
  state.counters["max_ms"] = max_s * 1000;
  state.counters["edits"] = static_cast<double>(busy_n);
  state.counters["ratio"] = busy_mean / idle_mean;
}
BENCHMARK(BM_EditDuringSyncPush)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
