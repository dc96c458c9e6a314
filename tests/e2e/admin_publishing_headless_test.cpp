// The publishing commands through the real program's headless host, against a wire-logging
// fake of the administrator API: each command once, the publication paths with their empty
// object, and a catalogue reset around an expired token that leaves the device as it was.
#include <filesystem>
#include <set>

#include "build_config.hpp"
#include "catalog_reset.hpp"
#include "support/fake_admin_publishing.hpp"
#include "support/fake_admin_publishing_replies.hpp"
#include "support/fake_admin_server.hpp"
#include "support/headless.hpp"

namespace marvolt::testing {
namespace {

using namespace publishing_replies;

// Paths are kept relative to root, so two listings compare by layout alone. The walk yields
// directories as well as files, and only names are collected: a file rewritten in place looks the
// same here, which is why the test also compares command replies.
std::set<std::string> files_under(const std::filesystem::path& root) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    out.insert(std::filesystem::relative(e.path(), root).string());
  return out;
}

class AdminPublishingHeadlessTest : public ::testing::Test {
 protected:
  std::map<std::string, std::string> env() const {
    return {{"MARVOLT_TEST_SERVER_URL", wire.origin()}, {"MARVOLT_TEST_SESSION_PUBLIC_KEY", TokenKeys::public_pem()}};
  }

  // The branches are tried in order and match the whole target. Login hands out the a-0 pair and
  // refresh the a-1 pair, so the bearer on a later request tells which of the two it came from.
  WireReply reply(const WireRequest& r) {
    if (r.target == kAdminLogin)
      return {200, R"({"accessToken":"a-0","refreshToken":"r-0","user":)" + std::string(kAdminUserJson) + "}"};
    if (r.target == kAdminRefresh)
      return {200, R"({"accessToken":"a-1","refreshToken":"r-1","user":)" + std::string(kAdminUserJson) + "}"};
    // Just the reset refuses a-0. The repeated reset carries a-1, misses this branch and gets its
    // normal reply from valid_reply.
    if (r.target == "/api/admin/catalog/reset" && r.header("authorization") == "Bearer a-0") return {401, "{}"};
    return valid_reply(r);
  }

  TokenKeys keys;
  // The handler captures this, but reply() reads no member of the fixture, so it doesn't depend on
  // app, which is constructed after the server.
  WireServer wire{[this](const WireRequest& r) { return reply(r); }};
  HeadlessApp app;
};

TEST_F(AdminPublishingHeadlessTest, EveryCommandAnswersThroughTheProgramAndTheResetLeavesTheDeviceAsItWas) {
  app.sign_in("u1");
  // The same two local reads run before the login and again at the end, so their replies can be
  // compared directly.
  const std::vector<json> local = {request(1, "list_danzas", json::object()), request(2, "list_sesiones", json::object())};
  const HeadlessRun before = app.run(local, env());
  const HeadlessRun login =
      app.run({request(1, "admin_login", {{"request", {{"email", "admin@example.org"}, {"password", "pw"}}}})}, env());
  // Stop here on a failed login, since the cases below need its session. They go out in a later
  // run that sends no login of its own, so the session must outlast this run.
  ASSERT_EQ(login.reply(1)["ok"]["authenticated"], true) << login.process.err;
  // Taken after the login, so whatever files signing in creates belong to the baseline and only
  // the commands under test can alter the listing.
  const std::set<std::string> files_before = files_under(app.data_dir());
  wire.clear();

  // The answer is compared as dumped text, so the order of the keys is checked along with their
  // values.
  struct Case {
    const char* cmd;
    json args;
    std::string answer;  // the answer's JSON
  };
  const std::string pub = kPublishedAnswer;
  // Publishing appears three times because an absent force and a false one must both give the
  // plain path, while true adds the query. The rollback's -1 has to reach the path unchanged.
  const std::vector<Case> cases = {
      {"admin_remote_publish_catalog", json::object(), pub},
      {"admin_remote_publish_catalog", {{"force", false}}, pub},
      {"admin_remote_publish_catalog", {{"force", true}}, pub},
      {"admin_remote_rollback_publicacion", {{"version", -1}},
       R"({"id":"p","version":1,"payloadHash":"h","signature":"s","environment":"e","fecha":"f","rollbackFrom":2})"},
      {"admin_remote_catalog_reset", json::object(), kCounts20},
      {"admin_remote_codigos_asociacion_list", json::object(), R"({"free":true})"},
      {"admin_remote_create_escuela", {{"data", {{"nombre", "N"}}}}, R"({"free":true})"},
      {"admin_remote_list_escuelas", json::object(), R"({"data":[],"pagination":{"page":1,"limit":50,"total":0}})"},
      {"admin_remote_update_traduccion_contenido_fuente", {{"contenidoId", "c"}, {"data", {"en", json::object()}}},
       R"({"ok":true})"},
      {"admin_remote_list_traducciones_contenido_fuente", json::object(), R"({"data":[]})"},
      {"admin_remote_update_traduccion_danza", {{"danzaId", "d"}, {"data", {"en", "N", nullptr, nullptr}}}, R"({"ok":true})"},
      {"admin_remote_list_traducciones_danzas", json::object(),
       R"({"data":[],"pagination":{"page":1,"limit":50,"total":0}})"},
      {"admin_remote_update_traduccion_enum", {{"tabla", "t"}, {"idEnum", 1}, {"data", {"en", "N"}}}, "null"},
      {"admin_remote_get_traducciones_enums", json::object(),
       R"({"data":[],"progress":{"translated":1,"total":2,"percent":50}})"},
      {"admin_remote_get_traducciones_progreso", json::object(), R"({"progress":{}})"},
      {"admin_remote_get_publicacion_cambios_pendientes", json::object(), kCambiosAnswer},
      {"admin_remote_get_publicacion_estado", json::object(),
       R"({"ultimaPublicacion":null,"cambiosPendientes":)" + kCambiosAnswer + R"(,"clavePublicaConfigurada":true})"},
      {"admin_remote_get_publicacion", {{"version", 12}},
       R"({"id":"p","version":12,"fecha":"f","payloadHash":"h","resumen":null,"creadoPor":"ada"})"},
      {"admin_remote_list_publicaciones", json::object(),
       R"({"data":[],"pagination":{"page":1,"limit":50,"total":0}})"},
  };
  std::vector<json> requests;
  // Ids start at 1, so the case at index 0 is request 1. The loop below finds each reply with the
  // same i + 1.
  for (size_t i = 0; i < cases.size(); ++i) requests.push_back(request(static_cast<int>(i + 1), cases[i].cmd, cases[i].args));
  const HeadlessRun run = app.run(requests, env());
  for (size_t i = 0; i < cases.size(); ++i) {
    const json r = run.reply(static_cast<int>(i + 1));
    // A reply without ok turns into the text "no answer" and fails the comparison with the whole
    // reply printed. A command that really answers null still has ok, so it dumps as null and
    // stays distinct from a missing answer.
    EXPECT_EQ(r.value("ok", json("no answer")).dump(), cases[i].answer) << cases[i].cmd << " gave " << r.dump();
  }

  // The publication paths, each with the empty object.
  std::multiset<std::string> publications;
  // This prefix also covers reads such as a single publication, so anything but a POST is skipped.
  for (const auto& r : wire.requests("/api/admin/publicacion/")) {
    if (r.method != "POST") continue;
    publications.insert(r.target);
    EXPECT_EQ(r.body, "{}") << r.target;
  }
  // A multiset ignores arrival order but keeps duplicates, so the two plain publishes must both be
  // there.
  EXPECT_EQ(publications, (std::multiset<std::string>{"/api/admin/publicacion/publicar",
                                                      "/api/admin/publicacion/publicar",
                                                      "/api/admin/publicacion/publicar?force=true",
                                                      "/api/admin/publicacion/rollback/-1"}));

  // The reset's two requests around the 401: both confirmations and the device id, in order.
  const auto resets = wire.requests("/api/admin/catalog/reset");
  // Two means one refused attempt and one retry, with no third. It is an ASSERT because the lines
  // below index both entries.
  ASSERT_EQ(resets.size(), 2u);
  EXPECT_EQ(resets[0].header("authorization"), "Bearer a-0");
  EXPECT_EQ(resets[1].header("authorization"), "Bearer a-1");
  // Other headers are filtered out, but the order sent is kept, so a retry that rebuilt its
  // headers differently or lost a confirmation would show.
  for (const auto& r : resets) {
    std::vector<std::string> ours;
    for (const auto& name : r.names())
      if (name == "authorization" || name == "x-confirm-destructive" || name == "x-marvolt-device-id")
        ours.push_back(name);
    EXPECT_EQ(ours, (std::vector<std::string>{"authorization", "x-confirm-destructive", "x-marvolt-device-id"}));
    EXPECT_EQ(r.body, std::string(R"({"confirm":")") + build::CATALOG_RESET_CONFIRMATION + "\"}");
    EXPECT_EQ(r.header("x-marvolt-device-id"), resets[0].header("x-marvolt-device-id"));
  }
  // Without this, two missing device ids would pass the equality check above.
  EXPECT_FALSE(resets[0].header("x-marvolt-device-id").empty());

  // Nothing local changed.
  const HeadlessRun after = app.run(local, env());
  EXPECT_EQ(after.reply(1), before.reply(1));
  EXPECT_EQ(after.reply(2), before.reply(2));
  // Guards the two comparisons above, which would also hold if the first read failed the same way
  // both times.
  EXPECT_TRUE(before.reply(1).contains("ok")) << before.reply(1).dump();
  EXPECT_EQ(files_under(app.data_dir()), files_before);
}

}  // namespace
}  // namespace marvolt::testing
