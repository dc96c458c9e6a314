// A cheap command's answer time through the real program's headless host while the import of an
// exchange package of 9,000 sessions (30 items each, songs found by fingerprint) runs on the
// same host, against the same command on the idle host just before. The host is probed at a
// steady pace in both phases, so that both see the same kind of wake-ups; "idle_ms" is the idle
// answer's mean, "max_ms" the slowest answer during the import, "probes" how many were sent
// while it ran, and "ratio" the mean during the import over the idle one.
//
//   build/default/bench/marvolt_bench --benchmark_filter=CheapCommandDuringPackageImport
#include <benchmark/benchmark.h>

#include <zip.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "core/json_codec.hpp"
#include "exchange_package.hpp"
#include "headless_host.hpp"
#include "signed_in_home.hpp"

namespace {

using marvolt::json;
namespace fs = std::filesystem;

constexpr int kPackageSessions = 9000;
constexpr int kPackageItems = 30;
constexpr int kPackageSongs = 3000;
constexpr int kPackageDanzas = 60;
constexpr const char* kPackageUser = "bench-import-user";
constexpr auto kProbeEvery = std::chrono::milliseconds(20);
constexpr int kIdleProbes = 50;

// A data home with a signed-in user, the songs and dances the package names, and the package;
// made once per benchmark run.
struct ImportHome {
  fs::path home;
  std::string package;

  ImportHome() {
    char tmpl[] = "/tmp/mv-bench-XXXXXX";
    home = mkdtemp(tmpl);
    {
      auto pool = marvolt::bench::open_signed_in_home(home, kPackageUser);
      auto c = pool->get().value();
      const std::string sql = marvolt::bench::package_store_sql(kPackageUser, kPackageSongs, kPackageDanzas);
      if (!c->exec(sql)) throw std::runtime_error("catalogue rows");
    }
    package = (home / "package.zip").string();
    marvolt::bench::write_session_package(
        package, {.sessions = kPackageSessions, .items = kPackageItems, .danzas = kPackageDanzas, .songs = kPackageSongs});
  }
  ~ImportHome() {
    std::error_code ec;
    fs::remove_all(home, ec);
  }
};

ImportHome& import_home() {
  static ImportHome h;
  return h;
}

// One cheap command's round trip, in seconds.
double probe(marvolt::bench::Host& host) {
  const auto t0 = std::chrono::steady_clock::now();
  const std::string reply = host.call("get_current_environment", json::object());
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (reply.find("\"ok\"") == std::string::npos) throw std::runtime_error(reply);
  return s;
}

void BM_CheapCommandDuringPackageImport(benchmark::State& state) {
  ImportHome& h = import_home();
  marvolt::bench::Host host(h.home);
  (void)host.call("get_current_environment", json::object());  // waits for start-up
  const std::string import_args =
      json{{"usuarioId", kPackageUser}, {"filePath", h.package}, {"recreateCollections", false}}.dump();
  double idle_s = 0, busy_s = 0, max_s = 0;
  int64_t idle_n = 0, busy_n = 0;
  for (auto _ : state) {
    for (int i = 0; i < kIdleProbes; ++i) {
      std::this_thread::sleep_for(kProbeEvery);
      idle_s += probe(host);
      ++idle_n;
    }
    const int import_id = host.send_text("import_biodanza_zip", import_args);
    double iteration_s = 0;
    int64_t iteration_n = 0;
    for (;;) {
      const double s = probe(host);
      iteration_s += s;
      ++iteration_n;
      max_s = std::max(max_s, s);
      if (const auto reply = host.take_reply(import_id)) {
        if (reply->find("\"total_imported\":9000") == std::string::npos) {
          state.SkipWithError(reply->substr(0, 300).c_str());
          break;
        }
        break;
      }
      std::this_thread::sleep_for(kProbeEvery);
    }
    busy_s += iteration_s;
    busy_n += iteration_n;
    state.SetIterationTime(iteration_s / static_cast<double>(iteration_n));
  }
  if (idle_n == 0 || busy_n == 0) return;
  const double idle_mean = idle_s / static_cast<double>(idle_n), busy_mean = busy_s / static_cast<double>(busy_n);
  state.counters["idle_ms"] = idle_mean * 1000;
  state.counters["max_ms"] = max_s * 1000;
  state.counters["probes"] = static_cast<double>(busy_n);
  state.counters["ratio"] = busy_mean / idle_mean;
}
BENCHMARK(BM_CheapCommandDuringPackageImport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
