// The local store's costs: start-up to the first reply (fresh and existing database) against
// opening one keyed connection, and outbox writes against bare inserts of the same rows.
#include <benchmark/benchmark.h>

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

void BM_StartupExistingDatabase(benchmark::State& state) {
  const fs::path home = fresh_dir();
  first_reply(home);
  for (auto _ : state) first_reply(home);
  fs::remove_all(home);
}
BENCHMARK(BM_StartupExistingDatabase)->Unit(benchmark::kMillisecond)->Iterations(5);

// The floor of the one above, as a whole process too: the same file opened with its key by a
// program that links SQLCipher alone, and the same query. Its goal is in goals.tsv.
void BM_StartupBareOpen(benchmark::State& state) {
  const fs::path home = fresh_dir();
  first_reply(home);
  platform::FileKeychainStore keyring(home / (std::string(build::APP_IDENTIFIER) + "-keyring"));
  auto key = keyring.get(build::APP_IDENTIFIER, security::SQLCIPHER_KEY);
  if (!key || !*key) std::abort();
  const std::string cmd = std::string(MARVOLT_BARE_OPEN) + " " + (home / build::APP_IDENTIFIER / "marvolt.db").string();
  for (auto _ : state) {
    // The passphrase goes through a pipe, never the command line.
    FILE* child = ::popen(cmd.c_str(), "w");
    if (child == nullptr) std::abort();
    std::fputs((**key).c_str(), child);
    std::fputc('\n', child);
    if (::pclose(child) != 0) std::abort();
  }
  fs::remove_all(home);
}
BENCHMARK(BM_StartupBareOpen)->Unit(benchmark::kMillisecond)->Iterations(5);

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
