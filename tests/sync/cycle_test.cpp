// Whole sync cycles in the test process against the stateful fake server: the status events, the
// answers, failures that end or do not end a cycle, and overlapping calls.
#include <gtest/gtest.h>

#include <future>

#include "build_config.hpp"
#include "commands/sync.hpp"
#include "db/connection.hpp"
#include "security/auth_retry.hpp"
#include "security/keychain.hpp"
#include "session/tokens.hpp"
#include "support/fake_sync_server.hpp"
#include "support/log_capture.hpp"
#include "support/recording_app.hpp"
#include "support/session_rows.hpp"
#include "support/file_keychain_session.hpp"
#include "support/test_db.hpp"
#include "db/outbox.hpp"
#include "db/queries/sesiones.hpp"

namespace marvolt::commands {
namespace {

using testing::count;
using testing::exec_ok;

class CycleTest : public ::testing::Test {
 protected:
  void queue_tags(int n) {
    auto c = db_.conn();
    for (int i = 0; i < n; ++i) {
      const std::string id = "t" + std::to_string(i);
      ASSERT_TRUE(db::enqueue(*c, "tag", id, db::SyncOperation::Create,
                                json{{"usuario_id", user_.id()}, {"texto", id}, {"texto_normalizado", id},
                                     {"created_at", "2024-01-01T00:00:00.000Z"}}));
    }
  }
  std::vector<std::string> statuses() {
    std::vector<std::string> out;
    for (const auto& p : app_.payloads(SYNC_STATUS_EVENT))
      out.push_back(p["status"].get<std::string>() + (p["error"].is_null() ? "" : ":" + p["error"].get<std::string>()));
    return out;
  }
  int64_t n(const std::string& sql) {
    auto c = db_.conn();
    return count(*c, sql);
  }
  std::string new_sesion(std::string titulo, std::optional<std::string> descripcion = std::nullopt) {
    auto c = db_.conn();
    db::CreateSesionInput in;
    in.titulo = std::move(titulo);
    in.descripcion = std::move(descripcion);
    return db::insert_sesion_with_owner(*c, in, user_.id()).value().id;
  }

  // A server whose front refuses push bodies over `limit` bytes, one session whose description
  // is longer than that, and ten small sessions made after it: the cycle sets the large row aside
  // with an error that names it and pushes everything else.
  void push_past_a_row_too_large(size_t limit, size_t description_bytes) {
    server_.set_push_body_limit(limit);
    const std::string big = new_sesion("Grande", std::string(description_bytes, 'x'));
    std::vector<std::string> small;
    for (int i = 0; i < 10; ++i) small.push_back(new_sesion("Sesión " + std::to_string(i)));

    auto r = run_sync_cycle(app_, db_.pool());
    for (const std::string& id : small) EXPECT_TRUE(server_.entity("sesion", id)) << id;
    EXPECT_FALSE(server_.entity("sesion", big));
    ASSERT_TRUE(r) << r.error().display();
    auto c = db_.conn();
    const auto error = db::query_scalar<std::optional<std::string>>(
        *c, "SELECT ultimo_error FROM cola_sincronizacion WHERE entidad_tipo = 'sesion' AND entidad_id = ?1 AND "
            "estado = 'error'",
        big);
    ASSERT_TRUE(error && *error) << "the large row is in error";
    EXPECT_NE((*error)->find("too large for the server"), std::string::npos) << **error;
    EXPECT_NE((*error)->find("sesion " + big), std::string::npos) << **error;
    EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM cola_sincronizacion WHERE estado <> 'sincronizado'"), 1);
    EXPECT_GE(r->errors, 1u);
    // The status names the failure, which names the row.
    EXPECT_TRUE(statuses().back().starts_with("error:Some items failed to sync: Network error: sesion " + big +
                                              " is too large for the server"))
        << statuses().back();
  }

  testing::TestDb db_;
  testing::SignedInUser user_{db_};
  testing::FakeSyncServer server_;
  testing::ScopedClientHooks hooks_{server_.http()};
  testing::RecordingApp app_;
};

TEST_F(CycleTest, AQuietCycleGoesFromSyncingToIdle) {
  auto r = run_sync_cycle(app_, db_.pool());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(codec::write(*r).dump(), R"({"pushed":0,"pulled":0,"conflicts":0,"errors":0})");
  EXPECT_EQ(statuses(), (std::vector<std::string>{"syncing", "idle"}));
  EXPECT_TRUE(app_.payloads(SYNC_APPLIED_EVENT).empty());
}

TEST_F(CycleTest, SignedOutEndsBeforeAnyStatus) {
  user_.sign_out();
  auto r = run_sync_cycle(app_, db_.pool());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AppError::unauthorized("Not authenticated"));
  EXPECT_TRUE(app_.events().empty());
}

TEST_F(CycleTest, PushesThenPullsBackAndReportsWhatChanged) {
  queue_tags(3);
  server_.put("gasto", "remote", json::array());  // one entity that cannot apply
  server_.script_push("tag", "t2", testing::PushScript::rejected("server_error", "later"));
  auto r = run_sync_cycle(app_, db_.pool());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->pushed, 2u);
  EXPECT_EQ(r->pulled, 2u);  // the two stored tags come back
  EXPECT_EQ(r->errors, 2u);  // the rejection and the bad entity
  EXPECT_EQ(statuses(), (std::vector<std::string>{"syncing", "error:Some items failed to sync"}));
  ASSERT_EQ(app_.payloads(SYNC_APPLIED_EVENT).size(), 1u);
  EXPECT_EQ(app_.payloads(SYNC_APPLIED_EVENT)[0]["entity_types"], json::array({"tag"}));
  // The rejected row waits for the next cycle, which sends it again.
  app_.clear();
  auto again = run_sync_cycle(app_, db_.pool());
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(again->pushed, 1u);
  EXPECT_EQ(n("SELECT COUNT(*) FROM cola_sincronizacion WHERE estado <> 'sincronizado'"), 0);
}

// A pulled row that cannot be written here is not dropped without a word: the cycle that sets it
// aside logs it once and counts it, and the status names it until a copy of it applies. The
// cycles after it retry it quietly: no log line, no error (an ERROR at every cycle would fill the
// log and send a diagnostic report every half hour for as long as the row stays), while the status
// still names it. A newer copy that fails otherwise is logged and counted once again.
TEST_F(CycleTest, APulledRowThatCannotApplyIsShownByTheStatusUntilItApplies) {
  const auto apply_failures = [] { return testing::LogCapture::instance().find("Sync pull apply failed").size(); };
  const std::string not_null = "1 pulled change could not be applied; first alumno al-x: "
                               "Database error: NOT NULL constraint failed: alumno.nombre";
  server_.put("alumno", "al-x", json{{"usuario_id", user_.id()}});  // no name
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE(cycle);
    app_.clear();
    testing::LogCapture::instance().clear();
    auto r = run_sync_cycle(app_, db_.pool());
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->errors, cycle == 0 ? 1u : 0u);
    EXPECT_EQ(apply_failures(), cycle == 0 ? 1u : 0u);
    EXPECT_EQ(statuses(), (std::vector<std::string>{"syncing", cycle == 0 ? "error:Some items failed to sync"
                                                                          : "error:" + not_null}));
    auto status = get_sync_status(db_.pool());
    ASSERT_TRUE(status) << status.error().display();
    EXPECT_EQ(status->indicator, "error");
    EXPECT_EQ(status->last_error, not_null);
  }
  // Another device's newer copy fails otherwise: one more log line and error, then quiet again.
  server_.put("alumno", "al-x", json{{"nombre", "Ana"}});  // no owner
  for (int cycle = 0; cycle < 2; ++cycle) {
    SCOPED_TRACE(cycle);
    testing::LogCapture::instance().clear();
    auto r = run_sync_cycle(app_, db_.pool());
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->errors, cycle == 0 ? 1u : 0u);
    EXPECT_EQ(apply_failures(), cycle == 0 ? 1u : 0u);
  }
  server_.put("alumno", "al-x", json{{"usuario_id", user_.id()}, {"nombre", "Ana"}});
  app_.clear();
  auto r = run_sync_cycle(app_, db_.pool());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->errors, 0u);
  EXPECT_EQ(statuses(), (std::vector<std::string>{"syncing", "idle"}));
  auto status = get_sync_status(db_.pool());
  ASSERT_TRUE(status) << status.error().display();
  EXPECT_EQ(codec::write(*status).dump(),
            R"({"indicator":"idle","pending_count":0,"unnotified_conflicts":0,"last_error":null})");
  EXPECT_EQ(n("SELECT COUNT(*) FROM alumno WHERE id = 'al-x' AND nombre = 'Ana'"), 1);
}

TEST_F(CycleTest, AnUnreachableServerFailsTheChunkAndTheCycle) {
  queue_tags(60);
  testing::FakeServer closed;
  testing::ScopedClientHooks unreachable(closed);
  closed.stop();
  auto r = run_sync_cycle(app_, db_.pool());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::NetworkOffline);
  EXPECT_EQ(statuses(), (std::vector<std::string>{"syncing", "error:Network offline: server unreachable"}));
  EXPECT_EQ(n("SELECT COUNT(*) FROM cola_sincronizacion WHERE estado = 'error' AND ultimo_error = "
              "'Network offline: server unreachable'"),
            50);
  EXPECT_EQ(n("SELECT COUNT(*) FROM cola_sincronizacion WHERE estado = 'pendiente'"), 10);
}

// A row larger than a chunk's bound travels alone, so the server's refusal names it at once.
TEST_F(CycleTest, ARowTooLargeForTheServerInAChunkOfItsOwnHoldsUpNothingAfterIt) {
  push_past_a_row_too_large(1'000'000, 1'500'000);
}

// A server whose limit is below the chunk's bound refuses a whole chunk: it is halved until the
// row too large stands alone.
TEST_F(CycleTest, AChunkRefusedAsTooLargeIsHalvedUntilTheRowTooLargeStandsAlone) {
  push_past_a_row_too_large(64'000, 100'000);
}

// Halving a chunk refused as too large does not change what another failure does: the half that
// failed carries it, and what comes after waits for the next cycle.
TEST_F(CycleTest, AnotherFailureOfAHalfStopsThePushAsItStopsAChunk) {
  queue_tags(10);
  server_.prefix("/api/sync/push", {testing::Reply::text(413, "too big"), testing::Reply::text(503, "busy")});
  auto r = run_sync_cycle(app_, db_.pool());
  ASSERT_FALSE(r);  // nothing was pushed or pulled: the push's failure is the answer
  EXPECT_EQ(r.error().display(), "Network error: Server error (503 Service Unavailable): busy");
  EXPECT_EQ(server_.http().count("/api/sync/push"), 2u);
  EXPECT_TRUE(server_.pushed().empty());
  EXPECT_EQ(n("SELECT COUNT(*) FROM cola_sincronizacion WHERE estado = 'error' AND ultimo_error LIKE "
              "'%503 Service Unavailable%' AND entidad_id IN ('t0', 't1', 't2', 't3', 't4')"),
            5);
  EXPECT_EQ(n("SELECT COUNT(*) FROM cola_sincronizacion WHERE estado = 'pendiente'"), 5);
}

// A push answered with a 2 MB error page: the rows, the answer and the status each quote a few
// KiB of it with its length, instead of a copy each (2 MB a row made the database grow by 80 MB
// for 40 rows).
TEST_F(CycleTest, AServersErrorPageIsQuotedNotCopied) {
  queue_tags(40);
  const std::string page = "<html><body>" + std::string(2'000'000, 'x') + "</body></html>";
  server_.prefix("/api/sync/push", {testing::Reply::text(500, page, "text/html")});
  auto r = run_sync_cycle(app_, db_.pool());
  ASSERT_FALSE(r);
  const std::string quoted = fmt::format("Server error (500 Internal Server Error): {}… ({} bytes)",
                                         page.substr(0, 4096), page.size());
  EXPECT_EQ(r.error(), AppError::network(quoted));
  EXPECT_EQ(statuses(), (std::vector<std::string>{"syncing", "error:Network error: " + quoted}));
  auto c = db_.conn();
  EXPECT_EQ(db::query_scalar<int64_t>(*c, "SELECT COUNT(*) FROM cola_sincronizacion WHERE estado = 'error' AND "
                                          "ultimo_error = ?1",
                                      "Network error: " + quoted)
                .value(),
            40);
  EXPECT_LT(db::query_scalar<int64_t>(*c, "SELECT MAX(length(CAST(ultimo_error AS BLOB))) FROM cola_sincronizacion")
                .value(),
            8 * 1024);
}

// A pull whose reply head carries a header line larger than libcurl reads: the cycle answers
// its counts (the pushed row, the failed pull), and the status says what failed.
TEST_F(CycleTest, APullMeetingAnOversizedHeaderSaysWhatFailed) {
  queue_tags(1);
  server_.prefix("/api/sync/pull",
                 {testing::Reply::json(200, R"({"buckets":[]})").header("X-Padding", std::string(200 * 1024, 'a'))});
  auto r = run_sync_cycle(app_, db_.pool());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->pushed, 1u);
  EXPECT_EQ(r->errors, 1u);
  EXPECT_EQ(statuses(), (std::vector<std::string>{"syncing", "error:Some items failed to sync: Network error: the "
                                                             "reply's header is too large to read (over 100 KiB in one "
                                                             "line)"}));
}

// A page of the pull has a bound of its own, far below the catalogue's: 40 MB is refused.
// The page of every type is read up to 32 MiB. Past that, each type is asked for alone and read
// up to 64 MiB; a type larger even alone fails by itself, named, and the other types still come.
TEST_F(CycleTest, APullPageHasABoundOfItsOwn) {
  testing::Reply page = testing::Reply::json(200, "");
  page.streamed_bytes = size_t{40} << 20;
  testing::Reply type_page = page;
  type_page.streamed_bytes = size_t{70} << 20;
  server_.prefix("/api/sync/pull", {page, type_page});
  server_.put("tag", "t-luz", json{{"usuario_id", user_.id()}, {"texto", "luz"}, {"texto_normalizado", "luz"},
                                   {"created_at", "2024-01-01T00:00:00.000Z"}});
  auto r = run_sync_cycle(app_, db_.pool());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->pulled, 1u);
  EXPECT_EQ(r->errors, 1u);
  const std::string first_type(db::SYNCABLE_ENTITY_TYPES.front());
  EXPECT_EQ(statuses().back(), "error:Some items failed to sync: Network error: Pulled " + first_type +
                                   " rows too large to read: Failed to read response: body larger than 67108864 bytes");
  EXPECT_EQ(server_.http().count("/api/sync/pull"), 1u + 36u);
  EXPECT_EQ(n("SELECT COUNT(*) FROM tag WHERE id = 't-luz'"), 1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM configuracion_local WHERE clave = 'sync_watermark." + first_type + "'"), 0);

  // The same with nothing else to move: the cycle answers the type's failure.
  server_.prefix("/api/sync/pull", {page, type_page});
  auto quiet = run_sync_cycle(app_, db_.pool());
  ASSERT_FALSE(quiet);
  EXPECT_EQ(quiet.error(), AppError::network("Pulled " + first_type + " rows too large to read: Failed to read "
                                             "response: body larger than 67108864 bytes"));
}

TEST_F(CycleTest, ARefusedTokenIsRefreshedOnceAndThePushReplayed) {
  queue_tags(1);
  (void)user_.keychain().set(build::APP_IDENTIFIER, security::SESSION_REFRESH, "r1");
  server_.prefix("/api/sync/push", {testing::Reply::json(401, "{}")});
  server_.http().route("POST", "/api/auth/refresh",
                       {testing::Reply::json(200, json{{"access_token", testing::TokenKeys::rs256(testing::TokenKeys::claims(
                                                                            user_.id(), testing::unix_now_seconds() + 3600))},
                                                       {"refresh_token", "r2"}}
                                                      .dump())});
  server_.prefix("/api/sync/pull", {testing::Reply::json(401, "{}")});
  auto r = run_sync_cycle(app_, db_.pool());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->pushed, 1u);
  EXPECT_EQ(r->errors, 1u) << "the second 401 of the cycle is a plain pull failure";
  EXPECT_EQ(server_.http().count("/api/auth/refresh"), 1u);
  EXPECT_EQ(server_.http().count("/api/sync/push"), 2u);
}

// A push refused with 401 and a refresh answered 500: the session is kept, and the cycle fails
// with what went wrong with the refresh, not with an expired session.
TEST_F(CycleTest, ARefreshTheServerFailedIsTheCyclesAnswer) {
  session::reset_refresh_state();
  queue_tags(1);
  (void)user_.keychain().set(build::APP_IDENTIFIER, security::SESSION_REFRESH, "r1");
  server_.prefix("/api/sync/push", {testing::Reply::json(401, "{}")});
  server_.prefix("/api/sync/pull", {testing::Reply::json(401, "{}")});
  server_.http().route("POST", "/api/auth/refresh", {testing::Reply::text(500, "boom")});
  const AppError refresh_failed = AppError::network("Server error (500 Internal Server Error): boom");
  auto r = run_sync_cycle(app_, db_.pool());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), refresh_failed);
  EXPECT_EQ(statuses(), (std::vector<std::string>{"syncing", "error:" + refresh_failed.display()}));
  EXPECT_EQ(server_.http().count("/api/auth/refresh"), 1u);
  EXPECT_EQ(user_.keychain().peek(build::APP_IDENTIFIER, security::SESSION_REFRESH), "r1");
  EXPECT_TRUE(app_.payloads(security::SESSION_EXPIRED_EVENT).empty());
}

// A push refused with 401, and a refresh token the keychain cannot read (its file store holds a
// folder where the item's file should be, so the read fails with EISDIR): the cycle answers the
// keychain's failure, not an expired session; nothing is sent to the refresh, the session stays
// and no one is told it expired.
TEST_F(CycleTest, ARefreshTokenThatCannotBeReadIsTheCyclesAnswer) {
  session::reset_refresh_state();
  queue_tags(1);
  testing::TempDir keyring;
  const std::string access = user_.keychain().peek(build::APP_IDENTIFIER, security::SESSION_ACCESS).value();
  auto files = testing::file_keychain_session_without_a_readable_refresh(keyring, access);
  server_.prefix("/api/sync/push", {testing::Reply::json(401, "{}")});
  server_.prefix("/api/sync/pull", {testing::Reply::json(401, "{}")});
  auto r = run_sync_cycle(app_, db_.pool());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Keychain) << r.error().display();
  EXPECT_NE(r.error().message().find(security::SESSION_REFRESH), std::string::npos) << r.error().display();
  EXPECT_EQ(server_.http().count("/api/auth/refresh"), 0u);
  EXPECT_EQ(files->get(build::APP_IDENTIFIER, security::SESSION_ACCESS).value()->view(), access);
  EXPECT_TRUE(app_.payloads(security::SESSION_EXPIRED_EVENT).empty());
}

// The push goes out with the cycle's token; while it is in flight another caller refreshes the
// session. The refused push then takes that caller's tokens instead of spending the refresh
// token a second time.
TEST_F(CycleTest, ATokenRefreshedByAnotherCallerMeanwhileIsTakenNotRefreshedAgain) {
  session::reset_refresh_state();
  queue_tags(1);
  (void)user_.keychain().set(build::APP_IDENTIFIER, security::SESSION_REFRESH, "r1");
  auto in_flight = std::make_shared<testing::Gate>();
  server_.prefix("/api/sync/push", {testing::Reply::json(401, "{}").held_by(in_flight)});
  server_.http().route("POST", "/api/auth/refresh", {testing::Reply::json(401, "{}")});
  const std::string theirs =
      testing::TokenKeys::rs256(testing::TokenKeys::claims(user_.id(), testing::unix_now_seconds() + 7200));

  auto cycle = std::async(std::launch::async, [&] { return run_sync_cycle(app_, db_.pool()); });
  in_flight->await_waiting(1);
  ASSERT_TRUE(user_.keychain().set(build::APP_IDENTIFIER, security::SESSION_ACCESS, theirs));
  ASSERT_TRUE(user_.keychain().set(build::APP_IDENTIFIER, security::SESSION_REFRESH, "r2"));
  in_flight->release();
  auto r = cycle.get();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->pushed, 1u);
  EXPECT_EQ(server_.http().count("/api/auth/refresh"), 0u);
  const auto pushes = server_.http().requests("/api/sync/push");
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_EQ(pushes[1].header("authorization"), "Bearer " + theirs);
  EXPECT_EQ(user_.keychain().peek(build::APP_IDENTIFIER, security::SESSION_ACCESS), theirs);
  EXPECT_TRUE(app_.payloads(security::SESSION_EXPIRED_EVENT).empty());
}

TEST_F(CycleTest, OverlappingCallsRunOneCycleAtATimeAndSendEachEntryOnce) {
  const auto joined = [] {
    return testing::LogCapture::instance().find("sync requested while a cycle runs: joining the next cycle").size();
  };
  const size_t joined_before = joined();
  queue_tags(5);
  auto gate = std::make_shared<testing::Gate>();
  server_.prefix("/api/sync/pull", {testing::Reply::json(200, R"({"buckets":[]})").held_by(gate)});
  auto first = std::async(std::launch::async, [&] { return run_sync_cycle(app_, db_.pool()); });
  gate->await_waiting(1);
  // A change made during the cycle, then two more calls: they share the one cycle that follows.
  {
    auto c = db_.conn();
    ASSERT_TRUE(db::enqueue(*c, "tag", "late", db::SyncOperation::Create,
                              json{{"usuario_id", user_.id()}, {"texto", "late"}, {"texto_normalizado", "late"},
                                   {"created_at", "2024-01-01T00:00:00.000Z"}}));
  }
  auto second = std::async(std::launch::async, [&] { return run_sync_cycle(app_, db_.pool()); });
  auto third = std::async(std::launch::async, [&] { return run_sync_cycle(app_, db_.pool()); });
  ASSERT_TRUE(testing::eventually([&] { return server_.http().count("/api/sync/push") == 1; }));
  // Both have joined the next cycle before the first one ends.
  ASSERT_TRUE(testing::eventually([&] { return joined() == joined_before + 2; }));
  gate->release();
  ASSERT_TRUE(first.get());
  auto r2 = second.get();
  auto r3 = third.get();
  ASSERT_TRUE(r2 && r3);
  EXPECT_EQ(r2->pushed, 1u);
  EXPECT_EQ(r3->pushed, 1u);
  EXPECT_EQ(server_.http().count("/api/sync/push"), 2u);
  std::map<std::string, int> sent;
  for (const auto& [type, id] : server_.pushed()) ++sent[id];
  for (const auto& [id, times] : sent) EXPECT_EQ(times, 1) << id;
  EXPECT_EQ(sent.size(), 6u);
  EXPECT_EQ(statuses(), (std::vector<std::string>{"syncing", "idle", "syncing", "idle"}));
}

TEST_F(CycleTest, AReplyLostAfterTheServerStoredThePushIsSentAgainAndHeldOnce) {
  queue_tags(3);
  server_.lose_next_push_reply();
  auto lost = run_sync_cycle(app_, db_.pool());
  ASSERT_FALSE(lost);  // and the pull leaves the server's copies alone while local changes wait
  EXPECT_EQ(lost.error().kind(), AppError::Kind::Network);
  EXPECT_EQ(n("SELECT COUNT(*) FROM cola_sincronizacion WHERE estado = 'error'"), 3);
  auto again = run_sync_cycle(app_, db_.pool());
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(again->pushed, 3u);
  EXPECT_EQ(n("SELECT COUNT(*) FROM cola_sincronizacion WHERE estado <> 'sincronizado'"), 0);
  const auto stored = server_.entities();
  EXPECT_EQ(stored.size(), 3u);
  for (const auto& [key, e] : stored) EXPECT_EQ(e.pushes, 2) << key.second;
}

TEST_F(CycleTest, OwnSongsAreFiledIntoTheRootBeforeThePush) {
  {
    auto c = db_.conn();
    testing::add_cancion(*c, {.id = "c1"});
    exec_ok(*c, fmt::format("INSERT INTO usuario_cancion (usuario_id, cancion_id, added_at, created_at, updated_at, source) "
                            "VALUES ('{}', 'c1', 'a', 'a', 'a', 'local_file')",
                            user_.id()));
  }
  auto r = run_sync_cycle(app_, db_.pool());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(n("SELECT COUNT(*) FROM elenco_cancion ec JOIN elenco e ON e.id = ec.elenco_id WHERE e.es_raiz = 1 AND "
              "ec.cancion_id = 'c1'"),
            1);
  bool link_sent = false;
  for (const auto& [type, id] : server_.pushed()) link_sent |= type == "elenco_cancion" && id.ends_with(":c1");
  EXPECT_TRUE(link_sent);
}

}  // namespace
}  // namespace marvolt::commands
