// The streaming-only song's creation beside other writers.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "apple_music/song_writes.hpp"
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

}  // namespace
}  // namespace marvolt::apple_music
