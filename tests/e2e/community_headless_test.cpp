// The community commands and the start-up cleanup through the real program's headless host,
// against a fake product server on loopback.
#include <algorithm>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "community/cleanup.hpp"
#include "support/fake_community_server.hpp"
#include "support/fake_community_store.hpp"
#include "support/fake_community_sync.hpp"
#include "support/fake_server.hpp"
#include "support/headless.hpp"
#include "support/recording_app.hpp"

namespace marvolt::testing {
namespace {

namespace fs = std::filesystem;
using namespace community;

// Every line the program's log files hold.
std::string log_text(const HeadlessApp& app) {
  std::string out;
  std::error_code ec;
  for (fs::directory_iterator it(app.data_dir() / "logs", ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream in(it->path());
    std::stringstream s;
    s << in.rdbuf();
    out += s.str();
  }
  return out;
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// What the commands sent: the launch's catalogue pull goes out too, sooner or later.
std::vector<LoggedRequest> command_requests(const FakeServer& server) {
  std::vector<LoggedRequest> sent = server.requests();
  std::erase_if(sent, [](const LoggedRequest& r) { return r.path == "/api/catalog/current"; });
  return sent;
}

class CommunityHeadlessTest : public ::testing::Test {
 protected:
  void SetUp() override { app.sign_in(kMe); }
  std::map<std::string, std::string> env() const { return {{"MARVOLT_TEST_SERVER_URL", server.origin()}}; }

  FakeServer server;
  HeadlessApp app;
};

// Each command once: the bytes it sends (path with its id as one encoded segment, keys in
// order, absent values as null) and the answer the front end gets (every key, in order, the
// server's extra keys dropped).
TEST_F(CommunityHeadlessTest, EveryCommandThroughTheHost) {
  route_community(server);
  const auto cases = command_cases();
  std::vector<json> requests;
  for (size_t i = 0; i < cases.size(); ++i) requests.push_back(request(i, cases[i].cmd, cases[i].args));
  const auto run = app.run(requests, env());
  ASSERT_EQ(run.process.exit_status, 0) << run.process.err;

  const auto sent = server.requests();
  for (size_t i = 0; i < cases.size(); ++i) {
    const CommandCase& c = cases[i];
    SCOPED_TRACE(c.cmd);
    const json reply = run.reply(i);
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    EXPECT_EQ(reply["ok"].dump(), json::parse(c.answer).dump());
    size_t matching = 0;
    for (const auto& r : sent) {
      if (r.method != c.method || r.path != c.sent_path) continue;
      if (c.body && r.body != *c.body) continue;
      EXPECT_TRUE(r.header("authorization").starts_with("Bearer ey"));
      if (c.body) {
        EXPECT_EQ(r.header("content-type"), "application/json");
      }
      ++matching;
    }
    EXPECT_EQ(matching, 1u);
  }
  // Beside the commands' requests, only the launch's catalogue pull reaches the server.
  EXPECT_EQ(command_requests(server).size(), cases.size());
}

// Arguments the codec refuses and checks that fail: the framework's or the command's text, and
// nothing reaches the server.
TEST_F(CommunityHeadlessTest, RefusedInputSendsNothing) {
  route_community(server);
  struct Case {
    std::string cmd;
    json args;
    json error;  // a text for the framework's refusals, an AppError object otherwise
  };
  auto validation = [](const std::string& m) { return json{{"type", "Validation"}, {"message", m}}; };
  const std::vector<Case> cases = {
      {"list_feed", {{"request", {{"limit", 20.5}}}},
       "invalid args `request.limit` for command `list_feed`: invalid type: floating point `20.5`, expected i32"},
      {"list_feed", {{"request", {{"limit", 2147483648}}}},
       "invalid args `request.limit` for command `list_feed`: invalid value: integer `2147483648`, expected i32"},
      {"red_suggested", json::object(),
       "invalid args `request` for command `red_suggested`: command red_suggested missing required key request"},
      {"user_public_sessions", {{"request", {{"user_id", 7}}}},
       "invalid args `request.user_id` for command `user_public_sessions`: invalid type: integer `7`, expected a string"},
      {"share_content", {{"request", {{"referencia_id", "s1"}, {"receptor_ids", {"u7"}}}}},
       "invalid args `request.tipo` for command `share_content`: missing field `tipo`"},
      {"share_content", {{"request", {{"tipo", "Sesion"}, {"referencia_id", ""}, {"receptor_ids", json::array()}}}},
       validation(R"(Invalid content type. Must be one of: ["sesion", "coleccion", "elenco", "danza", "cancion"])")},
      {"share_content", {{"request", {{"tipo", "sesion"}, {"referencia_id", ""}, {"receptor_ids", {"u7"}}}}},
       validation("Content ID is required")},
      {"share_content", {{"request", {{"tipo", "elenco"}, {"referencia_id", "e"}, {"receptor_ids", json::array()}}}},
       validation("At least one recipient is required")},
      {"import_shared_content", {{"request", {{"shared_content_id", ""}}}}, validation("Shared content ID is required")},
      {"reject_shared_content", {{"sharedContentId", ""}}, validation("Shared content ID is required")},
      {"get_public_session", {{"id", 5}},
       "invalid args `id` for command `get_public_session`: invalid type: integer `5`, expected a string"},
  };
  std::vector<json> requests;
  for (size_t i = 0; i < cases.size(); ++i) requests.push_back(request(i, cases[i].cmd, cases[i].args));
  const auto run = app.run(requests, env());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].args.dump());
    EXPECT_EQ(run.reply(i)["error"], cases[i].error);
  }
  EXPECT_TRUE(command_requests(server).empty());
}

// A double click on an import: the second call waits for the first's request and shares its
// answer, so the server copies once.
TEST_F(CommunityHeadlessTest, TwoSimultaneousImportsMakeOneRequest) {
  auto gate = std::make_shared<Gate>();
  server.route("POST", "/api/feed/import-public", {Reply::json(200, R"({"id":"copy-1"})").held_by(gate)});
  std::thread releaser([&] {
    gate->await_waiting(1);
    eventually([&] { return log_text(app).find("import already in flight; sharing its answer") != std::string::npos; },
               std::chrono::seconds(20), std::chrono::milliseconds(50));
    gate->release();
  });
  const auto run = app.run({request(1, "import_public_session", {{"publicId", "p/1"}}),
                            request(2, "import_public_session", {{"publicId", "p/1"}})},
                           env());
  releaser.join();
  EXPECT_EQ(run.reply(1)["ok"], "copy-1");
  EXPECT_EQ(run.reply(2)["ok"], "copy-1");
  EXPECT_EQ(server.count("/api/feed/import-public"), 1u);
  const auto sent = command_requests(server);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"content_id":"p/1","content_type":"sesion"})");
}

// At start-up, once: other users' content goes, the user's unsent edits, class usage with its
// attendance and pending link removals stay; the next start changes nothing and logs nothing.
TEST_F(CommunityHeadlessTest, TheStartUpCleanupRunsOnceAndKeepsTheUsersWork) {
  {
    auto pool = app.open_database();
    ASSERT_TRUE(pool);
    auto c = pool->get().value();
    auto filled = c->exec(cleanup_fixture_sql());
    ASSERT_TRUE(filled) << filled.error().display();
  }
  auto store = [&] {
    auto pool = app.open_database();
    auto c = pool->get().value();
    std::string out;
    for (const auto& s : fixture_survivors())
      out += std::string(s.what) + "=" + db::query_scalar<std::optional<std::string>>(*c, s.sql).value().value_or("") + "\n";
    out += "marker=" + db::query_scalar<std::string>(*c, "SELECT count(*) || '' FROM configuracion_local WHERE clave = ?1",
                                                    marvolt::community::kOrphanPublicCleanupMarker)
                           .value();
    return out;
  };
  std::string expected;
  for (const auto& s : fixture_survivors()) expected += std::string(s.what) + "=" + s.after + "\n";
  expected += "marker=1";

  const auto first = app.run({});
  ASSERT_EQ(first.process.exit_status, 0) << first.process.err;
  EXPECT_EQ(store(), expected);
  const std::string logged = "removed orphan public content from local SQLite";
  EXPECT_EQ(occurrences(log_text(app), logged), 1u);

  const auto second = app.run({});
  ASSERT_EQ(second.process.exit_status, 0) << second.process.err;
  EXPECT_EQ(store(), expected);
  EXPECT_EQ(occurrences(log_text(app), logged), 1u);
  EXPECT_EQ(occurrences(log_text(app), "orphan public cleanup failed"), 0u);
}

}  // namespace
}  // namespace marvolt::testing

namespace marvolt::testing {
namespace {

// The copy the server makes arrives with the next pull: a new session of the user, and nothing
// of the user's replaced on the way.
TEST(CommunityImportSyncTest, AnImportedSessionArrivesWithTheNextSync) {
  FakeSyncServer sync;
  community::route_public_imports(sync, community::kMe);
  HeadlessApp app;
  app.sign_in(community::kMe);
  {
    auto pool = app.open_database();
    auto c = pool->get().value();
    ASSERT_TRUE(c->exec(fmt::format(R"sql(
      INSERT INTO sesion (id, titulo, created_at, updated_at) VALUES ('s_mine', 'Mía sin enviar', 't', 't');
      INSERT INTO sesion_autor (sesion_id, usuario_id, rol, fecha_incorporacion) VALUES ('s_mine', '{}', 'propietario', 't');
    )sql",
                                    community::kMe)));
  }
  const std::map<std::string, std::string> env = {{"MARVOLT_TEST_SERVER_URL", sync.http().origin()}};
  const auto imported = app.run({request(1, "import_public_session", {{"publicId", "pub-9"}})}, env);
  ASSERT_EQ(imported.reply(1)["ok"], "copy-of-pub-9") << imported.reply(1).dump();
  auto sessions = [&] {
    auto pool = app.open_database();
    auto c = pool->get().value();
    return db::query_scalar<std::string>(
               *c,
               "SELECT group_concat(k, ',') FROM (SELECT s.id || ':' || s.titulo || ':' || ifnull(a.rol, '-') AS k "
               "FROM sesion s LEFT JOIN sesion_autor a ON a.sesion_id = s.id ORDER BY s.id)")
        .value();
  };
  // Nothing local until the pull.
  EXPECT_EQ(sessions(), "s_mine:Mía sin enviar:propietario");

  const auto synced = app.run({request(1, "trigger_sync")}, env);
  ASSERT_TRUE(synced.reply(1).contains("ok")) << synced.reply(1).dump() << synced.process.err;
  EXPECT_EQ(sessions(), "copy-of-pub-9:Copia:propietario,s_mine:Mía sin enviar:propietario");
  EXPECT_EQ(sync.http().count("/api/feed/import-public"), 1u);
}

}  // namespace
}  // namespace marvolt::testing
