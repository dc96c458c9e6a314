// The sync engine's costs on 20,000 changed rows of about 1 KB: the push (400 chunks of 50) and
// the pull with its apply, each against its floor in the same run: the same reads, marks and
// upserts as bare SQL, and the same request bodies over bare loopback HTTP. Their goals are in
// goals.tsv. The longest hold of the write lock (the pull commits its applied rows in batches,
// the push each chunk's marks together) is reported as a counter.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench_store.hpp"
#include "http/client.hpp"
#include "support/fake_server.hpp"
#include "paired.hpp"
#include "support/fake_sync_server.hpp"
#include "sync/cycle_state.hpp"
#include "db/outbox.hpp"
#include "sync/pull.hpp"
#include "sync/push.hpp"
#include "sync/server_copy.hpp"

namespace {

using namespace marvolt;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 20'000;
const std::string kSyncUser = "11111111-1111-4111-8111-111111111111";

std::string fill_sql() {
  return "INSERT INTO usuario (id, email, nombre, created_at, updated_at) VALUES ('" + kSyncUser +
         "', 'u@example.com', 'U', 'a', 'a');";
}

json tag_payload(int i) {
  const std::string t = "tag-" + std::to_string(i);
  return json{{"created_at", "2024-01-01T00:00:00.000Z"}, {"texto", t}, {"texto_normalizado", t + std::string(900, 'x')},
              {"usuario_id", kSyncUser}};
}

void fill_outbox(db::DbPool& pool) {
  auto c = pool.get().value();
  (void)c->exec("BEGIN");
  for (int i = 0; i < kRows; ++i)
    if (!db::enqueue(*c, "tag", "t" + std::to_string(i), db::SyncOperation::Create, tag_payload(i))) std::abort();
  (void)c->exec("COMMIT");
}

void BM_SyncPush(benchmark::State& state) {
  testing::FakeSyncServer server;
  testing::ScopedClientHooks hooks(server.http());
  for (auto _ : state) {
    state.PauseTiming();
    bench::BenchStore store(fill_sql());
    fill_outbox(*store.pool);
    const http::Client client = http::build_sync_cycle_client().value();
    state.ResumeTiming();
    std::vector<sync::SyncQueueRow> rows = [&] {
      auto c = store.pool->get().value();
      return sync::read_pending_queue(*c).value();
    }();
    for (sync::QueueChunk chunk : sync::chunk_queue_rows(rows))
      if (bench::failed(state, sync::push_chunk(*store.pool, client, "token", chunk))) break;
  }
}
BENCHMARK(BM_SyncPush)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same bodies, made as the push makes them since no push can skip them, sent over bare HTTP
// (with the content type, without which the server refuses them unread) to the same server,
// whose work is thus on both sides; then each row's marks (the queue row and the entity's
// version) as bare statements.
void BM_SyncPushFloor(benchmark::State& state) {
  testing::FakeSyncServer sync_server;
  testing::FakeServer& server = sync_server.http();
  testing::ScopedClientHooks hooks(server);
  for (auto _ : state) {
    state.PauseTiming();
    bench::BenchStore store(fill_sql());
    fill_outbox(*store.pool);
    const http::Client client = http::build_api_client().value();
    state.ResumeTiming();
    std::vector<std::string> bodies;
    {
      auto c = store.pool->get().value();
      const auto rows = sync::read_pending_queue(*c).value();
      for (sync::QueueChunk chunk : sync::chunk_queue_rows(rows))
        bodies.push_back(codec::write(sync::push_request(chunk)).dump());
    }
    auto c = store.pool->get().value();
    auto ids = db::query(*c, "SELECT id, entidad_id FROM cola_sincronizacion WHERE estado = 'pendiente' ORDER BY created_at, rowid",
                         [](const db::Row& r) { return std::pair{r.get<std::string>(0), r.get<std::string>(1)}; })
                   .value();
    for (const std::string& body : bodies) {
      http::Request req;
      req.method = "POST";
      req.url = server.origin() + "/api/sync/push";
      req.headers.push_back({"content-type", "application/json"});
      req.body = body;
      // A body the server refused (as it refuses one without its content type) was never read.
      const auto reply = client.send(std::move(req));
      if (!reply || reply->status != 200) std::abort();
    }
    // Each chunk's marks in one commit, as the push makes them.
    for (size_t i = 0; i < ids.size(); ++i) {
      if (i % sync::CHUNK_MAX_ROWS == 0) (void)c->exec(i == 0 ? "BEGIN IMMEDIATE" : "COMMIT; BEGIN IMMEDIATE");
      (void)db::execute(*c, "UPDATE cola_sincronizacion SET estado = 'sincronizado' WHERE id = ?1", ids[i].first);
      (void)db::execute(*c, "UPDATE tag SET sync_version = ?1 WHERE id = ?2", int64_t{1}, ids[i].second);
    }
    if (!ids.empty()) (void)c->exec("COMMIT");
  }
}
BENCHMARK(BM_SyncPushFloor)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SyncPull(benchmark::State& state) {
  testing::FakeSyncServer server;
  server.set_page_size(kRows);
  for (int i = 0; i < kRows; ++i) server.put("tag", "t" + std::to_string(i), tag_payload(i));
  testing::ScopedClientHooks hooks(server.http());
  for (auto _ : state) {
    state.PauseTiming();
    bench::BenchStore store(fill_sql());
    sync::CycleState cycle(*store.pool, http::build_sync_cycle_client().value(), SecretString(std::string("token")));
    state.ResumeTiming();
    if (bench::failed(state, sync::pull_user_data(cycle)) ||
        bench::failed_check(state, cycle.pull.pulled == kRows, "not every row was pulled"))
      break;
  }
}
BENCHMARK(BM_SyncPull)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same reply body over bare HTTP and the same rows written by fixed upserts in the same
// commit batches; the longest batch of the engine's apply is measured here on the same rows.
void BM_SyncPullFloor(benchmark::State& state) {
  testing::FakeSyncServer sync_server;
  sync_server.set_page_size(kRows);
  for (int i = 0; i < kRows; ++i) sync_server.put("tag", "t" + std::to_string(i), tag_payload(i));
  testing::ScopedClientHooks hooks(sync_server.http());
  const http::Client client = http::build_api_client().value();
  double longest_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    bench::BenchStore store(fill_sql());
    auto c = store.pool->get().value();
    const std::string body = codec::write(sync::pull_request(*c).value()).dump();
    state.ResumeTiming();
    http::Request req;
    req.method = "POST";
    req.url = sync_server.http().origin() + "/api/sync/pull";
    req.body = body;
    auto reply = client.send(std::move(req));
    if (!reply) std::abort();
    const json parsed = json::parse(reply->body);
    size_t written = 0;
    (void)c->exec("BEGIN IMMEDIATE");
    for (const auto& b : parsed["buckets"])
      for (const auto& e : b["entities"]) {
        if (written++ % sync::APPLY_BATCH_ROWS == 0 && written > 1) (void)c->exec("COMMIT; BEGIN IMMEDIATE");
        const auto& d = e["data"];
        (void)db::execute(*c,
                          "INSERT INTO tag (id, created_at, texto, texto_normalizado, usuario_id, sync_version, updated_at) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(id) DO UPDATE SET texto = excluded.texto",
                          e["entity_id"].get<std::string>(), d["created_at"].get<std::string>(), d["texto"].get<std::string>(),
                          d["texto_normalizado"].get<std::string>(), d["usuario_id"].get<std::string>(),
                          e["sync_version"].get<int64_t>(), e["updated_at"].get<std::string>());
      }
    (void)c->exec("COMMIT");
    state.PauseTiming();
    // The engine's apply of the same rows again, in its commit batches, for the longest hold.
    sync::ColumnCache columns;
    std::vector<sync::PullEntity> entities;
    for (const auto& b : parsed["buckets"])
      for (const auto& e : b["entities"]) entities.push_back(codec::read<sync::PullEntity>(e).value());
    for (size_t start = 0; start < entities.size(); start += sync::APPLY_BATCH_ROWS) {
      const auto t0 = Clock::now();
      (void)c->exec("BEGIN IMMEDIATE");
      for (size_t i = start; i < std::min(entities.size(), start + sync::APPLY_BATCH_ROWS); ++i)
        (void)sync::apply_pulled_entity(*c, entities[i], columns);
      (void)c->exec("COMMIT");
      longest_ms = std::max(longest_ms, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    state.ResumeTiming();
  }
  state.counters["longest_write_ms"] = longest_ms;
}
BENCHMARK(BM_SyncPullFloor)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
