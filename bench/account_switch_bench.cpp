// The hand-over of a heavy store from one user to another (the large catalogue, 2,000 sessions
// of 20 items, 500 students and 5,000 outbox rows of the previous user): the user switch with
// its orphan dump and wipe, against the floor of the wipe's 47 deletions run bare in one
// transaction.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "bench_store.hpp"
#include "catalog_data.hpp"
#include "session/user_switch.hpp"
#include "config/paths.hpp"
#include "security/jwt.hpp"
#include "support/test_tokens.hpp"

namespace marvolt {
namespace {

constexpr const char* kNext = "bench-next-user";

// The previous user's rows, put back before every run.
constexpr const char* kUserRows = R"sql(
  INSERT OR IGNORE INTO usuario (id, email, nombre, created_at, updated_at)
    VALUES ('bench-user', 'b@example.com', 'B', 't', 't');
  WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)
  INSERT INTO sesion (id, titulo, created_at, updated_at) SELECT 'ses-' || i, 'Sesión ' || i, 't', 't' FROM n;
  INSERT INTO sesion_autor (sesion_id, usuario_id, rol, fecha_incorporacion)
    SELECT id, 'bench-user', 'propietario', 't' FROM sesion WHERE id LIKE 'ses-%';
  WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 19)
  INSERT INTO item_sesion (id, sesion_id, posicion, created_at, updated_at)
    SELECT s.id || '-' || n.i, s.id, n.i, 't', 't' FROM sesion s, n WHERE s.id LIKE 'ses-%';
  WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500)
  INSERT INTO alumno (id, usuario_id, nombre, email, created_at, updated_at)
    SELECT 'al-' || i, 'bench-user', 'Alumno ' || i, 'al' || i || '@example.com', 't', 't' FROM n;
  WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)
  INSERT INTO cola_sincronizacion (id, entidad_tipo, entidad_id, operacion, datos, created_at, estado)
    SELECT 'q-' || i, 'sesion', 'ent-' || i, 'actualizar',
           '{"titulo":"Sesión ' || i || '","descripcion":"' || substr(hex(zeroblob(100)), 1, 200) || '"}',
           printf('2024-01-01T00:00:%02d.000Z', i % 60), 'pendiente' FROM n;
  INSERT OR REPLACE INTO configuracion_local (clave, valor, updated_at) VALUES ('last_user_id', 'bench-user', 't');
)sql";

struct SwitchStore {
  bench::BenchStore store{""};
  std::string token;

  SwitchStore() {
    auto c = store.pool->get().value();
    if (!bench::generate_catalog(*c)) std::abort();
    // The data directory of the dumps is recorded once per process: a folder of its own.
    static const std::filesystem::path dumps = [] {
      std::string tmpl = (std::filesystem::temp_directory_path() / "mv-bench-dumps-XXXXXX").string();
      return std::filesystem::path(::mkdtemp(tmpl.data()));
    }();
    config::APP_DATA_DIR.set(dumps);
    security::set_session_public_key_pem(testing::TokenKeys::public_pem());
    token = testing::TokenKeys::rs256(testing::TokenKeys::claims(kNext, testing::unix_now_seconds() + 3600));
  }
  void refill() {
    auto c = store.pool->get().value();
    auto filled = c->exec(std::string("BEGIN;") + kUserRows + "COMMIT;");
    if (!filled) {
      std::fprintf(stderr, "refill: %s\n", filled.error().display().c_str());
      std::abort();
    }
    for (const auto& e : std::filesystem::directory_iterator(*config::APP_DATA_DIR.get()))
      if (e.path().filename().string().starts_with("unsynced_")) std::filesystem::remove(e.path());
  }
};

void BM_UserSwitchWithDump(benchmark::State& state) {
  SwitchStore s;
  for (auto _ : state) {
    state.PauseTiming();
    s.refill();
    state.ResumeTiming();
    if (!session::apply_user_switch(*s.store.pool, s.token).value()) std::abort();
  }
}
BENCHMARK(BM_UserSwitchWithDump)->Unit(benchmark::kMillisecond)->Iterations(3);

// The floor: the wipe's statements alone in one transaction, no dump, no key read.
void BM_UserSwitchBareDeletes(benchmark::State& state) {
  SwitchStore s;
  for (auto _ : state) {
    state.PauseTiming();
    s.refill();
    state.ResumeTiming();
    auto c = s.store.pool->get().value();
    db::Transaction tx = db::Transaction::begin(*c).value();
    if (!c->exec("PRAGMA defer_foreign_keys = ON") || !session::wipe_other_users_data(*c, kNext) || !tx.commit())
      std::abort();
  }
}
BENCHMARK(BM_UserSwitchBareDeletes)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace marvolt
