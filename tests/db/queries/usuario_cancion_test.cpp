// A song put into one user's pool from several connections at once: one membership, made or
// brought back once.
#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include <fmt/format.h>

#include "db/queries/usuario_cancion.hpp"
#include "support/session_rows.hpp"
#include "support/test_db.hpp"

namespace marvolt::db {
namespace {

struct PoolAddRace {
  int added = 0;      // answers "made or brought back"
  int untouched = 0;  // answers "already a live member"
  std::vector<std::string> errors;
};

// Every connection of the pool adds the song at once, released together by a barrier.
PoolAddRace add_from_every_connection(testing::TestDb& db, const std::string& cancion_id) {
  constexpr int kThreads = 4;  // the pool's size: each thread holds its own connection
  std::barrier start(kThreads);
  std::vector<Result<bool>> answers(kThreads, false);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      auto c = db.pool().get();
      start.arrive_and_wait();
      if (!c) {
        answers[i] = fail(std::move(c.error()));
        return;
      }
      answers[i] = ensure_usuario_cancion(**c, "u1", cancion_id, "apple_music_playlist_import");
    });
  }
  for (auto& t : threads) t.join();
  PoolAddRace out;
  for (const auto& a : answers) {
    if (!a) out.errors.push_back(a.error().display());
    else if (*a) ++out.added;
    else ++out.untouched;
  }
  return out;
}

TEST(UsuarioCancionRaceTest, AddsAtOnceFromSeveralConnectionsMakeOrReviveTheMembershipOnce) {
  testing::TestDb db;
  {
    auto c = db.conn();
    testing::add_usuario(*c, "u1");
  }
  // Several rounds, each on a song of its own, so that the adds overlap in some round however
  // the threads are scheduled.
  constexpr int kRounds = 12;
  for (const bool removed_before : {false, true}) {
    for (int round = 0; round < kRounds; ++round) {
      const std::string id = fmt::format("c-{}-{}", removed_before, round);
      {
        auto c = db.conn();
        testing::exec_ok(*c, fmt::format("INSERT INTO cancion (id, titulo, created_at, updated_at) "
                                         "VALUES ('{}', 'T', 'x', 'x')",
                                         id));
        if (removed_before)
          testing::exec_ok(*c, fmt::format("INSERT INTO usuario_cancion (usuario_id, cancion_id, source, eliminado, "
                                           "eliminado_at) VALUES ('u1', '{}', 'local_file', 1, 'x')",
                                           id));
      }
      const PoolAddRace race = add_from_every_connection(db, id);
      SCOPED_TRACE(id);
      EXPECT_EQ(race.errors, std::vector<std::string>{});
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

}  // namespace
}  // namespace marvolt::db
