// The account tests' ground: a signed-in user on a real database with the product server on
// loopback (SessionServerTest), an application data directory for the orphan dumps that the
// test can turn unwritable, and small row helpers.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "session/session_server.hpp"
#include "session/sign_in.hpp"
#include "config/paths.hpp"
#include "db/connection.hpp"

namespace marvolt::testing {

// The data directory is recorded once per process, so every test shares one: a symbolic link
// the tests point at a real folder, or at a plain file to refuse new files (the tests run as
// root, for whom folder permissions refuse nothing).
class SharedDataDir {
 public:
  static SharedDataDir& instance() {
    static SharedDataDir d;
    return d;
  }
  bool usable() const { return usable_; }
  const std::filesystem::path& folder() const { return real_; }
  void writable(bool yes) {
    std::filesystem::remove(link_);
    std::filesystem::create_directory_symlink(yes ? real_ : blocker_, link_);
  }
  std::vector<std::filesystem::path> dumps() const {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(real_))
      if (e.path().filename().string().starts_with("unsynced_")) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }
  void clear() {
    writable(true);
    for (const auto& p : dumps()) std::filesystem::remove(p);
  }

 private:
  SharedDataDir() {
    root_ = std::filesystem::temp_directory_path() / ("marvolt-account-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root_ / "real");
    real_ = root_ / "real";
    blocker_ = root_ / "not-a-folder";
    std::ofstream(blocker_) << "x";
    link_ = root_ / "data";
    writable(true);
    usable_ = config::APP_DATA_DIR.set(link_) || *config::APP_DATA_DIR.get() == link_;
  }
  ~SharedDataDir() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  std::filesystem::path root_, real_, blocker_, link_;
  bool usable_ = false;
};

class AccountTest : public SessionServerTest {
 protected:
  static constexpr const char* kUsersMe = "/api/users/me";

  void SetUp() override {
    SessionServerTest::SetUp();
    if (!data_dir().usable()) GTEST_SKIP() << "the data directory was recorded elsewhere";
    data_dir().clear();
    session::reset_catalog_pull_trigger();
  }
  void TearDown() override {
    data_dir().clear();
    SessionServerTest::TearDown();
  }

  static SharedDataDir& data_dir() { return SharedDataDir::instance(); }

  // A session token of any user, an hour from the test clock's now unless given.
  std::string token_of(const std::string& user_id, std::optional<uint64_t> exp = std::nullopt) {
    return TokenKeys::rs256(TokenKeys::claims(user_id, exp.value_or(wall_.load() + 3600)));
  }

  void sql(const std::string& text) {
    auto c = db.conn();
    auto r = c->exec(text);
    ASSERT_TRUE(r) << r.error().display() << "\n" << text;
  }
  int64_t scalar(const std::string& text) {
    auto c = db.conn();
    auto r = db::query_optional(*c, text, [](const db::Row& row) { return row.get<int64_t>(0); });
    EXPECT_TRUE(r) << text;
    return r && *r ? **r : -1;
  }
  std::optional<std::string> config_value(const std::string& key) {
    auto c = db.conn();
    return db::query_optional(*c, "SELECT valor FROM configuracion_local WHERE clave = ?1",
                              [](const db::Row& row) { return row.get<std::string>(0); }, key)
        .value();
  }
  void set_config(const std::string& key, const std::string& value) {
    auto c = db.conn();
    ASSERT_TRUE(db::execute(*c,
                            "INSERT OR REPLACE INTO configuracion_local (clave, valor, updated_at) VALUES (?1, ?2, "
                            "'2024-01-01T00:00:00.000Z')",
                            key, value));
  }
  void outbox_row(const std::string& id, const std::string& estado, const std::string& created_at,
                  const std::string& datos = R"({"k":1})") {
    auto c = db.conn();
    ASSERT_TRUE(db::execute(*c,
                            "INSERT INTO cola_sincronizacion (id, entidad_tipo, entidad_id, operacion, datos, created_at, "
                            "estado) VALUES (?1, 'sesion', ?2, 'crear', ?3, ?4, ?5)",
                            id, "e-" + id, datos, created_at, estado));
  }
  // A 200 of /api/users/me with the given body.
  void users_me(std::string body = R"({"email":"srv@example.org","authRole":"admin","badges":[]})") {
    server.route("POST", kUsersMe, {Reply::json(200, std::move(body))});
  }
};

}  // namespace marvolt::testing
