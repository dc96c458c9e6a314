// The community side's two costs. A search of public sessions (a 50-summary page) through the
// whole command road (token read, client, TLS request, strict decoding, the answer written)
// against bare libcurl round trips of the same bytes plus a bare parse.
// The start-up cleanup on a store of 10,000 foreign sessions of 20 items, 2,000 own sessions and
// 20,000 outbox rows against its statements run bare in one transaction.
// Their goals are in goals.tsv.
#include <benchmark/benchmark.h>

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "bench_store.hpp"
#include "build_config.hpp"
#include "commands/community.hpp"
#include "community/cleanup.hpp"
#include "http/client.hpp"
#include "paired.hpp"
#include "platform/keychain.hpp"
#include "security/keychain.hpp"
#include "support/fake_server.hpp"

namespace marvolt {
namespace {

// Lets a command that wants an application handle run without a shell; the events it emits are
// dropped.
class BenchApp : public shell::AppHandle {
 public:
  void emit(std::string_view, const shell::json&) override {}
};

// Each summary uses its index for the ids, the title and item_count, and doubled braces stand for
// literal ones in the format string. The comma goes before every item but the first, which keeps
// the array valid JSON.
std::string summaries_page() {
  std::string items;
  for (int i = 0; i < 50; ++i) {
    if (i) items += ",";
    items += fmt::format(
        R"({{"id":"s-{0}","tipo":"sesion","titulo":"Sesión pública número {0}","descripcion":"Una clase de verano con )"
        R"(ronda, viaje y cierre","item_count":{0},"vivencia_codes":["vit","afe"],"nivel":"inicial","autor_id":"u-{0}",)"
        R"("autor_nombre":"Ana","autor_apellidos":"Pérez","autor_foto":null,"autor_perfil_rol":"facilitador",)"
        R"("created_at":"2026-01-01T00:00:00.000Z","extra":{{"k":[1,2,3]}}}})",
        i);
  }
  return R"({"items":[)" + items + R"(],"has_more":true})";
}

// Must say the same as the request built in BM_SearchPublicSessions: "verano", four empty filters,
// limit 50 and offset 0. If one changes without the other, the two sides no longer ask for the
// same thing.
constexpr std::string_view kSearchBody =
    R"({"query":"verano","linea_vivencial":null,"nivel":null,"entity_filter":null,"tags_filter":null,"limit":50,"offset":0})";

// Started on first use and never deleted, so it stays up until the process ends and no destructor
// runs at exit.
testing::FakeServer& search_server() {
  static auto* s = [] {
    auto* srv = new testing::FakeServer({.tls = true, .keep_alive = true});
    srv->route("POST", "/api/feed/search-sessions", {testing::Reply::json(200, summaries_page())});
    return srv;
  }();
  return *s;
}

// libcurl may hand over one reply in several pieces, hence the append. Returning any count other
// than size * n would make it fail the transfer.
size_t collect(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// The set1 form takes a reference of its own, so freeing the handle's SSL context leaves the
// caller's store alive for the next round trip.
CURLcode share_store(CURL*, void* ssl_ctx, void* store) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

// One bare round trip of the same request, with the parsed certificate store shared as the
// client shares it, and a bare parse of the reply.
void bare_search(X509_STORE* store, const std::string& url) {
  // A new handle starts with no open connection, so each bare trip pays for connecting and for the
  // TLS handshake.
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Authorization: Bearer bench-token");
  headers = curl_slist_append(headers, "content-type: application/json");
  std::string reply;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // With CAINFO and CAPATH cleared, libcurl loads no default certificates. The trust comes from
  // the store that share_store puts in, already parsed, so no trip pays for reading a certificate
  // file.
  curl_easy_setopt(h, CURLOPT_CAINFO, static_cast<char*>(nullptr));
  curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, share_store);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, store);
  curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  // libcurl does not copy this body; it can point at kSearchBody because that lives as long as the
  // program. The length is passed explicitly, so nothing depends on a terminating zero.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, kSearchBody.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(kSearchBody.size()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
  if (curl_easy_perform(h) != CURLE_OK) std::abort();
  // The header list may be freed only now: libcurl keeps the pointer, not a copy, while the
  // transfer runs.
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  benchmark::DoNotOptimize(nlohmann::json::parse(reply));
}

void BM_SearchPublicSessions(benchmark::State& state) {
  testing::ScopedClientHooks hooks(search_server());
  auto keychain = std::make_shared<platform::MemoryKeychainStore>();
  platform::set_keychain_store(keychain);
  // The command reads its token from this in-memory keychain, which therefore has to be registered
  // and filled before the first call. It is the token that bare_search sends in its header.
  if (!keychain->set(build::APP_IDENTIFIER, security::SESSION_ACCESS, "bench-token")) std::abort();
  bench::BenchStore store("");
  BenchApp app;
  // Parsed once and held until the benchmark ends, since the bare side uses the raw store pointer
  // inside it on every trip.
  const auto anchors = http::trust_anchors({build::API_CA_FILE, testing::FakeServer::ca_file().string()}).value();
  const std::string url = search_server().origin() + "/api/feed/search-sessions";
  community::SearchPublicSessionsRequest request{"verano", {}, {}, {}, {}, 50, 0};
  bench::paired(
      state, [&] { benchmark::DoNotOptimize(bench::answer_size(state, commands::search_public_sessions(app, *store.pool, request))); },
      [&] { bare_search(anchors->store, url); });
  // Takes the registered keychain away again, so this token does not carry over to benchmarks run
  // later.
  platform::set_keychain_store(nullptr);
}
BENCHMARK(BM_SearchPublicSessions)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1000);

// The SQL of cleanup_store_sql() spells this id out as 'me'; the two must stay equal, or no
// session would count as the user's own.
constexpr const char* kCommunityUser = "me";

// Sessions s-1 to s-2000 belong to 'me' and s-2001 to s-12000 to 'otra'; substr(id, 3) drops the
// "s-" to compare the number. Only the foreign ones get items, 20 each, so 200,000 in all. The
// outbox has 10,000 item rows, one per foreign session (qi-1 points at s-2001-i1), and 10,000
// session rows, of which the user's 2,000 are pending.
std::string cleanup_store_sql() {
  return R"sql(
    INSERT INTO usuario (id, email, nombre, created_at, updated_at) VALUES ('me', 'me@x', 'Me', 't', 't'), ('otra', 'o@x', 'O', 't', 't');
    INSERT INTO danza (id, nombre, created_at, updated_at, sync_version) VALUES ('d1', 'Ronda', 't', 't', 3);
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12000)
    INSERT INTO sesion (id, titulo, created_at, updated_at, sync_version) SELECT 's-' || i, 'Sesión ' || i, 't', 't', 3 FROM n;
    INSERT INTO sesion_autor (sesion_id, usuario_id, rol, fecha_incorporacion)
      SELECT id, CASE WHEN CAST(substr(id, 3) AS INTEGER) <= 2000 THEN 'me' ELSE 'otra' END, 'propietario', 't' FROM sesion;
    WITH RECURSIVE k(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM k WHERE j < 19)
    INSERT INTO item_sesion (id, sesion_id, posicion, danza_id, created_at, updated_at, sync_version)
      SELECT s.id || '-i' || j, s.id, j, 'd1', 't', 't', 3 FROM sesion s, k WHERE CAST(substr(s.id, 3) AS INTEGER) > 2000;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)
    INSERT INTO cola_sincronizacion (id, entidad_tipo, entidad_id, operacion, datos, created_at, estado)
      SELECT 'qi-' || i, 'item_sesion', 's-' || (2000 + i) || '-i' || (i % 20), 'actualizar',
             '{"sesion_id":"s-' || (2000 + i) || '"}', 't', 'sincronizado' FROM n;
    INSERT INTO cola_sincronizacion (id, entidad_tipo, entidad_id, operacion, datos, created_at, estado)
      SELECT 'qs-' || id, 'sesion', id, 'actualizar', '{}', 't',
             CASE WHEN CAST(substr(id, 3) AS INTEGER) <= 2000 THEN 'pendiente' ELSE 'sincronizado' END
      FROM sesion WHERE CAST(substr(id, 3) AS INTEGER) <= 10000;
  )sql";
}

// The statements of a run on that store, bare, in one transaction.
std::string bare_cleanup_sql() {
  // The ids to remove are fixed in a temporary table first, because the later deletes take away
  // the rows that decided them. The IS NOT NULL is essential: the 2,000 pending session rows have
  // '{}' as datos, and a NULL in a NOT IN list would leave nothing selected. Attendance goes
  // before the uses it is found through, and the outbox last, since it looks for sessions and
  // items that are gone.
  return fmt::format(R"sql(
    BEGIN;
    CREATE TEMP TABLE cleanup_sesion (id TEXT PRIMARY KEY);
    INSERT INTO cleanup_sesion SELECT id FROM sesion WHERE id NOT IN (
      SELECT json_extract(datos, '$.sesion_id') FROM cola_sincronizacion WHERE estado IN ('pendiente', 'error') AND json_extract(datos, '$.sesion_id') IS NOT NULL
      UNION SELECT sesion_id FROM instancia_uso_sesion WHERE usuario_id = '{0}'
      UNION SELECT sesion_id FROM sesion_autor WHERE usuario_id = '{0}' AND rol = 'propietario');
    DELETE FROM registro_asistencia WHERE instancia_uso_id IN (SELECT id FROM instancia_uso_sesion WHERE sesion_id IN (SELECT id FROM cleanup_sesion));
    DELETE FROM instancia_uso_sesion WHERE sesion_id IN (SELECT id FROM cleanup_sesion);
    DELETE FROM historial_cambio_sesion WHERE sesion_id IN (SELECT id FROM cleanup_sesion);
    DELETE FROM item_sesion WHERE sesion_id IN (SELECT id FROM cleanup_sesion);
    DELETE FROM sesion_autor WHERE sesion_id IN (SELECT id FROM cleanup_sesion);
    DELETE FROM sesion_tag WHERE sesion_id IN (SELECT id FROM cleanup_sesion);
    DELETE FROM sesion_grupo WHERE sesion_id IN (SELECT id FROM cleanup_sesion);
    DELETE FROM sesion_favorita WHERE sesion_id IN (SELECT id FROM cleanup_sesion);
    DELETE FROM coleccion_sesion WHERE sesion_id IN (SELECT id FROM cleanup_sesion);
    DELETE FROM sesion WHERE id IN (SELECT id FROM cleanup_sesion);
    DELETE FROM coleccion WHERE usuario_id != '{0}';
    DELETE FROM elenco_cancion WHERE cancion_id NOT IN (SELECT id FROM cancion);
    DELETE FROM cola_sincronizacion WHERE operacion != 'eliminar' AND (
      (entidad_tipo = 'sesion' AND entidad_id NOT IN (SELECT id FROM sesion))
      OR (entidad_tipo = 'item_sesion' AND entidad_id NOT IN (SELECT id FROM item_sesion)));
    INSERT INTO configuracion_local (clave, valor, updated_at) VALUES ('cleanup_orphan_public_content_v6', 't', 't');
    DROP TABLE temp.cleanup_sesion;
    COMMIT;
  )sql",
                     kCommunityUser);
}

// Shared by the command and its bare SQL so that both meet the same store. A run empties what it
// works on, so each iteration builds a new store while the clock is paused.
template <class F>
void time_cleanup(benchmark::State& state, F one_run) {
  for (auto _ : state) {
    state.PauseTiming();
    auto store = std::make_unique<bench::BenchStore>(cleanup_store_sql());
    std::optional<db::PooledConnection> c;
    c.emplace(store->pool->get().value());
    state.ResumeTiming();
    one_run(**c);
    state.PauseTiming();
    // The connection goes back to its pool before the store that owns the pool is destroyed; the
    // optional and the unique_ptr are there to make that order explicit and keep it untimed.
    c.reset();
    store.reset();
    state.ResumeTiming();
  }
}

void BM_OrphanPublicCleanup(benchmark::State& state) {
  time_cleanup(state, [](db::Connection& c) {
    const auto r = community::cleanup_orphan_public_content(c, kCommunityUser);
    // All 10,000 foreign sessions must have gone; a run that removed fewer would look fast without
    // doing the work.
    if (!r || r->sesiones != 10000) std::abort();
  });
}
BENCHMARK(BM_OrphanPublicCleanup)->Unit(benchmark::kMillisecond)->Iterations(3);

// A benchmark of its own, not a counter of the one above, so the two results have to be compared
// side by side.
void BM_OrphanPublicCleanupBareSql(benchmark::State& state) {
  time_cleanup(state, [](db::Connection& c) {
    if (!c.exec(bare_cleanup_sql())) std::abort();
  });
}
BENCHMARK(BM_OrphanPublicCleanupBareSql)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace marvolt
