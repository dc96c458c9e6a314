// An administrator on a real database with the server's administrator API played by a fake on
// loopback: the keychain in memory, administrator tokens signed with the tests' key, and a
// refresh endpoint that rotates the pair and refuses a refresh token it has seen before.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "build_config.hpp"
#include "config/paths.hpp"
#include "security/keychain.hpp"
#include "support/admin_session.hpp"
#include "support/fake_server.hpp"
#include "support/test_db.hpp"
#include "support/test_tokens.hpp"

namespace marvolt::testing {

inline constexpr const char* kAdminRefresh = "/api/admin/auth/refresh";
inline constexpr const char* kAdminMe = "/api/admin/auth/me";
inline constexpr const char* kAdminLogin = "/api/admin/auth/login";
inline constexpr const char* kAdminPromote = "/api/admin/auth/promote-from-user-jwt";

inline const char* kAdminUserJson =
    R"({"id":"adm-1","email":"admin@example.org","nombre":"Ada","auth_role":"admin","perfil_rol":null})";

class AdminServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The routine refuses to run before set-up records the data directory; any folder will do,
    // since the tests' server replaces both environments.
    static TempDir root;
    config::APP_ROOT_DIR.set(root.path());
  }

  void SetUp() override {
    clear_keychain();
    store(security::DEVICE_ID, "dev-1");
  }

  // Nobody signed in, neither as a user nor as an administrator.
  void clear_keychain() {
    for (const char* account : {security::SESSION_ACCESS, security::SESSION_REFRESH, security::ADMIN_ACCESS_TOKEN,
                                security::ADMIN_REFRESH_TOKEN, security::ADMIN_SESSION_OWNER})
      (void)me.keychain().erase(build::APP_IDENTIFIER, account);
  }

  // An administrator token: RS256 with the tests' key, audience "marvolt-admin".
  static std::string admin_token(const std::string& role = "admin", int64_t valid_for = 3600,
                                 nlohmann::ordered_json aud = "marvolt-admin", const std::string& tag = "") {
    auto c = TokenKeys::claims("adm-1", static_cast<uint64_t>(static_cast<int64_t>(unix_now_seconds()) + valid_for));
    c["aud"] = std::move(aud);
    c["auth_role"] = role;
    if (!tag.empty()) c["jti"] = tag;
    return TokenKeys::rs256(c);
  }

  void store(const char* account, const std::string& text) {
    ASSERT_TRUE(me.keychain().set(build::APP_IDENTIFIER, account, text));
  }
  std::optional<std::string> stored(const char* account) { return me.keychain().peek(build::APP_IDENTIFIER, account); }

  // Signs the administrator in with `access` and the refresh token "r-0", while nobody is signed
  // in as a user.
  void sign_in_admin(const std::string& access = "a-0") {
    store(security::ADMIN_ACCESS_TOKEN, access);
    store(security::ADMIN_REFRESH_TOKEN, "r-0");
    ASSERT_TRUE(record_admin_owner(me.keychain()));
  }

  // The refresh endpoint of a server that rotates: every known, unused refresh token gives
  // "a-<n>" and "r-<n>"; a used or unknown one is refused with 401.
  void rotate_refresh() {
    server.route("POST", kAdminRefresh, [this](const LoggedRequest& r) {
      auto body = nlohmann::json::parse(r.body, nullptr, false);
      std::lock_guard lock(rotation_);
      const std::string sent = body.is_object() && body["refreshToken"].is_string() ? body["refreshToken"].get<std::string>() : "";
      if (sent != "r-" + std::to_string(generation_)) return Reply::json(401, R"({"error":"used"})");
      ++generation_;
      const std::string n = std::to_string(generation_);
      return Reply::json(200, R"({"accessToken":"a-)" + n + R"(","refreshToken":"r-)" + n + R"(","user":)" +
                                  kAdminUserJson + "}");
    });
  }

  TestDb db;
  SignedInUser me{db};
  FakeServer server;
  ScopedClientHooks hooks{server};
  std::mutex rotation_;
  int generation_ = 0;
};

}  // namespace marvolt::testing
