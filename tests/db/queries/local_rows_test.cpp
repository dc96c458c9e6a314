/*
 * Covers rows that are written locally: the signed-in user's row, the cached server reply beside
 * it, song pool memberships, album covers, and the choice of the current user. The simple tests
 * call a query, then read the row back to see which columns changed and which were left. The race
 * tests send the same call through from_every_connection, which starts it on four pooled
 * connections at once and gathers the answers. One call must then do the work while the others
 * agree with its result.
 */
#include <gtest/gtest.h>

#include <barrier>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "db/queries/current_user.hpp"
#include "db/queries/portadas_album.hpp"
#include "db/queries/usuario_cancion.hpp"
#include "db/queries/usuarios.hpp"
#include "security/keychain.hpp"
#include "support/log_capture.hpp"
#include "support/session_rows.hpp"
#include "support/test_db.hpp"

namespace marvolt::db {
namespace {

// Holds the columns that the claims can fill or that get a default on insertion. perfil_rol is
// optional because the column may be NULL.
struct UserRow {
  std::string email, nombre, auth_role, idioma;
  std::optional<std::string> perfil_rol;
};

// The column numbers 0 to 4 follow the order of the SELECT list, so a column added there has to be
// added in the same place in the lambda.
UserRow user_row(Connection& c, const std::string& id) {
  return query_one(c, "SELECT email, nombre, auth_role, idioma, perfil_rol FROM usuario WHERE id = ?1",
                   [](const Row& r) {
                     return UserRow{r.get<std::string>(0), r.get<std::string>(1), r.get<std::string>(2),
                                    r.get<std::string>(3), r.get<std::optional<std::string>>(4)};
                   },
                   id)
      .value();
}

TEST(LocalUserTest, ClaimsMakeAndRefreshTheUsersRow) {
  testing::TestDb db;
  ensure_local_user_from_claims(db.pool(), "u1", "a@x.org", "", std::nullopt);
  auto c = db.conn();
  UserRow r = user_row(*c, "u1");
  EXPECT_EQ(r.nombre, "a@x.org");
  EXPECT_EQ(r.auth_role, "usuario");
  EXPECT_EQ(r.idioma, "es");
  EXPECT_FALSE(r.perfil_rol);

  // The second call has the same id, so it updates the row: the e-mail and both roles follow the
  // new claims.
  ensure_local_user_from_claims(db.pool(), "u1", "b@x.org", "admin", std::string("facilitador"));
  r = user_row(*c, "u1");
  EXPECT_EQ(r.email, "b@x.org");
  EXPECT_EQ(r.nombre, "a@x.org");  // the name stays
  EXPECT_EQ(r.auth_role, "admin");
  EXPECT_EQ(r.perfil_rol, "facilitador");

  ensure_local_user_from_claims(db.pool(), "u1", "b@x.org", "", std::nullopt);  // roles absent: kept
  r = user_row(*c, "u1");
  EXPECT_EQ(r.auth_role, "admin");
  EXPECT_EQ(r.perfil_rol, "facilitador");

  auto& logs = testing::LogCapture::instance();
  // The count below must be of this call's message alone, so earlier entries are dropped first.
  logs.clear();
  // The address already belongs to u1, so u2 cannot be inserted. The failure does not come back
  // through the call, which is why the test looks in the log and then confirms that there is no
  // row.
  ensure_local_user_from_claims(db.pool(), "u2", "b@x.org", "", std::nullopt);  // e-mail taken: logged only
  EXPECT_EQ(logs.find("ensure_local_user_from_claims: upsert failed — sync FKs may break").size(), 1u);
  EXPECT_EQ(query_scalar<int64_t>(*c, "SELECT count(*) FROM usuario WHERE id = 'u2'").value(), 0);
}

TEST(LocalUserTest, AMissingRowIsInsertedAndAStoredOneLeftAsItIs) {
  testing::TestDb db;
  auto c = db.conn();
  insert_local_user_if_missing(db.pool(), "u1", "a@x.org", "admin", std::string("alumno"));
  UserRow r = user_row(*c, "u1");
  EXPECT_EQ(r.email, "a@x.org");
  EXPECT_EQ(r.auth_role, "admin");
  EXPECT_EQ(r.perfil_rol, "alumno");
  // The marker shows whether the second call writes at all: comparing only the e-mail and the
  // roles would miss an update that touched nothing but the timestamp.
  ASSERT_TRUE(c->exec("UPDATE usuario SET updated_at = 'stamp' WHERE id = 'u1'"));
  // Every value except the id differs from the stored one, so any column taken from this call
  // would show in the checks that follow.
  insert_local_user_if_missing(db.pool(), "u1", "b@x.org", "editor", std::string("director"));
  r = user_row(*c, "u1");
  EXPECT_EQ(r.email, "a@x.org");
  EXPECT_EQ(r.auth_role, "admin");
  EXPECT_EQ(r.perfil_rol, "alumno");
  EXPECT_EQ(query_scalar<std::string>(*c, "SELECT updated_at FROM usuario WHERE id = 'u1'").value(), "stamp");
}

// Held: the cached reply is the text given and the row holds what upsert_local_user would
// leave in it, an empty role or none profile role matching any stored one.
TEST(LocalUserTest, StateAndRowHeldOnlyWhenBothMatch) {
  testing::TestDb db;
  auto c = db.conn();
  // Both halves of the state are stored for u1, the user row and the cached reply, so each case
  // can break one side while the other still matches.
  ASSERT_TRUE(c->exec(R"sql(
    INSERT INTO usuario (id, email, nombre, auth_role, perfil_rol, created_at, updated_at)
      VALUES ('u1', 'a@x.org', 'a', 'admin', 'alumno', 'x', 'x');
    INSERT INTO server_state_cache (user_id, payload, fetched_at) VALUES ('u1', '{"k":1}', 'x');
  )sql")) << c->errmsg();
  struct Case {
    const char* name;
    std::string user, payload, email, auth_role;
    std::optional<std::string> perfil_rol;
    bool held;
  };
  // The middle cases change a single argument of the first one, so a false answer can only come
  // from that argument. For u2 neither a row nor a reply is stored.
  const std::vector<Case> cases = {
      {"all the same", "u1", R"({"k":1})", "a@x.org", "admin", std::string("alumno"), true},
      {"roles absent", "u1", R"({"k":1})", "a@x.org", "", std::nullopt, true},
      {"another reply", "u1", R"({"k":2})", "a@x.org", "admin", std::string("alumno"), false},
      {"another email", "u1", R"({"k":1})", "b@x.org", "admin", std::string("alumno"), false},
      {"another role", "u1", R"({"k":1})", "a@x.org", "editor", std::string("alumno"), false},
      {"another profile role", "u1", R"({"k":1})", "a@x.org", "admin", std::string("director"), false},
      {"no such user", "u2", R"({"k":1})", "a@x.org", "admin", std::string("alumno"), false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(server_state_and_local_user_held(*c, k.user, k.payload, k.email, k.auth_role, k.perfil_rol).value(),
              k.held);
  }
  // The user row still matches every argument here, so this shows that it is not enough without a
  // reply.
  ASSERT_TRUE(c->exec("DELETE FROM server_state_cache"));
  EXPECT_FALSE(server_state_and_local_user_held(*c, "u1", R"({"k":1})", "a@x.org", "admin", std::string("alumno")).value())
      << "no cached reply";
}

// Takes one membership through its life: inserted, left alone while live, revived after a soft
// delete, and refused for a song that does not exist.
TEST(SongPoolRowTest, RevivesOrInsertsAMembership) {
  testing::TestDb db;
  auto c = db.conn();
  ASSERT_TRUE(c->exec(R"sql(
    INSERT INTO usuario (id, email, nombre, created_at, updated_at) VALUES ('u1', 'a@x.org', 'a', 'x', 'x');
    INSERT INTO cancion (id, titulo, created_at, updated_at) VALUES ('c1', 'Uno', 'x', 'x');
  )sql")) << c->errmsg();
  EXPECT_TRUE(ensure_usuario_cancion(*c, "u1", "c1", "local_file").value());
  // Reads the row again at each call, so it shows the current state. The SELECT needs no WHERE
  // because the test has a single membership.
  const auto row = [&] {
    return query_one(*c, "SELECT source, sync_version, eliminado, added_at, created_at, updated_at FROM usuario_cancion",
                     [](const Row& r) {
                       return std::make_tuple(r.get<std::string>(0), r.get<int64_t>(1), r.get<int64_t>(2),
                                              r.get<std::string>(3), r.get<std::string>(4), r.get<std::string>(5));
                     })
        .value();
  };
  auto [source, version, eliminado, added, created, updated] = row();
  EXPECT_EQ(version, 0);
  // An insertion uses one moment for all three time columns. The length of 24 checked below is
  // that of a UTC time with milliseconds, such as 2024-01-01T00:00:00.000Z.
  EXPECT_EQ(added, created);
  EXPECT_EQ(created, updated);
  EXPECT_EQ(added.size(), 24u);

  EXPECT_FALSE(ensure_usuario_cancion(*c, "u1", "c1", "otra").value());  // already live: untouched
  EXPECT_EQ(std::get<0>(row()), "local_file");

  // Only the deletion columns are set, so the source and version found afterwards are the work of
  // the revival: the new source replaces the old one, the version goes from 0 to 1 and the flag
  // returns to 0.
  ASSERT_TRUE(execute(*c, "UPDATE usuario_cancion SET eliminado = 1, eliminado_at = 'x'"));
  EXPECT_TRUE(ensure_usuario_cancion(*c, "u1", "c1", "spotify_search").value());
  EXPECT_EQ(std::get<0>(row()), "spotify_search");
  EXPECT_EQ(std::get<1>(row()), 1);
  EXPECT_EQ(std::get<2>(row()), 0);

  // The Result itself is tested here, not its value: an error, as opposed to the successful answer
  // false that a live membership gives.
  EXPECT_FALSE(ensure_usuario_cancion(*c, "u1", "missing-song", "local_file"));  // the reference fails
}

// Sorts the answers of one round. Each thread adds to exactly one of the three, so together they
// account for all the calls.
struct PoolAddRace {
  int added = 0;      // answers "made or brought back"
  int untouched = 0;  // answers "already a live member"
  std::vector<std::string> errors;
};

// The call made from every connection of the pool at once, released together by a barrier.
template <class T, class F>
std::vector<Result<T>> from_every_connection(testing::TestDb& db, F&& call) {
  constexpr int kThreads = 4;  // the pool's size: each thread holds its own connection
  // The barrier opens only after kThreads arrivals, so each thread has to reach it, whatever
  // happened to it before.
  std::barrier start(kThreads);
  // Made at full size before any thread starts, so the vector never moves its elements and each
  // thread writes only the one at its own index. That is why no lock is needed.
  std::vector<Result<T>> answers(kThreads, T{});
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // The connection is taken before the barrier, so the time spent getting it does not spread
      // the calls apart.
      auto c = db.pool().get();
      start.arrive_and_wait();
      // Looked at only after the barrier. A thread that returned earlier for want of a connection
      // would leave the other three waiting for a fourth arrival.
      if (!c) {
        answers[i] = fail(std::move(c.error()));
        return;
      }
      answers[i] = call(**c);
    });
  }
  // Joining first makes the answers complete to read, and keeps start and answers alive for as
  // long as the threads refer to them.
  for (auto& t : threads) t.join();
  return answers;
}

PoolAddRace add_from_every_connection(testing::TestDb& db, const std::string& cancion_id) {
  const auto answers = from_every_connection<bool>(
      db, [&](Connection& c) { return ensure_usuario_cancion(c, "u1", cancion_id, "apple_music_playlist_import"); });
  PoolAddRace out;
  for (const auto& a : answers) {
    // An error is tested before the value is read, because *a exists only for a successful answer.
    if (!a) out.errors.push_back(a.error().display());
    else if (*a) ++out.added;
    else ++out.untouched;
  }
  return out;
}

TEST(UsuarioCancionRaceTest, AddsAtOnceFromSeveralConnectionsMakeOrReviveTheMembershipOnce) {
  testing::TestDb db;
  {
    // The block gives this connection back before the race, where four threads each hold one from
    // a pool of four. The same is done in each round below.
    auto c = db.conn();
    testing::add_usuario(*c, "u1");
  }
  // Several rounds, each on a song of its own, so that the adds overlap in some round however
  // the threads are scheduled.
  constexpr int kRounds = 12;
  // Both starting points are raced: no membership row, where the calls compete to insert, and a
  // removed one, where they compete to revive.
  for (const bool removed_before : {false, true}) {
    for (int round = 0; round < kRounds; ++round) {
      const std::string id = fmt::format("c-{}-{}", removed_before, round);
      {
        auto c = db.conn();
        testing::exec_ok(*c, fmt::format("INSERT INTO cancion (id, titulo, created_at, updated_at) "
                                         "VALUES ('{}', 'T', 'x', 'x')",
                                         id));
        // sync_version is left to its default here, so the 1 expected at the end of the round
        // counts a single revival.
        if (removed_before)
          testing::exec_ok(*c, fmt::format("INSERT INTO usuario_cancion (usuario_id, cancion_id, source, eliminado, "
                                           "eliminado_at) VALUES ('u1', '{}', 'local_file', 1, 'x')",
                                           id));
      }
      const PoolAddRace race = add_from_every_connection(db, id);
      SCOPED_TRACE(id);
      EXPECT_EQ(race.errors, std::vector<std::string>{});
      // Of the four calls one makes or revives the row, and the other three find it live.
      EXPECT_EQ(race.added, 1);
      EXPECT_EQ(race.untouched, 3);
      auto c = db.conn();
      EXPECT_EQ(testing::count(*c, fmt::format("SELECT COUNT(*) FROM usuario_cancion WHERE cancion_id = '{}' "
                                               "AND eliminado = 0 AND eliminado_at IS NULL",
                                               id)),
                1);
      // Brought back once: one new version, not one per connection.
      EXPECT_EQ(testing::count(*c, fmt::format("SELECT sync_version FROM usuario_cancion WHERE cancion_id = '{}'", id)),
                removed_before ? 1 : 0);
    }
  }
}

// Files of one album enriched at once each look for its cover: one row is made, and every
// caller answers its id rather than the later ones failing on the album's key.
TEST(PortadaAlbumRaceTest, CoversLookedForAtOnceFromSeveralConnectionsAreOne) {
  testing::TestDb db;
  {
    auto c = db.conn();
    testing::exec_ok(*c, "INSERT INTO artista (id, nombre, nombre_normalizado, fuente, created_at, updated_at) "
                         "VALUES ('ar-1', 'Ana', 'ana', 'id3', 'x', 'x')");
  }
  for (int round = 0; round < 12; ++round) {
    // A new album name in each round means there is no cover yet, so the creation is raced every
    // time.
    const std::string album = fmt::format("Disco {}", round);
    SCOPED_TRACE(album);
    const auto answers = from_every_connection<std::string>(db, [&](Connection& c) {
      return find_or_create_portada_album(c, album, std::string("ar-1"), std::nullopt, "id3", "2024-01-01T00:00:00.000Z");
    });
    std::set<std::string> ids;
    for (const auto& a : answers) {
      ASSERT_TRUE(a) << a.error().display();
      ids.insert(*a);
    }
    // The four answers collapse into one id in the set. The row count is checked as well, since
    // equal ids alone would not reveal a second row.
    EXPECT_EQ(ids.size(), 1u);
    auto c = db.conn();
    EXPECT_EQ(testing::count(*c, fmt::format("SELECT COUNT(*) FROM portada_album WHERE album = '{}'", album)), 1);
  }
}

TEST(CurrentUserTest, LastUserIdFirstThenTheTokenSubject) {
  testing::TestDb db;
  auto c = db.conn();
  {
    // This user is confined to its own block, so it is gone before the next one signs in.
    testing::SignedInUser nobody(db);
    nobody.sign_out();
    EXPECT_EQ(current_user_id(*c, security::user_id_from_session()), std::nullopt);
  }
  testing::SignedInUser user(db);
  EXPECT_EQ(current_user_id(*c, security::user_id_from_session()), user.id());
  ASSERT_TRUE(execute(*c, "INSERT INTO configuracion_local (clave, valor, updated_at) VALUES ('last_user_id', '', 'x')"));
  EXPECT_EQ(current_user_id(*c, security::user_id_from_session()), user.id());
  // A stored last_user_id wins over the session: the signed-in user has not changed, yet the
  // answer is now "otro".
  ASSERT_TRUE(execute(*c, "UPDATE configuracion_local SET valor = 'otro' WHERE clave = 'last_user_id'"));
  EXPECT_EQ(current_user_id(*c, security::user_id_from_session()), "otro");
}

}  // namespace
}  // namespace marvolt::db
