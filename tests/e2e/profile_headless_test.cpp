// The profile, network, notification and visibility commands through the real program's
// headless host against a fake product server: each answers once, and the log files keep
// neither the photo's text nor a password.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "support/fake_server.hpp"
#include "support/headless.hpp"
#include "support/test_tokens.hpp"

namespace marvolt::testing {
namespace {

// The signed-in user, and also the user the two publicacion_avisada calls ask about.
constexpr const char* kUser = "11111111-1111-4111-8111-111111111111";

// Sets a canned answer for each server path, sends thirty valid calls and two malformed ones in
// one run, deletes the account in a second, then looks at the replies, the requests the server got
// and the logs.
TEST(ProfileHeadlessTest, EveryCommandAnswersAndNoLogKeepsPhotoOrPassword) {
  FakeServer server;
  const std::string profile =
      R"({"id":"u","nombre":"Ana","seguidores_count":1,"seguidos_count":2,"mostrar_seguidores":true,)"
      R"("mostrar_actividad":false,"vivencia_signature":{}})";
  const std::string account =
      R"({"name":"A","surname":"B","email":"a@b","phone":"1","school":"s","school_name":"S","auth_role":"user"})";
  const std::string settings =
      R"({"compartido_push":true,"compartido_email":false,"colaboracion_push":true,"seguidores_push":false,)"
      R"("grupos_push":true,"grupos_email":false})";
  const std::string privacy =
      R"({"perfil_visible":true,"busqueda_por_nombre":true,"filtro_solo_seguidos":false,"mostrar_actividad":true,)"
      R"("mostrar_seguidores":false})";
  // Reads and updates share one body, as each of these commands is answered with the whole
  // profile. The account, settings and privacy paths below work the same way.
  for (const char* p : {"/api/users/me/profile", "/api/users/profile", "/api/users/me/update", "/api/users/me/photo",
                        "/api/users/me/photo/remove"})
    server.route("POST", p, {Reply::json(200, profile)});
  for (const char* p : {"/api/users/me/account", "/api/users/me/account/update"})
    server.route("POST", p, {Reply::json(200, account)});
  // For these commands an empty object is answer enough: their replies are only checked for being
  // a success.
  for (const char* p : {"/api/users/me/email/request-change", "/api/users/me/password", "/api/users/follow",
                        "/api/users/unfollow", "/api/users/block", "/api/users/unblock", "/api/users/report",
                        "/api/notifications/mark-read", "/api/notifications/mark-unread", "/api/notifications/archive"})
    server.route("POST", p, {Reply::json(200, "{}")});
  for (const char* p : {"/api/notifications/settings", "/api/notifications/settings/update"})
    server.route("POST", p, {Reply::json(200, settings)});
  for (const char* p : {"/api/users/me/privacy", "/api/users/me/privacy/update"})
    server.route("POST", p, {Reply::json(200, privacy)});
  // These paths answer with a bare array, unlike the user search below, which wraps its items in
  // an object with a total.
  for (const char* p : {"/api/users/followers", "/api/users/following", "/api/notifications/list"})
    server.route("POST", p, {Reply::json(200, "[]")});
  server.route("POST", "/api/users/search", {Reply::json(200, R"({"items":[],"total":0,"has_more":false})")});
  server.route("POST", "/api/notifications/unread-count", {Reply::json(200, R"({"count":2})")});
  server.route("POST", "/api/users/me/delete",
               {Reply::json(200, R"({"scheduled_deletion":"2030-01-01","grace_period_days":30})")});

  HeadlessApp app;
  app.sign_in(kUser);
  // 3 + 6000 bytes make 6003, a multiple of three, so the encoded text is 8004 characters without
  // padding: long and easy to recognise if it reaches a log.
  std::string photo_bytes = "\xFF\xD8\xFF";
  photo_bytes.append(6000, '\x5A');
  const std::string photo = base64_encode(photo_bytes);
  // The new password sent below is this text with a suffix, so one search of the logs for it finds
  // either of them.
  const std::string password = "Secreto-Muy-Largo-42";
  // The update sends back all the fields of the privacy answer, because a request with only some
  // of them is refused, as request 101 shows.
  const json privacy_request = json::parse(privacy);
  // A call's place in this list gives its request id, starting at 1. The checks of replies 5 and 6
  // rely on list_notifications and get_unread_count being fifth and sixth, so add new calls at the
  // end.
  const std::vector<std::pair<std::string, json>> calls = {
      {"get_account_info", json::object()},
      {"update_account", {{"request", {{"phone", "9"}}}}},
      {"change_email", {{"request", {{"current_password", password}, {"new_email", "n@example.org"}}}}},
      {"change_password", {{"request", {{"current_password", password}, {"new_password", password + "-new"}}}}},
      {"list_notifications", {{"request", json::object()}}},
      {"get_unread_count", json::object()},
      {"mark_notification_read", {{"notificationId", "n1"}}},
      {"mark_notification_unread", {{"notificationId", "n1"}}},
      {"archive_notification", {{"notificationId", "n1"}}},
      {"get_notification_settings", json::object()},
      {"update_notification_settings", {{"request", json::object()}}},
      {"get_my_profile", json::object()},
      {"get_user_profile", {{"userId", "x"}}},
      {"update_profile", {{"request", {{"nombre", "Ana"}}}}},
      {"upload_profile_photo", {{"dataBase64", photo}, {"extension", "jpg"}}},
      {"remove_profile_photo", json::object()},
      {"search_facilitators", {{"request", {{"limit", 20}}}}},
      {"get_followers", {{"userId", "x"}}},
      {"get_following", {{"userId", "x"}}},
      {"follow_user", {{"userId", "x"}}},
      {"unfollow_user", {{"userId", "x"}}},
      {"block_user", {{"userId", "x"}}},
      {"unblock_user", {{"userId", "x"}}},
      {"report_user", {{"request", {{"reported_user_id", "x"}, {"motivo", "spam"}}}}},
      {"get_privacy_settings", json::object()},
      {"update_privacy_settings", {{"request", privacy_request}}},
      {"get_visibility_items", json::object()},
      {"set_content_visibility", {{"request", {{"id", "nope"}, {"tipo", "sesion"}, {"es_publica", true}}}}},
      {"get_publicacion_avisada", {{"usuarioId", kUser}}},
      {"mark_publicacion_avisada", {{"usuarioId", kUser}}},
  };
  // Catches a call added or dropped without thought for the ids. Thirty calls take ids 1 to 30,
  // well clear of the 100 and 101 used for the refused ones.
  ASSERT_EQ(calls.size(), 30u);
  std::vector<json> requests;
  for (size_t i = 0; i < calls.size(); ++i) requests.push_back(request(static_cast<int>(i + 1), calls[i].first, calls[i].second));
  // Arguments the reader refuses end the call before its body: nothing is sent.
  requests.push_back(request(100, "search_facilitators", {{"request", {{"limit", 2.5}}}}));
  requests.push_back(request(101, "update_privacy_settings", {{"request", {{"perfil_visible", true}}}}));
  // Both runs get the same environment: the fake server's origin and the public half of the test's
  // token keys.
  const std::map<std::string, std::string> env = {{"MARVOLT_TEST_SERVER_URL", server.origin()},
                                                  {"MARVOLT_TEST_SESSION_PUBLIC_KEY", TokenKeys::public_pem()}};
  // The commands run at once; the deletion, which ends the session, comes in a run of its own.
  const HeadlessRun run = app.run(requests, env);
  // Every call must succeed but one: nothing here creates a session with the id "nope", so
  // NotFound is the right answer to changing its visibility.
  for (size_t i = 0; i < calls.size(); ++i) {
    const json r = run.reply(static_cast<int>(i + 1));
    if (calls[i].first == "set_content_visibility") {
      EXPECT_EQ(r["error"]["type"], "NotFound") << r.dump();
    } else {
      EXPECT_TRUE(r.contains("ok")) << calls[i].first << ": " << r.dump() << "\n" << run.process.err;
    }
  }
  EXPECT_EQ(run.reply(5)["ok"], json::array());
  EXPECT_EQ(run.reply(6)["ok"]["count"], 2);
  // This run starts the program again on the same data home, after all the other replies have been
  // collected, so losing the session cannot disturb them.
  const HeadlessRun deletion = app.run({request(1, "delete_account", {{"confirmation", "ELIMINAR"}})}, env);
  EXPECT_EQ(deletion.reply(1)["ok"]["grace_period_days"], 30) << deletion.reply(1).dump();
  EXPECT_EQ(run.reply(100)["error"], "invalid args `request.limit` for command `search_facilitators`: "
                                     "invalid type: floating point `2.5`, expected i32")
      << run.reply(100).dump();
  // The path names the first field the request lacks.
  const std::string missing = run.reply(101)["error"].get<std::string>();
  // Only the fixed parts of the message are checked, before and after the field's name, so the
  // test does not depend on which field is reported.
  EXPECT_TRUE(missing.starts_with("invalid args `request.")) << missing;
  EXPECT_NE(missing.find("` for command `update_privacy_settings`: missing field"), std::string::npos) << missing;
  // One request each, from the valid calls: had request 100 or 101 been sent as well, the count
  // would be 2.
  EXPECT_EQ(server.requests("/api/users/search").size(), 1u);
  EXPECT_EQ(server.requests("/api/users/me/privacy/update").size(), 1u);
  // The whole body is compared, so the photo must arrive unchanged, under the key "data" rather
  // than the command's dataBase64, and before the extension. The doubled braces are fmt's escape
  // for single ones.
  EXPECT_EQ(server.requests("/api/users/me/photo").back().body,
            fmt::format(R"({{"data":"{}","extension":"jpg"}})", photo));

  // Gathers every regular file under the data folder with "log" anywhere in its path, so files
  // inside a log directory count whatever their own names. Both runs have ended by now, and their
  // logs are searched together.
  std::string logs;
  for (const auto& e : std::filesystem::recursive_directory_iterator(app.data_dir()))
    if (e.is_regular_file() && e.path().string().find("log") != std::string::npos) {
      std::ifstream in(e.path());
      std::stringstream text;
      text << in.rdbuf();
      logs += text.str();
    }
  // Without this, finding no logs at all would let the three searches below pass.
  ASSERT_FALSE(logs.empty());
  // The first 64 characters stand for 48 bytes of the photo. Searching for a prefix also finds a
  // log line that was cut short after it.
  EXPECT_EQ(logs.find(photo.substr(0, 64)), std::string::npos);
  EXPECT_EQ(logs.find(password), std::string::npos);
  // The new address from change_email must stay out of the logs too, not just the passwords sent
  // with it.
  EXPECT_EQ(logs.find("n@example.org"), std::string::npos);
}

}  // namespace
}  // namespace marvolt::testing
