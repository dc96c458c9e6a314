// The notification centre and the collection visibility change against their floors, in the
// same iteration: a bare loopback POST of the same bytes plus the bare reminder SELECT, and the
// same UPDATEs and outbox rows in one bare transaction.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "bench_store.hpp"
#include "build_config.hpp"
#include "session/authed_requests.hpp"
#include "core/time.hpp"
#include "http/client.hpp"
#include "paired.hpp"
#include "platform/keychain.hpp"
#include "commands/profile.hpp"
#include "profile/notifications.hpp"
#include "profile/visibility.hpp"
#include "security/keychain.hpp"
#include "support/fake_server.hpp"
#include "support/recording_app.hpp"
#include "support/test_tokens.hpp"

namespace marvolt {
namespace {

// Times two profile commands, each beside a hand-written counterpart, with both sides handed to
// bench::paired over one ProfileFixture. The fixture fills a store from fill_sql, puts a one-hour
// token in an in-memory keychain and starts a fake server, on which the notification benchmark
// sets its route. Both sides of a pair draw connections from the same pool and work on the same
// rows. In the visibility pair they also share a flag that the command side flips, so the command
// has to run before its floor.
constexpr const char* kProfileUser = "bench-user";

std::string fill_sql(int reminders, int subcollections) {
  std::string sql = fmt::format(
      "INSERT INTO usuario (id, email, nombre, created_at, updated_at) VALUES ('{0}', 'b@x', 'b', 't', 't');"
      "INSERT INTO coleccion (id, nombre, usuario_id, posicion, created_at, updated_at) VALUES "
      "('top', 'top', '{0}', 0, 't', 't');",
      kProfileUser);
  // The type 'cuentas_cuotas' and archivado 0 make each reminder match the bare SELECT below. Days
  // run from 1 to 28 and seconds from 0 to 59, so reminder 29 is dated 2 January at second 29. The
  // pattern repeats after 420 rows, so many of the 2,000 reminders share a timestamp.
  for (int i = 0; i < reminders; ++i)
    sql += fmt::format(
        "INSERT INTO notificacion (id, usuario_id, tipo, titulo, contenido, referencia_tipo, referencia_id, leido, "
        "archivado, created_at) VALUES ('r{0}', '{1}', 'grupos', 'cuentas.comun.avisos.cuotas', '{{}}', "
        "'cuentas_cuotas', 'x{0}', {2}, 0, '2024-01-{3:02}T00:00:{4:02}.000Z');",
        i, kProfileUser, i % 2, 1 + i % 28, i % 60);
  for (int i = 0; i < subcollections; ++i)
    sql += fmt::format(
        "INSERT INTO coleccion (id, nombre, usuario_id, coleccion_padre_id, posicion, created_at, updated_at) VALUES "
        "('sub{0}', 'sub', '{1}', 'top', {0}, 't', 't');",
        i, kProfileUser);
  return sql;
}

// Members are built in declaration order, so the keychain and the token exist when the constructor
// body uses them. On the way out the hooks go before the server they were given.
struct ProfileFixture {
  explicit ProfileFixture(int reminders, int subcollections) : store(fill_sql(reminders, subcollections)) {
    platform::set_keychain_store(keychain);
    (void)keychain->set(build::APP_IDENTIFIER, security::SESSION_ACCESS, token);
  }
  // Runs before the members are destroyed, so the keychain setting is cleared while the fixture is
  // still whole.
  ~ProfileFixture() { platform::set_keychain_store(nullptr); }

  bench::BenchStore store;
  testing::TokenKeys keys;  // the session key that verifies the token below
  std::shared_ptr<platform::MemoryKeychainStore> keychain = std::make_shared<platform::MemoryKeychainStore>();
  std::string token = testing::TokenKeys::rs256(testing::TokenKeys::claims(kProfileUser, testing::unix_now_seconds() + 3600));
  testing::FakeServer server{testing::FakeServer::Options{.keep_alive = true}};
  testing::ScopedClientHooks hooks{server};
  testing::RecordingApp app;
};

void BM_ListNotificationsVsBare(benchmark::State& state) {
  ProfileFixture f(2000, 0);
  std::string entries = "[";
  // These entries fall on 1 February, later than the reminders, which are all in January. The
  // first one gets no leading comma, which keeps the array valid JSON.
  for (int i = 0; i < 300; ++i)
    entries += fmt::format(
        R"({}{{"id":"s{}","usuario_id":"u","tipo":"social","titulo":"t","contenido":"c","leido":false,"archivado":false,"created_at":"2024-02-01T00:00:{:02}.000Z"}})",
        i ? "," : "", i, i % 60);
  entries += "]";
  f.server.route("POST", "/api/notifications/list", {testing::Reply::json(200, entries)});
  const std::string body = R"({"tipo":null,"archivado":null})";
  bench::paired(
      state,
      [&] {
        auto listed = profile::list_notifications(f.app, *f.store.pool, {});
        // 2,300 is the 2,000 stored reminders plus the 300 entries of the reply. If either count
        // changes, this one has to follow.
        if (bench::failed(state, listed) || bench::failed_check(state, listed->size() == 2300, "not 2,300 notifications"))
          return;
      },
      [&] {
        auto reply = http::post_json<json>("/api/notifications/list", f.token, body);
        if (!reply) std::abort();
        auto c = f.store.pool->get().value();
        // The ESCAPE clause makes the underscore literal; without it, it would match any
        // character. The bound false equals the stored archivado 0, so all 2,000 reminders come
        // back.
        auto rows = db::query(
                        *c,
                        "SELECT id, usuario_id, tipo, titulo, contenido, referencia_tipo, referencia_id, leido, "
                        "archivado, created_at FROM notificacion WHERE referencia_tipo LIKE 'cuentas\\_%' ESCAPE '\\' "
                        "AND archivado = ?1 ORDER BY created_at DESC",
                        [](const db::Row& r) {
                          std::array<db::Value, 10> row;
                          for (int i = 0; i < 10; ++i) row[static_cast<size_t>(i)] = r.value(i);
                          return row;
                        },
                        false)
                        .value();
        benchmark::DoNotOptimize(rows);
      });
}
BENCHMARK(BM_ListNotificationsVsBare)->Unit(benchmark::kMillisecond)->Iterations(200)->UseManualTime();

void BM_CollectionVisibilityVsBare(benchmark::State& state) {
  ProfileFixture f(0, 100);
  bool flag = false;
  bench::paired(
      state,
      [&] {
        // Alternates true, false, true, so a call does not ask for the value the previous one set.
        // The floor reads the same variable and must not flip it again.
        flag = !flag;
        if (!commands::set_content_visibility(*f.store.pool, {"top", "coleccion", flag})) std::abort();
      },
      [&] {
        auto c = f.store.pool->get().value();
        const std::string now = utc_now_iso();
        auto r = db::in_transaction(*c, [&]() -> Result<void> {
          MV_TRY(db::execute(*c, "UPDATE coleccion SET es_publica = ?1, updated_at = ?2 WHERE id = 'top' AND eliminado = 0",
                             flag, now));
          MV_TRY(db::execute(*c,
                             "UPDATE coleccion SET es_publica = ?1, updated_at = ?2 WHERE coleccion_padre_id = 'top' "
                             "AND eliminado = 0",
                             flag, now));
          // Yields 101 ids here, 'top' and its 100 children, which are exactly the rows the two
          // UPDATEs touch. A collection outside 'top' would add work the command may not do.
          auto ids = MV_TRY(db::query(*c, "SELECT id FROM coleccion WHERE usuario_id = ?1 ORDER BY id",
                                      [](const db::Row& row) { return row.get<std::string>(0); }, std::string(kProfileUser)));
          for (const auto& id : ids) {
            // Read after the UPDATEs in the same transaction, so the payload carries the new
            // es_publica and updated_at.
            const std::string row = MV_TRY(db::query_scalar<std::string>(
                *c,
                "SELECT json_object('id', id, 'nombre', nombre, 'usuario_id', usuario_id, 'coleccion_padre_id', "
                "coleccion_padre_id, 'posicion', posicion, 'es_publica', es_publica, 'notas_publicas', notas_publicas, "
                "'updated_at', updated_at) FROM coleccion WHERE id = ?1",
                id));
            // Rewrites the payload of a record still marked 'pendiente' and inserts none; matching
            // no row is not an error to SQLite.
            MV_TRY(db::execute(*c,
                               "UPDATE cola_sincronizacion SET datos = ?1 WHERE entidad_tipo = 'coleccion' AND "
                               "entidad_id = ?2 AND estado = 'pendiente'",
                               row, id));
          }
          return {};
        });
        if (!r) std::abort();
      });
}
BENCHMARK(BM_CollectionVisibilityVsBare)->Unit(benchmark::kMillisecond)->Iterations(200)->UseManualTime();

}  // namespace
}  // namespace marvolt
