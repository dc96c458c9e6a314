// A migrated database on disk with small builders for users, song sets, dances, songs, session
// items and folders, and a reader of the outbox.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/time.hpp"
#include "db/pool.hpp"
#include "db/queries/elencos.hpp"
#include "support/test_db.hpp"

namespace marvolt::testing {

// One outbox entry in comparable form, with its payload parsed so that tests compare JSON values
// and not text.
struct OutboxRow {
  std::string entity_type;
  std::string entity_id;
  std::string operation;
  json data;
  // Orders by entity and operation and leaves the payload out, while equality includes it. Sorting
  // two lists before comparing them therefore works as long as no two rows share all three keys;
  // if they do, their relative order is not defined.
  bool operator<(const OutboxRow& o) const {
    return std::tie(entity_type, entity_id, operation) < std::tie(o.entity_type, o.entity_id, o.operation);
  }
  bool operator==(const OutboxRow& o) const {
    return entity_type == o.entity_type && entity_id == o.entity_id && operation == o.operation && data == o.data;
  }
  // GoogleTest uses this to print rows when a comparison fails.
  friend std::ostream& operator<<(std::ostream& os, const OutboxRow& r) {
    return os << r.entity_type << " " << r.entity_id << " " << r.operation << " " << r.data.dump();
  }
};

inline constexpr const char* kFixtureUser = "u-1";
inline constexpr const char* kFixtureTime = "2024-01-01T00:00:00.000Z";

// Column values for ElencosDb::set. The defaults describe an installed personal set of the fixture
// user; an empty optional is stored as NULL.
struct NewSet {
  std::string tipo = "personalizado";
  std::optional<std::string> owner = std::string(kFixtureUser);
  bool root = false;
  std::optional<std::string> received_from;
  std::optional<std::string> etiqueta;
  bool installed = true;
  std::string updated_at = kFixtureTime;
};

struct NewSong {
  std::optional<std::string> code;
  bool artist = true;  // credited to a live artist
  std::optional<std::string> spotify;
};

// Base for tests on song sets. GoogleTest builds a new object for each test, so the database, the
// session and the item counter start afresh. The builders write rows directly with SQL, bypassing
// the commands, so they queue nothing in the outbox through them.
class ElencosDb : public ::testing::Test {
 protected:
  static constexpr const char* kUser = kFixtureUser;
  static constexpr const char* kOther = "u-2";
  static constexpr const char* kT = kFixtureTime;

  void SetUp() override {
    db_.emplace();
    pool_ = db_->shared_pool();
    // What start-up does after the migrations.
    ASSERT_TRUE(db::ensure_single_root_elencos(*pool_->get().value(), kT));
    // The users are added after the root-set step, so that step has not seen them; a test that
    // needs a root set makes one with root_of.
    user(kUser);
    user(kOther);
  }

  db::DbPool& pool() { return *pool_; }

  // Takes a connection for this one call. A failed ASSERT here leaves just this helper: the test
  // is marked as failed but goes on running.
  void exec(const std::string& sql) {
    auto c = pool_->get().value();
    auto r = c->exec(sql);
    ASSERT_TRUE(r) << r.error().display() << "\n" << sql;
  }
  template <class... Args>
  void run(const std::string& sql, const Args&... args) {
    auto c = pool_->get().value();
    auto r = db::execute(*c, sql, args...);
    ASSERT_TRUE(r) << r.error().display() << "\n" << sql;
  }
  template <class T = int64_t, class... Args>
  T scalar(const std::string& sql, const Args&... args) {
    // On a failed query the test is marked as failed and the type's default comes back, so a 0
    // after such a failure is not a count.
    auto c = pool_->get().value();
    auto r = db::query_scalar<T>(*c, sql, args...);
    EXPECT_TRUE(r) << r.error().display() << "\n" << sql;
    return r ? *r : T{};
  }
  template <class... Args>
  std::vector<std::string> texts(const std::string& sql, const Args&... args) {
    auto c = pool_->get().value();
    auto r = db::query(*c, sql, [](const db::Row& row) { return row.get<std::string>(0); }, args...);
    EXPECT_TRUE(r) << r.error().display() << "\n" << sql;
    return r ? *r : std::vector<std::string>{};
  }

  void user(const std::string& id) {
    run("INSERT INTO usuario (id, email, nombre, created_at, updated_at) VALUES (?1, ?2, ?1, ?3, ?3)", id,
        id + "@example.org", std::string(kT));
  }
  // A session token of the user in a keychain of the test's own, and the device's marker of
  // its last user, as a sign-in leaves them.
  void sign_in(const std::string& id) {
    // Ends the former session before the next one is built, so a test can switch users by calling
    // this again.
    session_.reset();
    session_.emplace(*db_, id);
    // Replacing lets a second sign-in overwrite the marker where a plain insert would collide with
    // the first.
    run("INSERT OR REPLACE INTO configuracion_local (clave, valor, updated_at) VALUES ('last_user_id', ?1, ?2)", id,
        std::string(kT));
  }
  // Signing out removes the token and, as on a real device, leaves "last_user_id".
  void sign_out() {
    // Does nothing when nobody has signed in. The session object itself stays until the next
    // sign_in or the end of the test.
    if (session_) session_->sign_out();
  }

  std::string set(const std::string& id, const std::string& nombre, const NewSet& s = {}) {
    // created_at is fixed while updated_at comes from the caller, so a test can give sets
    // different ages. The id is returned so that the call can be nested in another builder.
    run("INSERT INTO elenco (id, nombre, tipo, usuario_id, es_raiz, recibido_de_usuario_id, etiqueta, is_installed, "
        "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
        id, nombre, s.tipo, s.owner, s.root ? 1 : 0, s.received_from, s.etiqueta, s.installed ? 1 : 0,
        std::string(kT), s.updated_at);
    return id;
  }
  std::string root_of(const std::string& owner, const std::string& id) {
    NewSet s;
    s.owner = owner;
    s.root = true;
    return set(id, "Mis Elencos", s);
  }

  // A personal dance of `creator`, or an official one when creator is empty.
  std::string danza(const std::string& id, const std::string& creator = kUser) {
    if (creator.empty())
      run("INSERT INTO danza (id, nombre, es_oficial, created_at, updated_at) VALUES (?1, ?1, 1, ?2, ?2)", id,
          std::string(kT));
    else
      run("INSERT INTO danza (id, nombre, es_oficial, creado_por_usuario_id, created_at, updated_at) "
          "VALUES (?1, ?1, 0, ?2, ?3, ?3)",
          id, creator, std::string(kT));
    return id;
  }

  std::string cancion(const std::string& id, const NewSong& s = {}) {
    // The id doubles as the title, so a title seen in a result identifies its song.
    run("INSERT INTO cancion (id, titulo, code, uri_spotify, created_at, updated_at) VALUES (?1, ?1, ?2, ?3, ?4, ?4)", id,
        s.code, s.spotify, std::string(kT));
    if (s.artist) {
      // Credited songs share the one artist "ar-1": the first call creates it and later calls
      // leave it as it is.
      run("INSERT OR IGNORE INTO artista (id, nombre, nombre_normalizado, fuente, created_at, updated_at) "
          "VALUES ('ar-1', 'A', 'a', 'catalogo', ?1, ?1)",
          std::string(kT));
      run("INSERT INTO cancion_artista (cancion_id, artista_id) VALUES (?1, 'ar-1')", id);
    }
    return id;
  }
  void pool_song(const std::string& user_id, const std::string& cancion_id, const std::string& source = "local_file") {
    // The three time columns get the same fixed time, which pool_row_removed relies on when it
    // rebuilds the row.
    run("INSERT INTO usuario_cancion (usuario_id, cancion_id, added_at, source, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?3, ?3)",
        user_id, cancion_id, std::string(kT), source);
  }
  // The record of the deletion at `at` of a pool row that pool_song made: the row as it then stands.
  OutboxRow pool_row_removed(const std::string& user_id, const std::string& cancion_id, const std::string& at,
                             const std::string& source = "local_file") {
    // Deletion changes the mark and the two times set from `at`; added_at and created_at keep the
    // fixture time. The columns that pool_song does not fill are expected with the values written
    // here. `source` has to match the one given to pool_song.
    json data = json::object();
    data["added_at"] = kT;
    data["cancion_id"] = cancion_id;
    data["created_at"] = kT;
    data["eliminado"] = true;
    data["eliminado_at"] = at;
    data["file_managed_by_app"] = false;
    data["file_size_bytes"] = nullptr;
    data["path_relative"] = nullptr;
    data["source"] = source;
    data["sync_version"] = 1;
    data["updated_at"] = at;
    data["usuario_id"] = user_id;
    return {"usuario_cancion", user_id + ":" + cancion_id, "eliminar", data};
  }
  void link_song(const std::string& elenco, const std::string& cancion_id) {
    run("INSERT INTO elenco_cancion (elenco_id, cancion_id) VALUES (?1, ?2)", elenco, cancion_id);
  }
  void link_dance(const std::string& elenco, const std::string& danza_id) {
    run("INSERT INTO elenco_danza (elenco_id, danza_id) VALUES (?1, ?2)", elenco, danza_id);
  }
  // A live session item of a fresh session that uses the dance and/or the song.
  void item(const std::optional<std::string>& danza_id, const std::optional<std::string>& cancion_id,
            bool deleted = false) {
    // Numbers run from 1 within a test, so the first call makes session "s-1" with item "i-1" and
    // the next "s-2" with "i-2". With a session to itself, an item can always take position 0.
    const std::string n = std::to_string(++items_);
    run("INSERT INTO sesion (id, titulo, created_at, updated_at) VALUES (?1, ?1, ?2, ?2)", "s-" + n, std::string(kT));
    run("INSERT INTO item_sesion (id, sesion_id, posicion, danza_id, cancion_id, eliminado, created_at, updated_at) "
        "VALUES (?1, ?2, 0, ?3, ?4, ?5, ?6, ?6)",
        "i-" + n, "s-" + n, danza_id, cancion_id, deleted ? 1 : 0, std::string(kT));
  }

  std::vector<OutboxRow> outbox() {
    auto c = pool_->get().value();
    // Rows come in rowid order and whatever their state, so entries already marked as synchronised
    // are included until clear_outbox removes them.
    auto rows = db::query(
        *c, "SELECT entidad_tipo, entidad_id, operacion, datos FROM cola_sincronizacion ORDER BY rowid",
        [](const db::Row& r) {
          return OutboxRow{r.get<std::string>(0), r.get<std::string>(1), r.get<std::string>(2),
                           json::parse(r.get<std::string>(3))};
        });
    EXPECT_TRUE(rows) << rows.error().display();
    return rows ? *rows : std::vector<OutboxRow>{};
  }
  // The stored payload text of the one pending row of an entity.
  std::string payload_text(const std::string& type, const std::string& id) {
    // Returns the text unparsed, so a test can check the order of its keys. The query does not
    // look at the state, so the entity must have a single row in the table.
    return scalar<std::string>("SELECT datos FROM cola_sincronizacion WHERE entidad_tipo = ?1 AND entidad_id = ?2",
                               type, id);
  }
  void clear_outbox() { exec("DELETE FROM cola_sincronizacion"); }

  bool live(const std::string& table, const std::string& id) {
    // The table name is joined into the SQL because a name cannot be bound as a parameter. This
    // suits tables with an id column; for the link tables use linked.
    return scalar("SELECT eliminado FROM " + table + " WHERE id = ?1", id) == 0;
  }
  bool linked(const std::string& table, const std::string& elenco, const std::string& other) {
    // Any table name other than "elenco_cancion" is treated as the dance link table.
    const std::string col = table == "elenco_cancion" ? "cancion_id" : "danza_id";
    return scalar("SELECT COUNT(*) FROM " + table + " WHERE elenco_id = ?1 AND " + col + " = ?2", elenco, other) == 1;
  }

  // Members are destroyed in reverse order, so the session goes before the pool, and both before
  // the database they were made from. Keep this order when adding members.
  std::optional<TestDb> db_;
  std::shared_ptr<db::DbPool> pool_;
  std::optional<SignedInUser> session_;
  int items_ = 0;
};

// Outbox payload builders, keys in the order the outbox stores them.
inline json link_payload(const std::string& other_key, const std::string& other, const std::string& elenco,
                         bool create) {
  json j = json::object();
  j[other_key] = other;
  j["elenco_id"] = elenco;
  // A creation states that the link is live; a removal carries just the two ids.
  if (create) j["eliminado"] = false;
  return j;
}
inline OutboxRow song_link(const std::string& elenco, const std::string& song, const std::string& op) {
  // For set "e", song "c" and "crear" this gives entity "e:c" with cancion_id "c", elenco_id "e"
  // and eliminado false. Another operation leaves eliminado out.
  return {"elenco_cancion", elenco + ":" + song, op, link_payload("cancion_id", song, elenco, op == "crear")};
}
inline OutboxRow dance_link(const std::string& elenco, const std::string& dance, const std::string& op) {
  // The set's id comes first in the entity id, although the payload names the dance first.
  return {"elenco_danza", elenco + ":" + dance, op, link_payload("danza_id", dance, elenco, op == "crear")};
}

}  // namespace marvolt::testing
