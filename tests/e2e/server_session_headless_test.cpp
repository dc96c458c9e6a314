// The session covers and the sharing of the personal collection through the real program's
// headless host, against a fake product server on loopback: each command once, ten shares
// refused at once with an expired token, a refused refresh, and an unreachable server.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "build_config.hpp"
#include "core/digest.hpp"
#include "platform/keychain.hpp"
#include "security/keychain.hpp"
#include "support/fake_server.hpp"
#include "support/headless.hpp"
#include "support/recording_app.hpp"
#include "support/session_rows.hpp"
#include "support/test_tokens.hpp"

namespace marvolt::testing {
namespace {

using namespace std::string_literals;

constexpr const char* kShare = "/api/sharing/send";
constexpr const char* kRefresh = "/api/auth/refresh";
// The tests expect uploads of these bytes to succeed although only the leading PNG signature is
// real, so nothing after it can be relied on to decode as a picture.
const std::string kPng = "\x89PNG\r\n\x1a\nrest of the picture"s;

// Matches what SQLite's `hex()` prints, which is upper case, while `hex_lower` gives lower case;
// `kPng` thus starts with 89504E47. The cast to unsigned char is needed because `toupper` is
// undefined for negative values.
std::string upper_hex(std::string_view bytes) {
  std::string h = hex_lower(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  for (char& ch : h) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return h;
}

class ServerSessionHeadlessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.sign_in("u1");
    auto pool = app.open_database();
    // A fatal failure here returns from SetUp, and GoogleTest then skips the test body, so no test
    // runs against a half-seeded database.
    ASSERT_TRUE(pool);
    auto c = pool->get().value();
    // Parents are inserted before the rows that refer to them. The root holds one dance and one
    // song, which gives the counts 1, 1 and 0 expected later, and s1 starts with both cover
    // columns filled so that a replacement, a removal and an untouched cover can be told apart.
    exec_ok(*c, fmt::format(R"sql(
      INSERT INTO sesion (id, titulo, imagen, imagen_url, created_at, updated_at)
        VALUES ('s1', 'Clase', X'FFD8FF00', 'https://media/old.jpg', '{0}', '{0}');
      INSERT INTO sesion_autor (sesion_id, usuario_id, rol, fecha_incorporacion) VALUES ('s1', 'u1', 'propietario', '{0}');
      INSERT INTO elenco (id, nombre, tipo, usuario_id, es_raiz, created_at, updated_at)
        VALUES ('root', 'Mis Elencos', 'personalizado', 'u1', 1, '{0}', '{0}');
      INSERT INTO danza (id, nombre, es_oficial, creado_por_usuario_id, created_at, updated_at)
        VALUES ('d1', 'Ronda', 0, 'u1', '{0}', '{0}');
      INSERT INTO cancion (id, titulo, created_at, updated_at) VALUES ('c1', 'Agua', '{0}', '{0}');
      INSERT INTO elenco_danza (elenco_id, danza_id) VALUES ('root', 'd1');
      INSERT INTO elenco_cancion (elenco_id, cancion_id) VALUES ('root', 'c1');
    )sql",
                            kT0));
  }

  // Has to be passed to every run, because each run is a process of its own and takes the fake
  // server's address from its environment.
  std::map<std::string, std::string> env(const std::string& origin) const {
    return {{"MARVOLT_TEST_SERVER_URL", origin}};
  }
  // Uses EXPECT because an ASSERT cannot return from a function that gives a value. An error reply
  // yields null, which is also what a command without a result answers, so it is the recorded
  // failure that tells the two apart.
  json ok(const HeadlessRun& run, const json& id) {
    const json r = run.reply(id);
    EXPECT_TRUE(r.contains("ok")) << id << ": " << r.dump() << "\n" << run.process.err;
    return r.value("ok", json());
  }
  // The cover columns of s1: the bytes in hex and the address.
  std::pair<std::string, std::string> cover() {
    // Opened afresh on each call, so it reads what the last finished run stored. NULL becomes '-'
    // in both columns: `hex(NULL)` is an empty string, the same as for an empty blob, and would
    // hide the difference between no picture and an empty one.
    auto pool = app.open_database();
    auto c = pool->get().value();
    return {db::query_scalar<std::string>(
                *c, "SELECT CASE WHEN imagen IS NULL THEN '-' ELSE hex(imagen) END FROM sesion WHERE id = 's1'")
                .value(),
            db::query_scalar<std::string>(*c, "SELECT ifnull(imagen_url, '-') FROM sesion WHERE id = 's1'").value()};
  }

  platform::FileKeychainStore keyring() const {
    return app.keyring();
  }
  std::string token(uint64_t exp) const { return TokenKeys::rs256(TokenKeys::claims("u1", exp)); }
  // An access token that expired an hour ago and a refresh token, as a session left overnight.
  std::string expire_session() {
    // Call this before the run whose host is to find the tokens. It overwrites what `sign_in`
    // stored and returns the expired token, which the share route needs to recognise the requests
    // it must refuse.
    const std::string expired = token(unix_now_seconds() - 3600);
    auto store = keyring();
    EXPECT_TRUE(store.set(build::APP_IDENTIFIER, security::SESSION_ACCESS, expired));
    EXPECT_TRUE(store.set(build::APP_IDENTIFIER, security::SESSION_REFRESH, "refresh-1"));
    return expired;
  }

  // Ten shares at once, each with its own message, so that every body can be told apart.
  std::vector<json> ten_shares() const {
    std::vector<json> requests;
    // The loop index is also the request id, so `reply(i)` answers the share whose message is m-i.
    for (int i = 0; i < 10; ++i)
      requests.push_back(request(i, "share_root_elenco",
                                 json{{"rootElencoId", "root"},
                                      {"usuarioId", "u1"},
                                      {"receptorIds", json::array({"u7"})},
                                      {"mensaje", fmt::format("m-{}", i)}}));
    return requests;
  }
  // The share route refuses `old` (holding the refusals until all ten have arrived, so they
  // are refused at once) and accepts any other token.
  std::shared_ptr<Gate> refuse(FakeServer& server, const std::string& old) {
    // Shared between the route's handler and the releasing thread, so the gate lives until the
    // last of them is done with it.
    auto gate = std::make_shared<Gate>();
    server.route("POST", kShare, [gate, old](const LoggedRequest& r) {
      // The whole header is compared, so a resend with the new token falls through to the 200 at
      // once and does not wait at the gate.
      if (r.header("authorization") == "Bearer " + old) return Reply::json(401, "{}").held_by(gate);
      return Reply::json(200, R"({"shared_count":1,"recipient_names":["Siete"]})");
    });
    return gate;
  }
  // Needs its own thread because `app.run` keeps the test's thread busy until the host exits. The
  // caller must join it.
  static std::thread release_when_all_wait(std::shared_ptr<Gate> gate) {
    return std::thread([gate] {
      // The result is ignored on purpose of progress: after 20 seconds the gate opens even if
      // fewer than ten requests came, so the host gets its answers and the test fails on its
      // expectations instead of hanging.
      eventually([&] { return gate->waiting() >= 10; }, std::chrono::seconds(20));
      gate->release();
    });
  }

  HeadlessApp app;
};

TEST_F(ServerSessionHeadlessTest, EachCommandAnswersThroughTheHost) {
  FakeServer server;
  // This single listed reply is expected to serve both the upload from a file and the later one
  // from base64.
  server.route("POST", "/api/sesiones/s1/image", {Reply::json(200, R"({"imagen_url":"https://media/s1.png"})")});
  server.route("POST", "/api/sesiones/s1/image/remove", {Reply::json(200, "")});
  server.route("POST", kShare, {Reply::json(200, R"({"recipient_names":["Siete"],"shared_count":1})")});
  // The upper-case extension is deliberate input: the body checked below must carry "png".
  const auto picture = app.data_home() / "portada.PNG";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the host reads it.
  std::ofstream(picture, std::ios::binary) << kPng;

  const auto first = app.run({request("file", "upload_sesion_imagen", {{"sesionId", "s1"}, {"filePath", picture.string()}}),
                              request("counts", "get_root_elenco_counts", {{"usuarioId", "u1"}}),
                              request("other-counts", "get_root_elenco_counts", {{"usuarioId", "u2"}}),
                              request("share", "share_root_elenco",
                                      {{"rootElencoId", "root"}, {"usuarioId", "u1"}, {"receptorIds", {"u7"}}}),
                              request("other", "share_root_elenco",
                                      {{"rootElencoId", "root"}, {"usuarioId", "u2"}, {"receptorIds", {"u7"}}})},
                             env(server.origin()));
  ASSERT_EQ(first.process.exit_status, 0) << first.process.err;
  EXPECT_EQ(ok(first, "file"), "https://media/s1.png");
  // Both columns must change together: the bytes come from the local file and the address from the
  // server's reply.
  EXPECT_EQ(cover(), std::make_pair(upper_hex(kPng), std::string("https://media/s1.png")));
  const auto uploads = server.requests("/api/sesiones/s1/image");
  ASSERT_EQ(uploads.size(), 1u);
  // Compared as text, so the order of the keys and the spacing count as well as the values.
  EXPECT_EQ(uploads[0].body, json({{"data", base64_encode(kPng)}, {"extension", "png"}}).dump());
  EXPECT_EQ(ok(first, "counts"), json::parse(R"({"danza_count":1,"cancion_count":1,"asociacion_count":0})"));
  EXPECT_EQ(ok(first, "share"), json::parse(R"({"shared_count":1,"recipient_names":["Siete"]})"));
  for (const char* other : {"other", "other-counts"})
    EXPECT_EQ(first.reply(other)["error"], (json{{"type", "Unauthorized"}, {"message", "Not the signed-in user: u2"}}))
        << other;
  // Two shares were requested but one arrived, so the share for u2 was refused before anything was
  // sent.
  const auto shares = server.requests(kShare);
  ASSERT_EQ(shares.size(), 1u);
  const json body = json::parse(shares[0].body);
  // The request left `mensaje` out, and the server must still receive the key, with an explicit
  // null.
  EXPECT_EQ(body["mensaje"], nullptr);
  EXPECT_EQ(body["receptor_ids"], json({"u7"}));
  // The snapshot travels as a string that itself holds JSON, hence the second parse. The song was
  // seeded without an artist, which must appear as null and not be dropped.
  EXPECT_EQ(json::parse(body["prebuilt_snapshot"].get<std::string>())["canciones"],
            json::parse(R"([{"artista":null,"id":"c1","titulo":"Agua"}])"));

  // A second process on the same data. The good upload also gives its extension in upper case; the
  // bad one has nine characters, which is no valid base64 length, and comes last so that the cover
  // check shows it changed nothing.
  const auto second = app.run({request("b64", "upload_sesion_imagen_from_base64",
                                       {{"sesionId", "s1"}, {"dataBase64", base64_encode(kPng)}, {"extension", "PNG"}}),
                               request("bad", "upload_sesion_imagen_from_base64",
                                       {{"sesionId", "s1"}, {"dataBase64", "iVBORw0K="}, {"extension", "png"}})},
                              env(server.origin()));
  EXPECT_EQ(ok(second, "b64"), "https://media/s1.png");
  EXPECT_EQ(second.reply("bad")["error"]["type"], "Validation");
  EXPECT_EQ(cover(), std::make_pair(upper_hex(kPng), std::string("https://media/s1.png")));
  // One upload from the first run and one from this run; the invalid base64 did not reach the
  // server.
  EXPECT_EQ(server.count("/api/sesiones/s1/image"), 2u);

  const auto third = app.run({request("rm", "remove_sesion_imagen", {{"sesionId", "s1"}})}, env(server.origin()));
  EXPECT_EQ(ok(third, "rm"), nullptr);
  // Both columns are NULL again, so neither the picture nor its old address outlives the removal.
  EXPECT_EQ(cover(), std::make_pair(std::string("-"), std::string("-")));
  EXPECT_EQ(server.requests("/api/sesiones/s1/image/remove")[0].body, "{}");
}

TEST_F(ServerSessionHeadlessTest, TenSharesWithAnExpiredTokenShareOneRefresh) {
  FakeServer server;
  const std::string expired = expire_session();
  // Differs from the expired token in its expiry, which is what lets the route and the checks
  // below tell old from new.
  const std::string fresh = token(unix_now_seconds() + 3600);
  server.route("POST", kRefresh, {Reply::json(200, json{{"access_token", fresh}, {"refresh_token", "refresh-2"}}.dump())});
  auto releaser = release_when_all_wait(refuse(server, expired));
  const auto run = app.run(ten_shares(), env(server.origin()));
  // Joined before the first ASSERT, since an early return with the thread still joinable would end
  // the whole test program.
  releaser.join();
  ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(ok(run, i)["shared_count"], 1);

  // All ten refusals were released together, so the calls must share one refresh rather than start
  // one each.
  EXPECT_EQ(server.count(kRefresh), 1u);
  // Each refused send is followed by exactly one resend of the same bytes, with the new token.
  std::map<std::string, std::vector<std::string>> tokens_by_body;
  // Grouped by body because the ten calls interleave on the server. Twenty requests should fold
  // into ten bodies with two tokens each, and the vector keeps the order in which they were
  // logged.
  for (const auto& r : server.requests(kShare)) tokens_by_body[r.body].push_back(r.header("authorization"));
  ASSERT_EQ(tokens_by_body.size(), 10u);
  for (const auto& [body, tokens] : tokens_by_body)
    EXPECT_EQ(tokens, (std::vector<std::string>{"Bearer " + expired, "Bearer " + fresh})) << body;
  EXPECT_TRUE(run.events("session-expired-irrecoverable").empty());
  // The refresh answered with a new refresh token too, and it must replace refresh-1 in the
  // keychain or the next refresh would send the old one.
  EXPECT_EQ(*keyring().get(build::APP_IDENTIFIER, security::SESSION_REFRESH).value(), SecretString("refresh-2"));
}

TEST_F(ServerSessionHeadlessTest, ARefusedRefreshEndsTheSessionOncePerCall) {
  FakeServer server;
  const std::string expired = expire_session();
  // The refresh itself is refused, so the shares have no new token to be resent with.
  server.route("POST", kRefresh, {Reply::json(401, "{}")});
  auto releaser = release_when_all_wait(refuse(server, expired));
  const auto run = app.run(ten_shares(), env(server.origin()));
  releaser.join();
  ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(run.reply(i)["error"], (json{{"type", "Unauthorized"}, {"message", "Session expired or invalid"}}));
  EXPECT_EQ(server.count(kRefresh), 1u);
  // One refused refresh, yet ten events: the event is counted per failed call, not per refresh.
  EXPECT_EQ(run.events("session-expired-irrecoverable").size(), 10u);
  for (const auto& e : run.events("session-expired-irrecoverable")) EXPECT_EQ(e["payload"], nullptr);
  auto store = keyring();
  // Looks for the item files themselves, so an item left behind with empty contents would fail as
  // well.
  for (const char* account : {security::SESSION_ACCESS, security::SESSION_REFRESH})
    EXPECT_FALSE(std::filesystem::exists(store.item_path(build::APP_IDENTIFIER, account))) << account;
}

TEST_F(ServerSessionHeadlessTest, AnUnreachableServerLeavesTheCoverAsItWas) {
  std::string origin;
  {
    // The server lives only in this block. Once it is destroyed its address is still well formed,
    // but nothing of this test listens there.
    FakeServer gone;
    origin = gone.origin();
  }
  const auto before = cover();
  const auto run = app.run({request("rm", "remove_sesion_imagen", {{"sesionId", "s1"}})}, env(origin));
  ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
  EXPECT_EQ(run.reply("rm")["error"], (json{{"type", "NetworkOffline"}}));
  EXPECT_EQ(cover(), before);
  // Guards the comparison above: two equal but empty covers would also pass it, so the seeded
  // values are checked by name.
  EXPECT_EQ(before, std::make_pair(std::string("FFD8FF00"), std::string("https://media/old.jpg")));
}

}  // namespace
}  // namespace marvolt::testing
