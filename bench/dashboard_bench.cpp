// The bookkeeping dashboard of a large school through the real program's headless host, on the
// home of tests/support/big_home.cpp at sixteen times a quarter of eight years' bookkeeping (600
// groups, 12,000 students), with the eight reports the dashboard asks for together when it opens
// (bench/dashboard_reports.hpp). Each benchmark starts the program afresh on the home, made once
// per run; the goals are limits, so each "ratio" is its figure over the limit beside it:
//
//   Dashboard/peak_memory     the eight reports sent together four times: the program's peak
//                             resident memory ("peak_mib") against 1 GiB ("limit_mib")
//   Dashboard/idle_memory     the same, then its resident memory once every reply is in and it
//                             idles ("idle_mib", waited for up to 30 s) against 300 MiB
//   Dashboard/program_payment a payment recorded (a synchronous command) every 200 ms while the
//                             reports of three dashboards (24) are queued, and the player's state
//                             read right behind each: the slowest answer of each ("max_ms",
//                             "player_max_ms") against 500 ms; "idle_ms" is a payment on the idle
//                             program. Its answer also waits for the replies the host is writing
//                             out (a line is written whole), which the main thread's own wait for
//                             a connection (Dashboard/payment_wait) leaves out.
//
//   scripts/bench --filter Dashboard
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/json_codec.hpp"
#include "core/time.hpp"
#include "dashboard_reports.hpp"
#include "headless_host.hpp"
#include "signed_in_home.hpp"
#include "support/big_home.hpp"
#include "support/fake_server.hpp"
#include "support/process_memory.hpp"
#include "support/scoped_env.hpp"

namespace marvolt::bench::dashboard {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kPeakLimitMiB = 1024, kIdleLimitMiB = 300;
constexpr double kPaymentLimitMs = 500;
constexpr auto kIdleWaitLimit = std::chrono::seconds(30);
constexpr auto kProbeEvery = std::chrono::milliseconds(200);

// The data home of a signed-in user with the big home at sixteen in its database, a student of
// this year's last group to record payments for, and a product server that answers nothing, so
// that the program's start-up work stays on loopback.
struct DashboardHome {
  fs::path home;
  std::string grupo, alumno;
  testing::FakeServer server;

  DashboardHome() {
    char tmpl[] = "/tmp/mv-bench-XXXXXX";
    home = mkdtemp(tmpl);
    testing::ScopedEnv url("MARVOLT_TEST_SERVER_URL", server.origin());
    const auto t0 = Clock::now();
    auto pool = open_signed_in_home(home, testing::kBigHomeUser);
    auto c = pool->get().value();
    set_fixed_clock(*parse_iso_instant(testing::kBigHomeNow));
    if (auto r = testing::fill_big_home(*c, testing::BigHomeOptions{.scales = {0.02, 4.0}, .synced = true}); !r)
      throw std::runtime_error(r.error().display());
    const testing::BigHomeCounts counts(testing::BigHomeScales{0.02, 4.0});
    grupo = fmt::format("g-{}", counts.groups - 1);
    alumno = db::query_scalar<std::string>(*c,
                                           "SELECT alumno_id FROM grupo_alumno WHERE grupo_id = ?1 AND eliminado = 0 "
                                           "AND estado = 'activo' ORDER BY alumno_id LIMIT 1",
                                           grupo)
                 .value();
    fmt::print(stderr, "dashboard home at 16x made in {:.1f} s\n",
               std::chrono::duration<double>(Clock::now() - t0).count());
  }
  ~DashboardHome() {
    std::error_code ec;
    fs::remove_all(home, ec);
  }
};

DashboardHome& dashboard_home() {
  static DashboardHome h;
  return h;
}

// A running program on the home, started up, on the home's day.
struct Program {
  explicit Program(DashboardHome& h) : url("MARVOLT_TEST_SERVER_URL", h.server.origin()), host(h.home) {
    (void)host.call("get_current_environment", json::object());
  }
  testing::ScopedEnv now{"MARVOLT_TEST_NOW", testing::kBigHomeNow};
  testing::ScopedEnv url;
  Host host;
  double resident_mib() const { return static_cast<double>(testing::process_status_bytes("VmRSS:", host.pid())) / kMiB; }
  double peak_mib() const { return static_cast<double>(testing::process_status_bytes("VmHWM:", host.pid())) / kMiB; }
};

// Sends the dashboard's reports `times` over, all at once; their request ids.
std::vector<int> send_reports(Host& host, int times) {
  std::vector<int> ids;
  for (int t = 0; t < times; ++t)
    for (const DashboardReport& r : dashboard_reports()) ids.push_back(host.send_text(r.cmd, r.args.dump()));
  return ids;
}

// The first reply that is no success, or empty.
std::string failed(const std::string& reply, const std::string& what) {
  if (reply.find("\"ok\"") != std::string::npos) return {};
  return what + ": " + reply.substr(0, 300);
}

std::string wait_all(Host& host, const std::vector<int>& ids) {
  std::string failure;
  for (int id : ids)
    if (std::string f = failed(host.wait_reply(id), "report"); failure.empty()) failure = std::move(f);
  return failure;
}

// The burst of four dashboards; with `idle`, also the wait for the program to idle. The
// resident memory once idle is the lowest seen until it holds no more than the limit and stays
// put for a second, or until the wait runs out.
void BM_DashboardMemory(benchmark::State& state, bool idle) {
  DashboardHome& h = dashboard_home();
  for (auto _ : state) {
    Program p(h);
    const auto t0 = Clock::now();
    if (std::string f = wait_all(p.host, send_reports(p.host, 4)); !f.empty()) {
      state.SkipWithError(f.c_str());
      break;
    }
    const double burst_s = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(burst_s);
    state.counters["peak_mib"] = p.peak_mib();
    state.counters["answered_mib"] = p.resident_mib();
    if (!idle) {
      state.counters["limit_mib"] = kPeakLimitMiB;
      state.counters["ratio"] = p.peak_mib() / kPeakLimitMiB;
      continue;
    }
    const auto answered = Clock::now();
    double lowest = p.resident_mib(), last = lowest;
    auto steady_since = Clock::now();
    while (Clock::now() - answered < kIdleWaitLimit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const double now = p.resident_mib();
      if (std::abs(now - last) > 1) steady_since = Clock::now();
      last = now;
      lowest = std::min(lowest, now);
      if (lowest <= kIdleLimitMiB && Clock::now() - steady_since > std::chrono::seconds(1)) break;
    }
    state.counters["idle_mib"] = lowest;
    state.counters["settle_s"] = std::chrono::duration<double>(Clock::now() - answered).count();
    state.counters["limit_mib"] = kIdleLimitMiB;
    state.counters["ratio"] = lowest / kIdleLimitMiB;
  }
}
BENCHMARK_CAPTURE(BM_DashboardMemory, peak_memory, false)
    ->Name("Dashboard/peak_memory")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_DashboardMemory, idle_memory, true)
    ->Name("Dashboard/idle_memory")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

double millis_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// A payment and, sent right behind it, the player's state; their answer times in milliseconds.
struct Probe {
  double payment_ms = 0, player_ms = 0;
  std::string failure;
};

Probe probe(Host& host, const DashboardHome& h, int n) {
  const json payment = {{"input",
                         {{"alumno_id", h.alumno},
                          {"grupo_id", h.grupo},
                          {"importe_centimos", 1000 + n},
                          {"fecha", testing::kBigHomeToday},
                          {"metodo", "efectivo"}}}};
  Probe out;
  const auto t0 = Clock::now();
  const int paid = host.send_text("cuentas_crear_cobro", payment.dump());
  const int player = host.send_text("audio_get_state", "{}");
  out.failure = failed(host.wait_reply(paid), "cuentas_crear_cobro");
  out.payment_ms = millis_since(t0);
  if (std::string f = failed(host.wait_reply(player), "audio_get_state"); out.failure.empty()) out.failure = f;
  out.player_ms = millis_since(t0);
  return out;
}

// Payments, each with the player's state behind it, at a steady pace while 24 reports are
// queued, after as many on the idle program.
void BM_DashboardProgramPayment(benchmark::State& state) {
  DashboardHome& h = dashboard_home();
  int n = 0;
  for (auto _ : state) {
    Program p(h);
    constexpr int kIdleProbes = 5;
    double idle_ms = 0;
    std::string failure;
    for (int i = 0; i < kIdleProbes; ++i) {
      const Probe r = probe(p.host, h, n++);
      idle_ms += r.payment_ms / kIdleProbes;
      if (failure.empty()) failure = r.failure;
    }
    const std::vector<int> ids = send_reports(p.host, 3);
    double max_ms = 0, max_player_ms = 0, sum_ms = 0;
    int probes = 0;
    size_t answered = 0;
    std::vector<bool> done(ids.size(), false);
    while (answered < ids.size()) {
      std::this_thread::sleep_for(kProbeEvery);
      const Probe r = probe(p.host, h, n++);
      if (failure.empty()) failure = r.failure;
      max_ms = std::max(max_ms, r.payment_ms);
      max_player_ms = std::max(max_player_ms, r.player_ms);
      sum_ms += r.payment_ms;
      ++probes;
      for (size_t i = 0; i < ids.size(); ++i) {
        if (done[i]) continue;
        if (const auto reply = p.host.take_reply(ids[i])) {
          done[i] = true;
          ++answered;
          if (std::string f = failed(*reply, "report"); failure.empty()) failure = f;
        }
      }
    }
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      break;
    }
    state.SetIterationTime(max_ms / 1000);
    state.counters["probes"] = probes;
    state.counters["idle_ms"] = idle_ms;
    state.counters["mean_ms"] = sum_ms / std::max(probes, 1);
    state.counters["max_ms"] = max_ms;
    state.counters["player_max_ms"] = max_player_ms;
    state.counters["limit_ms"] = kPaymentLimitMs;
    state.counters["ratio"] = max_ms / kPaymentLimitMs;
  }
}
BENCHMARK(BM_DashboardProgramPayment)
    ->Name("Dashboard/program_payment")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace marvolt::bench::dashboard
