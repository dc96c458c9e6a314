// The account, profile, network and settings commands against a fake product server: the
// bytes each one sends, its local refusals (nothing sent, keychain untouched), and the strict
// reading of every reply record.
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "profile/account.hpp"
#include "profile/notifications.hpp"
#include "profile/users.hpp"
#include "support/account_fixture.hpp"

namespace marvolt::profile {
namespace {

using testing::Reply;

constexpr const char* kProfile =
    R"({"id":"u","nombre":"Ana","seguidores_count":1,"seguidos_count":2,"mostrar_seguidores":true,)"
    R"("mostrar_actividad":false,"vivencia_signature":{"a":1}})";
constexpr const char* kAccount =
    R"({"name":"A","surname":"B","email":"a@b","phone":"1","school":"s","school_name":"S","auth_role":"user"})";
constexpr const char* kSettings =
    R"({"compartido_push":true,"compartido_email":false,"colaboracion_push":true,"seguidores_push":false,)"
    R"("grupos_push":true,"grupos_email":false})";
constexpr const char* kPrivacy =
    R"({"perfil_visible":true,"busqueda_por_nombre":true,"filtro_solo_seguidos":false,"mostrar_actividad":true,)"
    R"("mostrar_seguidores":false})";

class ProfileRequestTest : public testing::AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    store(security::SESSION_ACCESS, token());
  }
  // Runs the command as the front end would call its body; the JSON it answers or the error.
  using Call = std::function<Result<json>(shell::AppHandle&, db::DbPool&)>;
  template <class T>
  static Result<json> as_json(Result<T> r) {
    if (!r) return fail(std::move(r).error());
    if constexpr (std::is_void_v<T>) return json(nullptr);
    else return codec::write(*r);
  }
};

#define CALL(expr) [](shell::AppHandle & app, db::DbPool & pool) { return as_json(expr); }

TEST_F(ProfileRequestTest, EachCommandSendsItsPathAndBodyBytes) {
  struct Case {
    const char* name;
    Call call;
    const char* path;
    std::string body;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"get_account_info", CALL(get_account_info(app, pool)), "/api/users/me/account", "{}", kAccount},
      {"update_account", CALL(update_account(app, pool, {.phone = "9"})), "/api/users/me/account/update",
       R"({"name":null,"surname":null,"phone":"9","school":null,"perfil_rol":null})", kAccount},
      {"update_account empty name", CALL(update_account(app, pool, {.name = ""})), "/api/users/me/account/update",
       R"({"name":"","surname":null,"phone":null,"school":null,"perfil_rol":null})", kAccount},
      {"change_email", CALL(change_email(app, pool, {"pw-1", "@"})), "/api/users/me/email/request-change",
       R"({"current_password":"pw-1","new_email":"@"})", "{}"},
      {"change_password", CALL(change_password(app, pool, {"old", "ññññ"})), "/api/users/me/password",
       R"({"current_password":"old","new_password":"ññññ"})", ""},
      {"get_my_profile", CALL(get_my_profile(app, pool)), "/api/users/me/profile", "{}", kProfile},
      {"get_user_profile", CALL(get_user_profile(app, pool, "  ")), "/api/users/profile", R"({"user_id":"  "})",
       kProfile},
      {"update_profile", CALL(update_profile(app, pool, {.nombre = " abc ", .apellidos = ""})), "/api/users/me/update",
       R"({"nombre":" abc ","apellidos":"","descripcion":null,"ubicacion":null})", kProfile},
      {"upload_profile_photo", CALL(upload_profile_photo(app, pool, "/9j/", "JPG")), "/api/users/me/photo",
       R"({"data":"/9j/","extension":"jpg"})", kProfile},
      {"upload_profile_photo jpeg", CALL(upload_profile_photo(app, pool, "/9j/", "jpeg")), "/api/users/me/photo",
       R"({"data":"/9j/","extension":"jpg"})", kProfile},
      {"remove_profile_photo", CALL(remove_profile_photo(app, pool)), "/api/users/me/photo/remove", "{}", kProfile},
      {"search_facilitators", CALL(search_facilitators(app, pool, {.offset = -1, .limit = 20})), "/api/users/search",
       R"({"query":null,"perfil_rol":null,"escuela":null,"ubicacion":null,"offset":-1,"limit":20})",
       R"({"items":[],"total":0,"has_more":false})"},
      {"get_followers", CALL(get_followers(app, pool, "x")), "/api/users/followers", R"({"user_id":"x"})", "[]"},
      {"get_following", CALL(get_following(app, pool, "x")), "/api/users/following", R"({"user_id":"x"})", "[]"},
      {"follow_user", CALL(follow_user(app, pool, "x")), "/api/users/follow", R"({"followed_user_id":"x"})", ""},
      {"unfollow_user", CALL(unfollow_user(app, pool, "x")), "/api/users/unfollow", R"({"followed_user_id":"x"})",
       "{}"},
      {"block_user", CALL(block_user(app, pool, " ")), "/api/users/block", R"({"blocked_user_id":" "})", "{}"},
      {"unblock_user", CALL(unblock_user(app, pool, "x")), "/api/users/unblock", R"({"blocked_user_id":"x"})", "{}"},
      {"report_user", CALL(report_user(app, pool, {"x", "suplantacion"})), "/api/users/report",
       R"({"reported_user_id":"x","motivo":"suplantacion"})", R"({"a":1})"},
      {"get_privacy_settings", CALL(get_privacy_settings(app, pool)), "/api/users/me/privacy", "{}", kPrivacy},
      {"update_privacy_settings", CALL(update_privacy_settings(app, pool, {true, false, true, false, true})),
       "/api/users/me/privacy/update",
       R"({"perfil_visible":true,"busqueda_por_nombre":false,"filtro_solo_seguidos":true,"mostrar_actividad":false,"mostrar_seguidores":true})",
       kPrivacy},
      {"get_notification_settings", CALL(get_notification_settings(app, pool)), "/api/notifications/settings", "{}",
       kSettings},
      {"update_notification_settings", CALL(update_notification_settings(app, pool, {.seguidores_push = true})),
       "/api/notifications/settings/update",
       R"({"compartido_push":null,"compartido_email":null,"colaboracion_push":null,"seguidores_push":true,"grupos_push":null,"grupos_email":null})",
       kSettings},
      {"list_notifications", CALL(list_notifications(app, pool, {.tipo = "social"})), "/api/notifications/list",
       R"({"tipo":"social","archivado":null})", "[]"},
      {"get_unread_count", CALL(get_unread_count(app, pool)), "/api/notifications/unread-count", "{}",
       R"({"count":0})"},
      {"mark_notification_read", CALL(mark_notification_read(app, pool, "")), "/api/notifications/mark-read",
       R"({"notification_id":""})", ""},
      {"mark_notification_unread", CALL(mark_notification_unread(app, pool, "n")), "/api/notifications/mark-unread",
       R"({"notification_id":"n"})", "null"},
      {"archive_notification", CALL(archive_notification(app, pool, "n")), "/api/notifications/archive",
       R"({"notification_id":"n"})", "[1]"},
  };
  for (const Case& c : cases) {
    server.route("POST", c.path, {Reply::json(200, c.reply)});
    const size_t before = server.requests(c.path).size();
    const auto r = c.call(app, db.pool());
    ASSERT_TRUE(r) << c.name << ": " << r.error().display();
    const auto sent = server.requests(c.path);
    ASSERT_EQ(sent.size(), before + 1) << c.name;
    EXPECT_EQ(sent.back().body, c.body) << c.name;
    EXPECT_EQ(sent.back().headers.find("authorization")->second, "Bearer " + token()) << c.name;
  }
}

TEST_F(ProfileRequestTest, LocalRefusalsComeFirstAndSendNothing) {
  static const std::string big(5'242'884 / 3 * 4, 'A');  // decodes to more than 5 MiB
  struct Case {
    const char* name;
    Call call;
    std::string message;
  };
  const std::string motives = R"(Invalid motive. Must be one of: ["spam", "inapropiado", "suplantacion"])";
  const std::vector<Case> cases = {
      {"empty password before bad address", CALL(change_email(app, pool, {"", "no-at"})), "Current password is required"},
      {"address without @", CALL(change_email(app, pool, {"pw", "no-at"})), "Invalid email address"},
      {"password empty", CALL(change_password(app, pool, {"", "12345678"})), "Current password is required"},
      {"7 bytes", CALL(change_password(app, pool, {"pw", "1234567"})), "New password must be at least 8 characters"},
      {"empty user id", CALL(get_user_profile(app, pool, "")), "User ID is required"},
      {"followers", CALL(get_followers(app, pool, "")), "User ID is required"},
      {"following", CALL(get_following(app, pool, "")), "User ID is required"},
      {"follow", CALL(follow_user(app, pool, "")), "User ID is required"},
      {"unfollow", CALL(unfollow_user(app, pool, "")), "User ID is required"},
      {"block", CALL(block_user(app, pool, "")), "User ID is required"},
      {"unblock", CALL(unblock_user(app, pool, "")), "User ID is required"},
      {"report id first", CALL(report_user(app, pool, {"", "nope"})), "User ID is required"},
      {"motive case", CALL(report_user(app, pool, {"x", "Spam"})), motives},
      {"motive blank", CALL(report_user(app, pool, {"x", "spam "})), motives},
      {"blank name", CALL(update_profile(app, pool, {.nombre = "   "})), "Name is required"},
      {"no-break space name", CALL(update_profile(app, pool, {.nombre = "\u00a0"})), "Name is required"},
      {"kind", CALL(list_notifications(app, pool, {.tipo = "Social"})), "Invalid notification type: Social"},
      {"empty kind", CALL(list_notifications(app, pool, {.tipo = ""})), "Invalid notification type: "},
      {"confirmation", CALL(delete_account(app, pool, "eliminar")), "Must type ELIMINAR to confirm account deletion"},
      {"confirmation blank", CALL(delete_account(app, pool, "ELIMINAR ")),
       "Must type ELIMINAR to confirm account deletion"},
      {"photo base64 unpadded", CALL(upload_profile_photo(app, pool, "/9j", "gif")), "Invalid base64: "},
      {"photo size before format", CALL(upload_profile_photo(app, pool, big, "gif")),
       "Photo file is too large (max 5MB)"},
  };
  // A keychain that cannot be read would fail every request: the refusals never reach it.
  me.sign_out();
  for (const Case& c : cases) {
    const auto r = c.call(app, db.pool());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), AppError::Kind::Validation) << c.name;
    EXPECT_TRUE(r.error().message().starts_with(c.message)) << c.name << ": " << r.error().message();
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(app.events().empty()) << "no session-expired event: the keychain was never consulted";
}

TEST_F(ProfileRequestTest, RepliesBreakingTheirRecordFailWholeAndExtraKeysAreDropped) {
  struct Case {
    const char* name;
    Call call;
    const char* path;
    std::string reply;
    std::string result;  // empty: a parse failure is expected
  };
  const std::string profile_fields =
      R"("id":"u","nombre":"Ana","seguidores_count":1,"seguidos_count":2,"mostrar_seguidores":true,"mostrar_actividad":false)";
  const std::vector<Case> cases = {
      {"profile minimal", CALL(get_my_profile(app, pool)), "/api/users/me/profile",
       "{" + profile_fields + R"(,"vivencia_signature":{},"extra":1})",
       R"({"id":"u","nombre":"Ana","apellidos":null,"perfil_rol":null,"escuela_nombre":null,"foto":null,"descripcion":null,"ubicacion":null,"seguidores_count":1,"seguidos_count":2,"is_following":null,"is_blocked":null,"mostrar_seguidores":true,"mostrar_actividad":false,"vivencia_signature":{}})"},
      {"profile without signature", CALL(get_my_profile(app, pool)), "/api/users/me/profile", "{" + profile_fields + "}", ""},
      {"profile signature null", CALL(get_my_profile(app, pool)), "/api/users/me/profile",
       "{" + profile_fields + R"(,"vivencia_signature":null})", ""},
      {"profile signature fraction", CALL(get_my_profile(app, pool)), "/api/users/me/profile",
       "{" + profile_fields + R"(,"vivencia_signature":{"a":1.5}})", ""},
      {"profile count too wide", CALL(get_my_profile(app, pool)), "/api/users/me/profile",
       R"({"id":"u","nombre":"Ana","seguidores_count":3000000000,"seguidos_count":2,"mostrar_seguidores":true,"mostrar_actividad":false,"vivencia_signature":{}})",
       ""},
      {"profile duplicate", CALL(get_my_profile(app, pool)), "/api/users/me/profile",
       "{" + profile_fields + R"(,"vivencia_signature":{},"nombre":"B"})", ""},
      {"profile blank", CALL(get_my_profile(app, pool)), "/api/users/me/profile", "  \n", ""},
      {"account without perfil_rol", CALL(get_account_info(app, pool)), "/api/users/me/account",
       std::string(kAccount).substr(0, std::string(kAccount).size() - 1) + R"(,"x":1})",
       R"({"name":"A","surname":"B","email":"a@b","phone":"1","school":"s","school_name":"S","auth_role":"user","perfil_rol":null})"},
      {"account phone null", CALL(get_account_info(app, pool)), "/api/users/me/account",
       R"({"name":"A","surname":"B","email":"a@b","phone":null,"school":"s","school_name":"S","auth_role":"user"})", ""},
      {"search without top_vivencias", CALL(search_facilitators(app, pool, {})), "/api/users/search",
       R"({"items":[{"id":"f","nombre":"F","is_following":false,"seguidores_count":3}],"total":1,"has_more":true})",
       R"({"items":[{"id":"f","nombre":"F","apellidos":null,"perfil_rol":null,"escuela_nombre":null,"foto":null,"descripcion":null,"ubicacion":null,"is_following":false,"seguidores_count":3,"top_vivencias":[]}],"total":1,"has_more":true})"},
      {"search top_vivencias null", CALL(search_facilitators(app, pool, {})), "/api/users/search",
       R"({"items":[{"id":"f","nombre":"F","is_following":false,"seguidores_count":3,"top_vivencias":null}],"total":1,"has_more":true})",
       ""},
      {"search total too wide", CALL(search_facilitators(app, pool, {})), "/api/users/search",
       R"({"items":[],"total":3000000000,"has_more":false})", ""},
      {"followers entry without flag", CALL(get_followers(app, pool, "x")), "/api/users/followers",
       R"([{"id":"a","nombre":"A","is_following":true},{"id":"b","nombre":"B"}])", ""},
      {"followers blank", CALL(get_followers(app, pool, "x")), "/api/users/followers", "", ""},
      {"privacy flag null", CALL(get_privacy_settings(app, pool)), "/api/users/me/privacy",
       R"({"perfil_visible":true,"busqueda_por_nombre":true,"filtro_solo_seguidos":false,"mostrar_actividad":true,"mostrar_seguidores":null})",
       ""},
      {"settings member missing", CALL(get_notification_settings(app, pool)), "/api/notifications/settings",
       R"({"compartido_push":true})", ""},
      {"settings extra", CALL(get_notification_settings(app, pool)), "/api/notifications/settings",
       std::string(kSettings).substr(0, std::string(kSettings).size() - 1) + R"(,"z":true})", kSettings},
      {"follow reply null", CALL(follow_user(app, pool, "x")), "/api/users/follow", "null", ""},
      {"change_password reply [1]", CALL(change_password(app, pool, {"pw", "12345678"})), "/api/users/me/password",
       "[1]", ""},
      {"change_password reply []", CALL(change_password(app, pool, {"pw", "12345678"})), "/api/users/me/password", "[]",
       "null"},
      {"mark read not JSON", CALL(mark_notification_read(app, pool, "srv")), "/api/notifications/mark-read", "nope", ""},
  };
  for (const Case& c : cases) {
    server.route("POST", c.path, {Reply::json(200, c.reply)});
    const auto r = c.call(app, db.pool());
    if (c.result.empty()) {
      ASSERT_FALSE(r) << c.name << ": " << r->dump();
      EXPECT_EQ(r.error().kind(), AppError::Kind::Network) << c.name;
      EXPECT_TRUE(r.error().message().starts_with("Failed to parse response: ")) << c.name << ": " << r.error().message();
    } else {
      ASSERT_TRUE(r) << c.name << ": " << r.error().display();
      EXPECT_EQ(r->dump(), c.result) << c.name;
    }
  }
}

TEST_F(ProfileRequestTest, AccountRefusalsBecomeShortCodesOnlyForTheChanges) {
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> code;  // none: the error passes unchanged
  };
  const std::vector<Case> cases = {
      {400, R"({"error":"too_short"})", "too_short"},
      {400, R"({"error":"too_short","x":1})", "too_short"},
      {400, "{\"error\":\"same_as_current\"}\n", "same_as_current"},
      {400, R"({"error":"invalid_current_password"})", "invalid_current_password"},
      {400, R"({"error":"TOO_SHORT"})", std::nullopt},
      {400, R"({"error":"too_short"} trailing)", std::nullopt},
      {400, R"({"message":"x"})", std::nullopt},
      {400, "not json", std::nullopt},
      {429, "", "rate_limited"},
  };
  for (const Case& c : cases) {
    server.route("POST", "/api/users/me/password", {Reply::json(c.status, c.body)});
    const auto r = change_password(app, db.pool(), {"pw", "12345678"});
    ASSERT_FALSE(r) << c.body;
    if (c.code) {
      EXPECT_EQ(r.error(), AppError::validation(*c.code)) << c.body;
    } else {
      EXPECT_EQ(r.error().kind(), AppError::Kind::Network) << c.body;
      EXPECT_EQ(r.error().message(), "Server error (400 Bad Request): " + c.body);
    }
  }
  server.route("POST", "/api/users/me/email/request-change", {Reply::json(409, R"({"error":"email taken"})")});
  EXPECT_EQ(change_email(app, db.pool(), {"pw", "a@b"}).error().kind(), AppError::Kind::Conflict);
  server.route("POST", "/api/users/me/account", {Reply::json(429, "")});
  EXPECT_EQ(get_account_info(app, db.pool()).error(), AppError::network("Rate limited. Please try again later."));
}

TEST_F(ProfileRequestTest, TwoRefusedRequestsShareOneRefreshAndARefusedRefreshEndsTheSession) {
  auto gate = std::make_shared<testing::Gate>();
  const std::string old_token = *stored(security::SESSION_ACCESS);
  server.route("POST", "/api/users/follow", [&](const testing::LoggedRequest& r) {
    const auto auth = r.headers.find("authorization")->second;
    return auth == "Bearer " + old_token ? Reply::json(401, "") : Reply::json(200, "{}");
  });
  wall_ += 10;  // the new pair differs from the old token
  server.route("POST", kRefresh, {new_pair().held_by(gate)});
  std::thread a([&] { EXPECT_TRUE(follow_user(app, db.pool(), "a")); });
  std::thread b([&] { EXPECT_TRUE(follow_user(app, db.pool(), "b")); });
  gate->await_waiting(1);
  // Both first attempts are in before the one refresh answers.
  while (server.requests("/api/users/follow").size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  gate->release();
  a.join();
  b.join();
  EXPECT_EQ(server.requests(kRefresh).size(), 1u);
  EXPECT_EQ(server.requests("/api/users/follow").size(), 4u);

  server.route("POST", "/api/users/block", {Reply::json(401, "")});
  server.route("POST", kRefresh, {Reply::json(401, "")});
  EXPECT_EQ(block_user(app, db.pool(), "x").error(), AppError::unauthorized("Session expired or invalid"));
  EXPECT_FALSE(stored(security::SESSION_ACCESS));
  EXPECT_FALSE(stored(security::SESSION_REFRESH));
  EXPECT_EQ(app.payloads("session-expired-irrecoverable").size(), 1u);
}

TEST_F(ProfileRequestTest, AccountDeletionWaitsForPendingRowsThenLeavesNoSession) {
  outbox_row("o1", "pendiente", "2024-01-01T00:00:00.000Z");
  const auto blocked = delete_account(app, db.pool(), "ELIMINAR");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind(), AppError::Kind::PendingChanges);
  EXPECT_TRUE(server.requests("/api/users/me/delete").empty());
  EXPECT_TRUE(stored(security::SESSION_ACCESS));

  sql("DELETE FROM cola_sincronizacion");
  set_config("last_user_id", me.id());
  server.route("POST", "/api/users/me/delete", {Reply::json(200, R"({"grace_period_days":2.5,"scheduled_deletion":"x"})")});
  EXPECT_TRUE(delete_account(app, db.pool(), "ELIMINAR").error().message().starts_with("Failed to parse response: "));
  EXPECT_TRUE(stored(security::SESSION_ACCESS)) << "nothing removed on a bad reply";
  server.route("POST", "/api/users/me/delete", {Reply::json(200, R"({"scheduled_deletion":"2030-01-01","grace_period_days":30})")});
  const auto done = delete_account(app, db.pool(), "ELIMINAR");
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(codec::write(*done).dump(), R"({"scheduled_deletion":"2030-01-01","grace_period_days":30})");
  EXPECT_EQ(server.requests("/api/users/me/delete").back().body, R"({"confirmation":"ELIMINAR"})");
  EXPECT_FALSE(stored(security::SESSION_ACCESS));
  EXPECT_FALSE(config_value("last_user_id"));
}

}  // namespace
}  // namespace marvolt::profile
