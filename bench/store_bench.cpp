// The local store's costs: start-up to the first reply (fresh and existing database) against a
// bare keyed open in a process of its own, opening one keyed connection, and outbox writes
// against bare inserts of the same rows.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "build_config.hpp"
#include "core/digest.hpp"
#include "db/migrations.hpp"
#include "db/pool.hpp"
#include "platform/keychain.hpp"
#include "security/keychain.hpp"
#include "db/outbox.hpp"

namespace {

namespace fs = std::filesystem;
using namespace marvolt;

fs::path fresh_dir() {
  std::string tmpl = (fs::temp_directory_path() / "mv-bench-XXXXXX").string();
  return fs::path(::mkdtemp(tmpl.data()));
}

// One request through the real program; the time is process start to exit after the reply.
void first_reply(const fs::path& home) {
  const std::string cmd = "printf '{\"id\":1,\"cmd\":\"get_config\",\"args\":{\"clave\":\"x\"}}\\n' | env -u "
                          "DBUS_SESSION_BUS_ADDRESS MARVOLT_LOG=off XDG_DATA_HOME=" +
                          home.string() + " " MARVOLT_BINARY " --headless > /dev/null";
  if (std::system(cmd.c_str()) != 0) std::abort();
}

void BM_StartupFreshDatabase(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path home = fresh_dir();
    state.ResumeTiming();
    first_reply(home);
    state.PauseTiming();
    fs::remove_all(home);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartupFreshDatabase)->Unit(benchmark::kMillisecond)->Iterations(5);

// The floor, as a whole process too: the same file opened with its key by a program that links
// SQLCipher alone, and the same query. The passphrase goes through a pipe, never the command
// line.
void bare_open(const std::string& cmd, const char* passphrase) {
  FILE* child = ::popen(cmd.c_str(), "w");
  if (child == nullptr) std::abort();
  std::fputs(passphrase, child);
  std::fputc('\n', child);
  if (::pclose(child) != 0) std::abort();
}

// The start-up and its floor in the same iteration, taking turns at going first: both are
// mostly one key derivation, whose time follows the processor's speed of the moment, and a
// process started just after another meets the system still tearing the first one down.
void BM_StartupExistingDatabase(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const fs::path home = fresh_dir();
  first_reply(home);
  platform::FileKeychainStore keyring(home / (std::string(build::APP_IDENTIFIER) + "-keyring"));
  auto key = keyring.get(build::APP_IDENTIFIER, security::SQLCIPHER_KEY);
  if (!key || !*key) std::abort();
  const char* passphrase = (**key).c_str();
  const std::string cmd = std::string(MARVOLT_BARE_OPEN) + " " + (home / build::APP_IDENTIFIER / "marvolt.db").string();
  double program_s = 0, floor_s = 0;
  bool program_first = true;
  for (auto _ : state) {
    const auto seconds = [](auto&& run) {
      const auto t0 = Clock::now();
      run();
      return std::chrono::duration<double>(Clock::now() - t0).count();
    };
    double program = 0, floor = 0;
    if (program_first) {
      program = seconds([&] { first_reply(home); });
      floor = seconds([&] { bare_open(cmd, passphrase); });
    } else {
      floor = seconds([&] { bare_open(cmd, passphrase); });
      program = seconds([&] { first_reply(home); });
    }
    program_first = !program_first;
    program_s += program;
    floor_s += floor;
    state.SetIterationTime(program);
  }
  fs::remove_all(home);
  state.counters["floor_ms"] = floor_s * 1000 / static_cast<double>(state.iterations());
  state.counters["ratio"] = program_s / floor_s;
}
BENCHMARK(BM_StartupExistingDatabase)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();

// The floor: one keyed connection, which pays one key derivation; and the pool of four the
// start-up opens on an existing file, whose connections share one derivation.
void BM_OpenPool(benchmark::State& state) {
  const fs::path dir = fresh_dir();
  db::PoolOptions options;
  options.size = static_cast<size_t>(state.range(0));
  {
    auto pool = db::DbPool::open(dir / "marvolt.db", std::string(64, 'a'), options).value();
    (void)db::execute(*pool->get().value(), "CREATE TABLE t (x)");
  }
  for (auto _ : state) {
    auto pool = db::DbPool::open(dir / "marvolt.db", std::string(64, 'a'), options).value();
    benchmark::DoNotOptimize(pool);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_OpenPool)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(5);

struct OutboxDb {
  fs::path dir = fresh_dir();
  std::shared_ptr<db::DbPool> pool;
  OutboxDb() {
    db::PoolOptions one;
    one.size = 1;
    pool = db::DbPool::open(dir / "marvolt.db", std::string(64, 'a'), one).value();
    auto c = pool->get().value();
    db::run_migrations(*c).value();
  }
  ~OutboxDb() {
    pool.reset();
    fs::remove_all(dir);
  }
};

constexpr int kRows = 2000;

// New entities, or (range 1) the same 20 entities again and again, so most calls merge.
void BM_Enqueue(benchmark::State& state) {
  OutboxDb db;
  auto c = db.pool->get().value();
  const json datos = {{"id", "x"}, {"titulo", "Sesión de prueba"}, {"duracion_estimada_segundos", 3600}};
  const bool merging = state.range(0) == 1;
  int64_t n = 0;
  for (auto _ : state) {
    (void)db::in_transaction(*c, [&]() -> Result<void> {
      for (int i = 0; i < kRows; ++i) {
        const std::string id = merging ? "s-" + std::to_string(i % 20) : "s-" + std::to_string(n++);
        MV_TRY(db::enqueue(*c, "sesion", id, db::SyncOperation::Update, datos));
      }
      return {};
    });
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Enqueue)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_BareInsert(benchmark::State& state) {
  OutboxDb db;
  auto c = db.pool->get().value();
  const std::string datos = json{{"id", "x"}, {"titulo", "Sesión de prueba"}, {"duracion_estimada_segundos", 3600}}.dump();
  int64_t n = 0;
  for (auto _ : state) {
    (void)db::in_transaction(*c, [&]() -> Result<void> {
      for (int i = 0; i < kRows; ++i) {
        MV_TRY(db::execute(*c,
                           "INSERT INTO cola_sincronizacion (id, entidad_tipo, entidad_id, operacion, datos, created_at) "
                           "VALUES (?1, 'sesion', ?2, 'actualizar', ?3, '2024-01-01T00:00:00.000Z')",
                           new_uuid_v4(), "s-" + std::to_string(n++), datos));
      }
      return {};
    });
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_BareInsert)->Unit(benchmark::kMillisecond);

}  // namespace
