// The outbox push against a stateful fake server: chunk limits, the reading of each result, the
// markers' guards, and an edit made while its chunk is in flight.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <fmt/format.h>

#include "core/text.hpp"
#include "http/client.hpp"
#include "support/fake_sync_server.hpp"
#include "support/session_rows.hpp"
#include "support/test_db.hpp"
#include "db/outbox.hpp"
#include "db/queries/sesiones.hpp"
#include "sync/pull.hpp"
#include "sync/push.hpp"

namespace marvolt::sync {
namespace {

using testing::PushScript;

SyncQueueRow row_of_size(size_t bytes) {
  SyncQueueRow r;
  r.datos = std::string(bytes, 'x');
  return r;
}

std::vector<size_t> chunk_sizes(const std::vector<SyncQueueRow>& rows) {
  std::vector<size_t> out;
  for (QueueChunk c : chunk_queue_rows(rows)) out.push_back(c.size());
  return out;
}

TEST(ChunkQueueRowsTest, BoundsRowsAndEstimatedBytes) {
  struct Case {
    std::string name;
    std::vector<size_t> datos_sizes;
    std::vector<size_t> chunks;
  };
  const size_t fits = CHUNK_MAX_BYTES / 2 - CHUNK_ROW_OVERHEAD;  // two of these make exactly 512,000
  const std::vector<Case> cases = {
      {"120 small rows", std::vector<size_t>(120, 10), {50, 50, 20}},
      {"300 KB rows go alone", {300'000, 300'000, 300'000}, {1, 1, 1}},
      {"exactly the limit stays together", {fits, fits}, {2}},
      {"one byte over splits", {fits, fits + 1}, {1, 1}},
      {"an oversized row travels alone between its neighbours", {10, 600'000, 10}, {1, 1, 1}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<SyncQueueRow> rows;
    for (size_t n : c.datos_sizes) rows.push_back(row_of_size(n));
    EXPECT_EQ(chunk_sizes(rows), c.chunks) << c.name;
  }
}

// The entry's time is the row's time of its latest change, or its creation time where it has none.
TEST(PushRequestTest, SendsDataWithSortedKeysAndAnEmptyObjectForBadText) {
  std::vector<SyncQueueRow> rows(4);
  rows[0] = {"q1", "tag", "t1", "crear", R"({"b":1,"a":{"d":2,"c":3}})", "2024-01-01T00:00:00.000Z", "pendiente", 0, {}};
  rows[1] = {"q2", "tag", "t2", "actualizar", "not json", "2024-01-01T00:00:01.000Z", "pendiente", 0, {}};
  rows[2] = {"q3", "tag", "t3", "eliminar", R"({"a":1} trailing)", "2024-01-01T00:00:02.000Z", "pendiente", 0, {}};
  rows[3] = {"q4", "tag", "t4", "actualizar", "{}", "2024-01-01T00:00:03.000Z", "pendiente", 0, {}, "2024-01-02T00:00:00.000Z"};
  const json body = codec::write(push_request(rows));
  EXPECT_EQ(body.dump(),
            R"({"entries":[{"entity_type":"tag","entity_id":"t1","operation":"crear","data":{"a":{"c":3,"d":2},"b":1},)"
            R"("updated_at":"2024-01-01T00:00:00.000Z"},{"entity_type":"tag","entity_id":"t2","operation":"actualizar",)"
            R"("data":{},"updated_at":"2024-01-01T00:00:01.000Z"},{"entity_type":"tag","entity_id":"t3","operation":)"
            R"("eliminar","data":{},"updated_at":"2024-01-01T00:00:02.000Z"},{"entity_type":"tag","entity_id":"t4",)"
            R"("operation":"actualizar","data":{},"updated_at":"2024-01-02T00:00:00.000Z"}]})");
}

class PushChunkTest : public ::testing::Test {
 protected:
  struct QueueState {
    std::string estado;
    int64_t intentos;
    std::optional<std::string> ultimo_error;
    std::optional<std::string> kind;
  };

  std::string queue(const std::string& id, const std::string& datos = R"({"nombre":"x"})") {
    auto c = db_.conn();
    auto q = db::enqueue(*c, "tag", id, db::SyncOperation::Create, json::parse(datos));
    EXPECT_TRUE(q) << q.error().display();
    return q ? *q : std::string();
  }

  QueueState state_of(const std::string& queue_id) {
    auto c = db_.conn();
    return *db::query_one(
        *c, "SELECT estado, intentos, ultimo_error, ultimo_error_kind FROM cola_sincronizacion WHERE id = ?1",
        [](const db::Row& r) {
          return QueueState{r.get<std::string>(0), r.get<int64_t>(1), r.get<std::optional<std::string>>(2),
                            r.get<std::optional<std::string>>(3)};
        },
        queue_id);
  }

  Result<PushChunkOutcome> push_all() {
    auto c = db_.conn();
    auto rows = read_pending_queue(*c);
    if (!rows) return fail(rows.error());
    pending_ = std::move(*rows);
    auto client = http::build_api_client();
    if (!client) return fail(client.error());
    return push_chunk(db_.pool(), *client, "token", pending_);
  }

  testing::TestDb db_;
  testing::FakeSyncServer server_;
  testing::ScopedClientHooks hooks_{server_.http()};
  std::vector<SyncQueueRow> pending_;
};

TEST_F(PushChunkTest, MarksEachRowByItsResult) {
  struct Case {
    std::string id;
    std::optional<PushScript> script;
    std::string estado;
    int64_t intentos;
    std::optional<std::string> error;
    std::optional<std::string> kind;
  };
  const std::vector<Case> cases = {
      {"accepted", std::nullopt, "sincronizado", 0, std::nullopt, std::nullopt},
      {"conflict", PushScript::conflict(json{{"texto", "server"}}), "sincronizado", 0, std::nullopt, std::nullopt},
      {"parked", PushScript::parked(), "error", 1, "not served by this server version: Handler no registrado para este tipo",
       std::nullopt},
      {"invalid", PushScript::rejected("invalid"), "error", 1, "invalid: no detail", "invalid"},
      {"forbidden", PushScript::rejected("forbidden", "owner check"), "error", 1, "forbidden: owner check", "forbidden"},
      {"transient", PushScript::rejected("server_error", "later"), "error", 1, "server_error: later", "server_error"},
  };
  {
    auto c = db_.conn();
    testing::add_usuario(*c, "u1");
    testing::exec_ok(*c, "INSERT INTO tag (id, usuario_id, texto, texto_normalizado, created_at, updated_at) VALUES "
                         "('conflict', 'u1', 'x', 'x', 'a', 'a')");
  }
  std::vector<std::string> ids;
  for (const Case& c : cases) {
    ids.push_back(queue(c.id));
    if (c.script) server_.script_push("tag", c.id, *c.script);
  }
  auto out = push_all();
  ASSERT_TRUE(out) << out.error().display();
  for (size_t i = 0; i < cases.size(); ++i) {
    const QueueState s = state_of(ids[i]);
    EXPECT_EQ(s.estado, cases[i].estado) << cases[i].id;
    EXPECT_EQ(s.intentos, cases[i].intentos) << cases[i].id;
    EXPECT_EQ(s.ultimo_error, cases[i].error) << cases[i].id;
    EXPECT_EQ(s.kind, cases[i].kind) << cases[i].id;
  }
  EXPECT_EQ(out->pushed, 1);
  EXPECT_EQ(out->conflicts, 1);
  EXPECT_EQ(out->errors, 3);
  EXPECT_EQ(out->parked, (std::map<std::string, int64_t>{{"tag", 1}}));
  EXPECT_EQ(out->breakdown, (std::map<std::string, int64_t>{{"forbidden", 1}, {"invalid", 1}, {"server_error", 1}}));
  ASSERT_TRUE(out->sample);
  EXPECT_EQ(out->sample->entity_id, "invalid");
  EXPECT_EQ(out->sample->detail, "no detail");

  // The conflict keeps both versions and the server's copy is applied locally.
  auto c = db_.conn();
  EXPECT_EQ(testing::count(*c, "SELECT COUNT(*) FROM version_conflicto WHERE entidad_id = 'conflict' AND "
                               "datos_descartados = '{\"nombre\":\"x\"}' AND datos_aplicados = '{\"texto\":\"server\"}'"),
            1);
  EXPECT_EQ(testing::count(*c, "SELECT COUNT(*) FROM tag WHERE id = 'conflict' AND texto = 'server'"), 1);
}

// A rejection whose detail is a megabyte: the row, the answer's sample and the list of rejected
// rows quote a few KiB of it with its length, as they quote a failed reply.
TEST_F(PushChunkTest, TheServersDetailOfARejectionIsQuotedNotCopied) {
  const std::string detail(1'000'000, 'd');
  const std::string id = queue("long");
  server_.script_push("tag", "long", PushScript::rejected("forbidden", detail));
  auto out = push_all();
  ASSERT_TRUE(out) << out.error().display();
  const std::string quoted = bounded_quote(detail, http::REPLY_QUOTE_LIMIT);
  EXPECT_EQ(state_of(id).ultimo_error, "forbidden: " + quoted);
  ASSERT_TRUE(out->sample);
  EXPECT_EQ(out->sample->detail, quoted);
  ASSERT_EQ(out->rejected.size(), 1u);
  EXPECT_LT(out->rejected[0].detail.size(), 2 * http::REPLY_QUOTE_LIMIT);
}

TEST_F(PushChunkTest, AShortResultListLeavesTheTrailingRowsWaiting) {
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(queue("t" + std::to_string(i)));
  server_.script_push("tag", "t3", PushScript::omitted());
  auto out = push_all();
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->pushed, 3);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(state_of(ids[i]).estado, i < 3 ? "sincronizado" : "pendiente") << i;
}

TEST_F(PushChunkTest, AFailedRequestOrAnUndecodableReplyTouchesNoRow) {
  const std::vector<testing::Reply> replies = {
      testing::Reply::json(401, "{}"), testing::Reply::json(429, "{}"), testing::Reply::json(500, "oops"),
      testing::Reply::json(200, R"({"results":[{"accepted":true,"accepted":true}]})"),
      testing::Reply::json(200, R"({"results":[{"error":null}]})"), testing::Reply::json(200, "")};
  const std::string id = queue("t1");
  for (const auto& reply : replies) {
    server_.prefix("/api/sync/push", {reply});
    auto out = push_all();
    ASSERT_FALSE(out) << reply.status << " " << reply.body;
    EXPECT_EQ(state_of(id).estado, "pendiente") << reply.body;
    EXPECT_EQ(state_of(id).intentos, 0) << reply.body;
  }
  server_.prefix("/api/sync/push", {testing::Reply::json(200, R"({"results":[{"accepted":true,"accepted":true}]})")});
  auto out = push_all();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().display().rfind("Network error: Failed to parse response: duplicate field `accepted`", 0), 0u)
      << out.error().display();
}

TEST_F(PushChunkTest, AnEditMergedWhileTheChunkIsInFlightStaysWaiting) {
  const std::string id = queue("t1", R"({"nombre":"first"})");
  auto gate = std::make_shared<testing::Gate>();
  server_.prefix("/api/sync/push",
                 {testing::Reply::json(200, R"({"results":[{"accepted":true,"sync_version":3}]})").held_by(gate)});
  auto pushing = std::async(std::launch::async, [&] { return push_all(); });
  gate->await_waiting(1);
  EXPECT_EQ(queue("t1", R"({"nombre":"second"})"), id);  // merged into the waiting row
  gate->release();
  auto out = pushing.get();
  ASSERT_TRUE(out) << out.error().display();

  auto c = db_.conn();
  const auto rows = *read_pending_queue(*c);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, id);
  EXPECT_EQ(rows[0].datos, R"({"nombre":"second"})");
}

TEST_F(PushChunkTest, AConflictDoesNotOverwriteAnEditMadeInFlight) {
  const std::string id = queue("t1", R"({"texto":"first"})");
  {
    auto c = db_.conn();
    testing::add_usuario(*c, "u1");
    testing::exec_ok(*c, "INSERT INTO tag (id, usuario_id, texto, texto_normalizado, created_at, updated_at) VALUES "
                         "('t1', 'u1', 'second', 'second', 'a', 'a')");
  }
  auto gate = std::make_shared<testing::Gate>();
  server_.prefix("/api/sync/push", {testing::Reply::json(200, R"({"results":[{"accepted":false,"server_version":)"
                                                              R"({"texto":"server"},"sync_version":9}]})")
                                        .held_by(gate)});
  auto pushing = std::async(std::launch::async, [&] { return push_all(); });
  gate->await_waiting(1);
  queue("t1", R"({"texto":"second"})");
  gate->release();
  ASSERT_TRUE(pushing.get());
  auto c = db_.conn();
  EXPECT_EQ(testing::count(*c, "SELECT COUNT(*) FROM tag WHERE id = 't1' AND texto = 'second'"), 1);
  EXPECT_EQ(testing::count(*c, "SELECT COUNT(*) FROM cola_sincronizacion WHERE estado = 'pendiente'"), 1);
}

// A conflict leaves the device with the server's row. A copy that says the row is deleted
// deletes it here; without a copy (the server gives none of a deletion), the type's next pull
// starts before the row's version, so that it brings the row; a newer local edit waiting to be
// pushed keeps both as they were.
TEST_F(PushChunkTest, AConflictLeavesTheDeviceWithTheServersRow) {
  struct Case {
    std::string name;
    std::string result;                    // the server's answer to the row
    std::optional<std::string> watermark;  // the tag type's, before the push
    std::optional<std::string> after;      // and after it
    int64_t live;                          // the tag row held live afterwards
    bool edited_in_flight = false;
  };
  const std::vector<Case> cases = {
      {"no copy: the pull starts before its version", R"({"accepted":false,"sync_version":9})", "20", "8", 1},
      {"no copy, a watermark already before it", R"({"accepted":false,"sync_version":9})", "5", "5", 1},
      {"no copy and no version: from the start", R"({"accepted":false})", "20", "0", 1},
      {"no copy and nothing pulled yet", R"({"accepted":false,"sync_version":9})", std::nullopt, std::nullopt, 1},
      {"a copy of a deleted row", R"({"accepted":false,"sync_version":9,"server_version":{"eliminado":true,"texto":"x"}})",
       "20", "20", 0},
      {"no copy, an edit made in flight", R"({"accepted":false,"sync_version":9})", "20", "20", 1, true},
  };
  {
    auto c = db_.conn();
    testing::add_usuario(*c, "u1");
  }
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    {
      auto c = db_.conn();
      for (const char* table : {"cola_sincronizacion", "tag"}) testing::exec_ok(*c, std::string("DELETE FROM ") + table);
      testing::exec_ok(*c, "DELETE FROM configuracion_local WHERE clave = 'sync_watermark.tag'");
      testing::exec_ok(*c, "INSERT INTO tag (id, usuario_id, texto, texto_normalizado, created_at, updated_at) VALUES "
                           "('t1', 'u1', 'x', 'x', 'a', 'a')");
      if (k.watermark)
        testing::exec_ok(*c, "INSERT INTO configuracion_local (clave, valor) VALUES ('sync_watermark.tag', '" +
                                 *k.watermark + "')");
    }
    queue("t1", R"({"texto":"x"})");
    auto gate = std::make_shared<testing::Gate>();
    server_.prefix("/api/sync/push", {testing::Reply::json(200, R"({"results":[)" + k.result + "]}").held_by(gate)});
    auto pushing = std::async(std::launch::async, [&] { return push_all(); });
    gate->await_waiting(1);
    if (k.edited_in_flight) queue("t1", R"({"texto":"y"})");
    gate->release();
    auto out = pushing.get();
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_EQ(out->conflicts, 1);
    auto c = db_.conn();
    EXPECT_EQ(*db::query_optional(*c, "SELECT valor FROM configuracion_local WHERE clave = 'sync_watermark.tag'",
                                  [](const db::Row& r) { return r.get<std::string>(0); }),
              k.after);
    EXPECT_EQ(testing::count(*c, "SELECT COUNT(*) FROM tag WHERE id = 't1' AND eliminado = 0"), k.live);
  }
}

// A write-back the store refuses fails the chunk; so does a conflict's server copy that can be
// neither applied nor set aside (one that can be set aside lets the chunk go on, below).
TEST_F(PushChunkTest, AFailedLocalWriteAfterTheServerAnsweredFailsTheChunk) {
  struct Case {
    std::string id;
    std::optional<PushScript> script;
    std::vector<std::string> triggers;  // refuse the local writes that follow the server's answer
  };
  const std::vector<Case> cases = {
      {"accepted", std::nullopt, {"BEFORE UPDATE OF sync_version ON tag"}},
      {"conflict", PushScript::conflict(json{{"texto", "server"}}),
       {"BEFORE UPDATE ON tag", "BEFORE INSERT ON sync_pull_apartado"}},
  };
  {
    auto c = db_.conn();
    testing::add_usuario(*c, "u1");
  }
  for (const Case& k : cases) {
    auto c = db_.conn();
    testing::exec_ok(*c, "INSERT INTO tag (id, usuario_id, texto, texto_normalizado, created_at, updated_at) VALUES ('" +
                             k.id + "', 'u1', '" + k.id + "', '" + k.id + "', 'a', 'a')");
    for (size_t i = 0; i < k.triggers.size(); ++i)
      testing::exec_ok(*c, fmt::format("CREATE TRIGGER refuse_write_{} {} BEGIN SELECT RAISE(ABORT, 'local write "
                                       "refused'); END",
                                       i, k.triggers[i]));
    const std::string queued = queue(k.id, R"({"texto":"edited"})");
    if (k.script) server_.script_push("tag", k.id, *k.script);
    auto out = push_all();
    ASSERT_FALSE(out) << k.id;
    EXPECT_EQ(out.error().display(), "Database error: local write refused") << k.id;
    EXPECT_EQ(state_of(queued).estado, "sincronizado") << k.id << ": the server has it";
    for (size_t i = 0; i < k.triggers.size(); ++i) testing::exec_ok(*c, fmt::format("DROP TRIGGER refuse_write_{}", i));
  }
}

// A conflict whose server copy cannot be applied here (a value out of the column's reach, or a
// write the store refuses) is set aside as a pulled row is, with what this device holds of the
// row beside it, and the chunk goes on: the rows around it are marked by their own results.
TEST_F(PushChunkTest, AConflictCopyThatCannotBeAppliedIsSetAsideAndTheChunkGoesOn) {
  std::string sid;
  {
    auto c = db_.conn();
    testing::add_usuario(*c, "u1");
    sid = testing::add_sesion(*c, "u1", "Clase");
    testing::exec_ok(*c, "INSERT INTO tag (id, usuario_id, texto, texto_normalizado, created_at, updated_at) VALUES "
                         "('t9', 'u1', 'x', 'x', 'a', 'a')");
    testing::clear_outbox(*c);
  }
  struct Case {
    std::string name;
    std::string type, id;
    json copy;
    std::string trigger;  // refuses the copy's write, when given
    std::string failure;  // the start of the failure kept with it
  };
  const std::vector<Case> cases = {
      {"a value beyond the column's range", "sesion", sid,
       json{{"id", sid}, {"titulo", "Clase del lunes"}, {"duracion_estimada_segundos", int64_t{1} << 40}}, "",
       "Sync error: Pulled sesion.duracion_estimada_segundos does not fit its column"},
      {"a write the store refuses", "tag", "t9", json{{"texto", "server"}}, "BEFORE UPDATE ON tag",
       "Database error: local write refused"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto c = db_.conn();
    if (!k.trigger.empty())
      testing::exec_ok(*c, "CREATE TRIGGER refuse_copy " + k.trigger + " BEGIN SELECT RAISE(ABORT, 'local write refused'); END");
    const std::string before = queue("before");
    ASSERT_TRUE(db::enqueue(*c, k.type, k.id, db::SyncOperation::Update, json{{"id", k.id}, {"titulo", "Clase"}}));
    const std::string after = queue("after");
    server_.script_push(k.type, k.id, PushScript::conflict(k.copy));
    auto out = push_all();
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_EQ(out->pushed, 2);
    EXPECT_EQ(out->conflicts, 1);
    EXPECT_EQ(out->set_aside, 1);
    for (const std::string& q : {before, after}) EXPECT_EQ(state_of(q).estado, "sincronizado");
    EXPECT_EQ(testing::count(*c, "SELECT COUNT(*) FROM cola_sincronizacion WHERE estado <> 'sincronizado'"), 0);
    const auto kept = db::query_one(
        *c, "SELECT ultimo_error, datos_locales IS NOT NULL FROM sync_pull_apartado WHERE entidad_tipo = ?1 AND entidad_id = ?2",
        [](const db::Row& r) { return std::pair{r.get<std::string>(0), r.get<int64_t>(1)}; }, k.type, k.id);
    ASSERT_TRUE(kept) << kept.error().display();
    EXPECT_EQ(kept->first.rfind(k.failure, 0), 0u) << kept->first;
    EXPECT_EQ(kept->second, 1);
    EXPECT_EQ(testing::count(*c, "SELECT COUNT(*) FROM version_conflicto WHERE entidad_id = '" + k.id + "'"), 1);
    if (!k.trigger.empty()) testing::exec_ok(*c, "DROP TRIGGER refuse_copy");
    testing::clear_outbox(*c);
  }
  auto c = db_.conn();
  EXPECT_EQ(testing::count(*c, "SELECT COUNT(*) FROM sesion WHERE id = '" + sid + "' AND titulo = 'Clase'"), 1);

  // A later conflict whose copy applies takes the older copy's place.
  ASSERT_TRUE(db::enqueue(*c, "sesion", sid, db::SyncOperation::Update, json{{"id", sid}, {"titulo", "Clase"}}));
  server_.script_push("sesion", sid, PushScript::conflict(json{{"id", sid}, {"titulo", "Clase del martes"}}));
  auto out = push_all();
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->set_aside, 0);
  EXPECT_EQ(testing::count(*c, "SELECT COUNT(*) FROM sesion WHERE id = '" + sid + "' AND titulo = 'Clase del martes'"), 1);
  EXPECT_EQ(testing::count(*c, "SELECT COUNT(*) FROM sync_pull_apartado WHERE entidad_tipo = 'sesion'"), 0);
}

// A local change of a row whose newer server copy is set aside goes out on that copy: the columns
// the change left as they were when the copy was kept take the copy's values (one this device
// cannot hold only in the push), the columns it changed keep its own, the deletion mark among
// them; a copy older than the row here is left alone. The rebase is made once.
TEST_F(PushChunkTest, AChangeOfARowWhoseNewerCopyIsSetAsideGoesOutOnThatCopy) {
  constexpr int64_t kWide = int64_t{1} << 40;
  struct Case {
    std::string name;
    int64_t copy_version;  // the row here holds version 5
    bool copy_deleted = false;
    std::string change;  // the local change: an SQL assignment of the session, or "delete"
    // Expected: the pushed operation, title, description, duration and deletion mark, and the
    // row's title, description and deletion mark here.
    std::string op;
    std::string pushed_titulo;
    json pushed_descripcion, pushed_duracion;
    bool pushed_deleted;
    std::string titulo_here;
    std::optional<std::string> descripcion_here;
    int64_t deleted_here;
  };
  const std::vector<Case> cases = {
      {"a column left alone takes the copy's value", 7, false, "descripcion = 'Notas'", "actualizar", "Clase del lunes",
       "Notas", kWide, false, "Clase del lunes", "Notas", 0},
      {"a column changed here keeps this device's", 7, false, "titulo = 'Mía'", "actualizar", "Mía", "Copia", kWide, false,
       "Mía", "Copia", 0},
      {"a deletion here carries the copy's values", 7, false, "delete", "eliminar", "Clase del lunes", "Copia", kWide, true,
       "Clase del lunes", "Copia", 1},
      {"a copy that deletes the row makes the change a deletion", 7, true, "descripcion = 'Notas'", "eliminar",
       "Clase del lunes", "Notas", kWide, true, "Clase del lunes", "Notas", 1},
      {"a copy older than the row here is left alone", 4, false, "descripcion = 'Notas'", "actualizar", "Clase", "Notas",
       nullptr, false, "Clase", "Notas", 0},
  };
  auto c = db_.conn();
  testing::add_usuario(*c, "u1");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string sid = testing::add_sesion(*c, "u1", "Clase");
    testing::exec_ok(*c, "UPDATE sesion SET sync_version = 5 WHERE id = '" + sid + "'");
    testing::clear_outbox(*c);
    json data = db::sesion_to_json(db::load_sesion(*c, sid).value());
    data["titulo"] = "Clase del lunes";
    data["descripcion"] = "Copia";
    data["duracion_estimada_segundos"] = kWide;
    if (k.copy_deleted) data = db::deleted_row_payload(data, "2024-01-02T00:00:00.000Z");
    const PullEntity copy{"sesion", sid, data, k.copy_version, k.copy_deleted, "2024-01-02T00:00:00.000Z"};
    ASSERT_TRUE(set_aside_server_copy(*c, copy, "does not fit"));

    const db::Sesion held = db::load_sesion(*c, sid).value();
    if (k.change == "delete") {
      testing::exec_ok(*c, "UPDATE sesion SET eliminado = 1, eliminado_at = 'now' WHERE id = '" + sid + "'");
      ASSERT_TRUE(db::enqueue(*c, "sesion", sid, db::SyncOperation::Delete, db::deleted_row_payload(db::sesion_to_json(held), "now")));
    } else {
      testing::exec_ok(*c, "UPDATE sesion SET " + k.change + " WHERE id = '" + sid + "'");
      ASSERT_TRUE(db::enqueue(*c, "sesion", sid, db::SyncOperation::Update, db::sesion_to_json(db::load_sesion(*c, sid).value())));
    }
    // The session's row among those waiting (a deletion taken from the copy queues its children's).
    std::optional<SyncQueueRow> row;
    for (int round = 0; round < 2; ++round) {
      auto read = read_pending_queue(*c);
      ASSERT_TRUE(read) << read.error().display();
      const auto it = std::find_if(read->begin(), read->end(), [&](const SyncQueueRow& r) { return r.entidad_tipo == "sesion"; });
      ASSERT_NE(it, read->end());
      if (row) {
        EXPECT_EQ(it->datos, row->datos) << "rebased again";
      }
      row = *it;
    }
    EXPECT_EQ(row->operacion, k.op);
    const json pushed = json::parse(row->datos);
    EXPECT_EQ(pushed.value("titulo", ""), k.pushed_titulo) << pushed.dump();
    EXPECT_EQ(pushed.value("descripcion", json()), k.pushed_descripcion) << pushed.dump();
    EXPECT_EQ(pushed.value("duracion_estimada_segundos", json()), k.pushed_duracion) << pushed.dump();
    EXPECT_EQ(pushed.value("eliminado", false), k.pushed_deleted) << pushed.dump();
    const auto here = db::query_one(
        *c, "SELECT titulo, descripcion, eliminado, duracion_estimada_segundos IS NULL FROM sesion WHERE id = ?1",
        [](const db::Row& r) {
          return std::tuple{r.get<std::string>(0), r.get<std::optional<std::string>>(1), r.get<int64_t>(2), r.get<int64_t>(3)};
        },
        sid);
    ASSERT_TRUE(here) << here.error().display();
    EXPECT_EQ(std::get<0>(*here), k.titulo_here);
    EXPECT_EQ(std::get<1>(*here), k.descripcion_here);
    EXPECT_EQ(std::get<2>(*here), k.deleted_here);
    EXPECT_EQ(std::get<3>(*here), 1) << "a value this device cannot hold is not written here";
    testing::clear_outbox(*c);
  }
}

// The chunk's marks commit together: a chunk of 50 accepted rows adds to the write-ahead log
// what one commit of the rows' pages takes, not a commit per mark. When a mark fails, the marks
// before it stay and the rest wait, as they would had each been committed alone.
TEST_F(PushChunkTest, TheMarksOfAChunkCommitTogetherAndKeepThoseBeforeAFailure) {
  std::vector<std::string> ids;
  for (int i = 0; i < 50; ++i) ids.push_back(queue("t" + std::to_string(i)));
  auto wal_frames = [&] {
    auto c = db_.conn();
    return db::query_one(*c, "PRAGMA wal_checkpoint(PASSIVE)", [](const db::Row& r) { return r.get<int64_t>(1); })
        .value();
  };
  {
    auto c = db_.conn();
    testing::exec_ok(*c, "PRAGMA wal_checkpoint(TRUNCATE)");
  }
  ASSERT_EQ(wal_frames(), 0);
  auto out = push_all();
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->pushed, 50);
  EXPECT_LT(wal_frames(), 25) << "a commit per mark writes the rows' pages again each time";

  ids.clear();
  for (int i = 0; i < 5; ++i) ids.push_back(queue("u" + std::to_string(i)));
  {
    auto c = db_.conn();
    testing::exec_ok(*c, "CREATE TRIGGER refuse_third_mark BEFORE UPDATE OF estado ON cola_sincronizacion "
                         "WHEN OLD.entidad_id = 'u2' BEGIN SELECT RAISE(ABORT, 'mark refused'); END");
  }
  out = push_all();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().display(), "Database error: mark refused");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(state_of(ids[i]).estado, i < 2 ? "sincronizado" : "pendiente") << i;
}

TEST_F(PushChunkTest, AcceptedLinkRowsHaveNoVersionToWriteBack) {
  // One link table without a version column, one with a version but no id column.
  std::vector<std::string> ids;
  for (const char* type : {"sesion_tag", "coleccion_sesion"}) {
    auto c = db_.conn();
    auto q = db::enqueue(*c, type, db::link_id("a", "b"), db::SyncOperation::Create, json::object());
    ASSERT_TRUE(q) << q.error().display();
    ids.push_back(*q);
  }
  auto out = push_all();
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->pushed, 2);
  for (const std::string& id : ids) EXPECT_EQ(state_of(id).estado, "sincronizado");
}

TEST_F(PushChunkTest, MarkersOnlyTouchWaitingRows) {
  const std::string id = queue("t1");
  auto c = db_.conn();
  testing::exec_ok(*c, "UPDATE cola_sincronizacion SET estado = 'sincronizado'");
  EXPECT_FALSE(*mark_error(*c, id, "late failure"));
  EXPECT_FALSE(*mark_error_with_kind(*c, id, "invalid", "late failure"));
  EXPECT_EQ(state_of(id).estado, "sincronizado");
  EXPECT_EQ(state_of(id).intentos, 0);
}

}  // namespace
}  // namespace marvolt::sync
