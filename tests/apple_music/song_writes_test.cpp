// The streaming-only song's creation beside other writers.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "apple_music/song_writes.hpp"
#include "db/queries/streaming_canciones.hpp"
#include "support/session_rows.hpp"
#include "support/test_db.hpp"

namespace marvolt::apple_music {
namespace {

// Another connection holds the write lock and commits while the creation waits: the creation
// waits its turn and succeeds, rather than failing as "database is locked" because the rows it
// had begun to read were no longer the latest once the other connection committed.
TEST(StreamingSongWritesTest, ACreationWaitsForAnotherWriterAndSucceeds) {
  testing::TestDb db;
  auto other = db.conn();
  ASSERT_TRUE(other->exec("BEGIN IMMEDIATE"));
  ASSERT_TRUE(other->exec("INSERT INTO configuracion_local (clave, valor, updated_at) VALUES ('other', 'x', 'x')"));

  auto created = std::async(std::launch::async, [&] {
    auto c = db.conn();
    StreamingTrackInput in;
    in.title = "Suelta";
    in.artist_names = {"Bea"};
    in.uri_apple_music = "apple:track:1";
    return create_streaming_only_cancion(*c, in, std::nullopt, "c-new");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the creation is waiting by now
  ASSERT_TRUE(other->exec("COMMIT"));

  const auto r = created.get();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(db::query_scalar<int64_t>(*other, "SELECT count(*) FROM cancion WHERE id = 'c-new'").value(), 1);
}

// Two imports of one track at once: this one found the song missing, then the other created it
// under the same id before this one wrote. Each writer looks again under the write lock and
// links the song that is there, rather than failing on its id ("UNIQUE constraint failed:
// cancion.id") and leaving the track out.
TEST(StreamingSongWritesTest, ASongCreatedSinceTheCallerLookedIsLinkedNotCreatedAgain) {
  testing::TestDb db;
  auto mine = db.conn();
  auto other = db.conn();
  testing::add_usuario(*other, "u1");
  testing::exec_ok(*other, "INSERT INTO elenco (id, nombre, tipo, usuario_id, created_at, updated_at) VALUES "
                           "('e1', 'Mío', 'personalizado', 'u1', 'x', 'x')");
  StreamingTrackInput theirs;
  theirs.title = "Suelta";
  theirs.artist_names = {"Bea"};
  theirs.uri_apple_music = "apple:track:1";
  // The set's add matches a song by ISRC or by title under its first artist first; a track with
  // neither to match on goes straight to the creation under the server's id.
  StreamingTrackInput bare;
  bare.title = "Suelta";
  bare.uri_apple_music = "apple:track:1";

  struct Case {
    const char* name;
    std::optional<std::string> elenco;  // the set the song goes into
    bool set_add;                       // through add_streaming_track_to_elenco
  };
  const Case cases[] = {
      {"session song", std::nullopt, false},
      {"song created into a set", "e1", false},
      {"track added to a set", "e1", true},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string id = fmt::format("srv-{}", n++);
    ASSERT_FALSE(db::is_cancion_live(*mine, id).value());  // this import's look
    ASSERT_TRUE(create_streaming_only_cancion(*other, theirs, std::nullopt, id));  // the other import
    testing::clear_outbox(*other);

    std::optional<bool> created;
    const Result<std::string> got = [&]() -> Result<std::string> {
      if (!k.set_add) return create_streaming_only_cancion(*mine, bare, k.elenco, id);
      const AddedTrack added = MV_TRY(add_streaming_track_to_elenco(*mine, *k.elenco, bare, id));
      created = added.created;
      return added.cancion_id;
    }();
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(*got, id);
    if (created) {
      EXPECT_FALSE(*created);
    }
    EXPECT_EQ(testing::count(*mine, fmt::format("SELECT COUNT(*) FROM cancion WHERE id = '{}'", id)), 1);
    EXPECT_EQ(testing::count(*mine, fmt::format("SELECT COUNT(*) FROM cancion_artista WHERE cancion_id = '{}'", id)), 1);
    EXPECT_FALSE(mine->in_transaction());
    const int64_t linked = k.elenco ? 1 : 0;
    EXPECT_EQ(testing::count(*mine, fmt::format("SELECT COUNT(*) FROM elenco_cancion WHERE cancion_id = '{}'", id)),
              linked);
    // The link into the personal set is queued; nothing else was written.
    EXPECT_EQ(testing::outbox(*mine).size(), static_cast<size_t>(linked));
  }
}

}  // namespace
}  // namespace marvolt::apple_music
