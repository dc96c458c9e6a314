// The catalogue-editing commands against their floors, on a loopback server:
// - a 500-item admin_remote_list_canciones page (three artists and two song sets per item),
//   called through the command table as the front end calls it, against one bare libcurl GET
//   of the same bytes with one nlohmann parse and one dump.
// - 1,000 admin_remote_update_cancion calls, 16 in flight, against 1,000 bare PATCH round trips
//   of the same bodies, 16 in flight, each handed to a thread and its answer back.
// Their goals are in bench/goals.tsv.
#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "admin_bench_support.hpp"
#include "bench_store.hpp"
#include "build_config.hpp"
#include "commands/admin_catalog.hpp"
#include "dispatch/command_table.hpp"
#include "runtime/runtime.hpp"
#include "support/fake_admin_publishing.hpp"
#include "support/fake_server.hpp"

namespace {

using namespace marvolt;
using Clock = std::chrono::steady_clock;

constexpr const char* kList = "/api/admin/canciones";
constexpr const char* kUpdate = "/api/admin/canciones/c1";
const std::string kUpdateBody = R"({"album":null,"bpm":120.5,"titulo":"Nueva"})";

std::string canciones_page() {
  nlohmann::ordered_json data = nlohmann::ordered_json::array();
  for (int i = 0; i < 500; ++i) {
    nlohmann::ordered_json artistas = nlohmann::ordered_json::array();
    for (int a = 0; a < 3; ++a)
      artistas.push_back({{"id", fmt::format("a{}", a)}, {"nombre", fmt::format("Artista {}", a)}, {"rol", "principal"},
                          {"orden", a + 1}});
    data.push_back({{"id", fmt::format("c{}", i)}, {"code", fmt::format("C{:05}", i)}, {"titulo", "Canción de prueba"},
                    {"artistas", artistas}, {"album", "Álbum"}, {"duracionSegundos", 215.5},
                    {"elencos", {{{"id", "s1"}, {"nombre", "Oficial"}, {"etiqueta", "of"}}, {{"id", "s2"}, {"nombre", "Otro"}}}},
                    {"danzasCount", i % 7}, {"coleccionReferencia", nullptr}, {"updatedAt", "2026-12-16T01:00:00Z"}});
  }
  return nlohmann::ordered_json{{"data", data}, {"pagination", {{"page", 1}, {"limit", 500}, {"total", 9000}}}}.dump();
}

testing::FakeServer& catalog_server() {
  static auto* s = [] {
    // Connections stay open, as the product server's do, for the floors and the commands alike.
    auto* srv = new testing::FakeServer(testing::FakeServer::Options{.keep_alive = true});
    srv->route("GET", kList, {testing::Reply::json(200, canciones_page())});
    srv->route("PATCH", kUpdate, {testing::Reply::json(200, R"({"id":"c1","updated":true})")});
    return srv;
  }();
  return *s;
}


const dispatch::CommandTable& table() {
  static auto* t = [] {
    auto* table = new dispatch::CommandTable();
    commands::admin_catalog::register_admin_catalog(*table);
    return table;
  }();
  return *t;
}

// Calls the command as the front end does and waits for its answer's JSON text.
std::string call(const std::string& cmd, json args) { return testing::call_command(table(), cmd, std::move(args)).value.dump(); }

struct Bare {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  std::string reply;
  explicit Bare(const std::string& url, const std::string* body = nullptr) {
    headers = curl_slist_append(headers, "Authorization: Bearer bench-admin-token");
    headers = curl_slist_append(headers, "X-Marvolt-Device-Id: 11111111-2222-4333-8444-555555555555");
    if (body) {
      headers = curl_slist_append(headers, "Content-Type: application/json");
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PATCH");
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->c_str());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    }
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, bench::collect_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
  }
  ~Bare() {
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
  }
  bool perform() {
    reply.clear();
    return curl_easy_perform(h) == CURLE_OK;
  }
};

void BM_ListCancionesPage500(benchmark::State& state) {
  bench::sign_in_bench_admin();
  testing::ScopedClientHooks hooks(catalog_server());
  Bare bare(catalog_server().origin() + kList + "?page=1&limit=500");
  double command_s = 0, bare_s = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const std::string answer = call("admin_remote_list_canciones", {{"limit", 500}});
    benchmark::DoNotOptimize(answer);
    const auto t1 = Clock::now();
    if (!bare.perform()) state.SkipWithError("bare send failed");
    const std::string dumped = nlohmann::ordered_json::parse(bare.reply).dump();
    benchmark::DoNotOptimize(dumped);
    const auto t2 = Clock::now();
    const double c = std::chrono::duration<double>(t1 - t0).count();
    command_s += c;
    bare_s += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(c);
  }
  state.counters["bare_ms"] = bare_s * 1000 / static_cast<double>(state.iterations());
  state.counters["ratio"] = command_s / bare_s;
}
BENCHMARK(BM_ListCancionesPage500)->Unit(benchmark::kMillisecond)->Iterations(50)->UseManualTime();

// Sixteen threads that run the sends handed to them, each answer handed back through a promise:
// the two hand-offs every asynchronous command makes (to a worker and back to its caller) done
// the plainest way, without the rest of the command.
class HandOffPool {
 public:
  HandOffPool() {
    for (int i = 0; i < 16; ++i) threads_.emplace_back([this] { serve(); });
  }
  ~HandOffPool() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    ready_.notify_all();
    for (auto& t : threads_) t.join();
  }
  HandOffPool(const HandOffPool&) = delete;
  HandOffPool& operator=(const HandOffPool&) = delete;

  // Runs the send on one of the threads and waits for it.
  void run(std::function<void()> send) {
    std::promise<void> done;
    auto answered = done.get_future();
    {
      std::lock_guard lock(mutex_);
      queue_.push_back([&send, &done] {
        send();
        done.set_value();
      });
    }
    ready_.notify_one();
    answered.get();
  }

 private:
  void serve() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// The command's time is divided by that of the bare sends each made through a HandOffPool (the
// "ratio", the goal's): every asynchronous command makes those two hand-offs, and on a machine
// busier than its cores they alone take 1.6 to 1.8 times the bare sends, though they add under a
// thousand instructions to a send's 81,000 (the rest is waiting for a core). The "bare_ratio"
// counter divides it by the bare sends themselves.
void BM_UpdateCancion16InFlight(benchmark::State& state) {
  bench::sign_in_bench_admin();
  testing::ScopedClientHooks hooks(catalog_server());
  const json args = {{"cancionId", "c1"}, {"data", {{"titulo", "Nueva"}, {"album", nullptr}, {"bpm", 120.5}}}};
  std::vector<std::unique_ptr<Bare>> bare;
  for (int t = 0; t < 16; ++t) bare.push_back(std::make_unique<Bare>(catalog_server().origin() + kUpdate, &kUpdateBody));
  // A database task sent to the runtime while the updates are in flight: how long it waits.
  bench::BenchStore store("CREATE TABLE IF NOT EXISTS bench_probe(x INTEGER); INSERT INTO bench_probe VALUES (1);");
  auto update = [&](int) { benchmark::DoNotOptimize(call("admin_remote_update_cancion", args)); };
  auto bare_update = [&](int t) {
    if (!bare[static_cast<size_t>(t)]->perform()) std::abort();
  };
  // One round of each first, untimed: the first command of a process parses the CA bundle
  // (about 20 ms here, which the bare sends, not verifying anything, never do) and the runtime
  // starts the workers beyond its usual number. Both stay for the rounds timed after it; the
  // cold round's ratio is kept as a counter.
  const double cold_ratio = bench::sixteen_in_flight(1000, update) / bench::sixteen_in_flight(1000, bare_update);
  HandOffPool hand_off;
  double command_s = 0, bare_s = 0, handed_s = 0, db_s = 0;
  for (auto _ : state) {
    std::promise<double> probed;
    auto probe = probed.get_future();
    std::atomic<int> sent{0};
    const double c = bench::sixteen_in_flight(1000, [&](int t) {
      if (sent.fetch_add(1) == 500) {
        const auto at = Clock::now();
        runtime::Runtime::global().spawn([&store, &probed, at] {
          auto conn = store.pool->get();
          if (!conn || !(*conn)->exec("SELECT count(*) FROM bench_probe")) std::abort();
          probed.set_value(std::chrono::duration<double>(Clock::now() - at).count());
        });
      }
      update(t);
    });
    db_s += probe.get();
    const double b = bench::sixteen_in_flight(1000, bare_update);
    handed_s += bench::sixteen_in_flight(1000, [&](int t) { hand_off.run([&] { bare_update(t); }); });
    command_s += c;
    bare_s += b;
    state.SetIterationTime(c);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["handed_ms"] = handed_s * 1000 / n;
  state.counters["ratio"] = command_s / handed_s;
  state.counters["bare_ms"] = bare_s * 1000 / n;
  state.counters["bare_ratio"] = command_s / bare_s;
  state.counters["db_task_ms"] = db_s * 1000 / n;
  state.counters["cold_ratio"] = cold_ratio;
}
BENCHMARK(BM_UpdateCancion16InFlight)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace
