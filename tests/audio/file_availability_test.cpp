/*
 * Sweeps five recorded files of one song against the disk and checks what is left in
 * archivo_audio_local. The rows go in with flags that partly disagree with the disk; the sweep
 * corrects esta_disponible, moves es_principal and reports the same two counts in its result and
 * in its event. A second sweep over the unchanged disk must find nothing to do.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "audio/file_availability.hpp"
#include "support/recording_app.hpp"
#include "support/sql_exec.hpp"

namespace marvolt::audio {
namespace {

namespace fs = std::filesystem;

TEST(FileAvailabilityTest, TheSweepFollowsTheDiskAndElectsPrincipalsAgain) {
  testing::TestDb db;
  testing::RecordingApp app;
  const fs::path here = db.dir() / "here.wav", back = db.dir() / "back.wav", link = db.dir() / "link.wav";
  std::ofstream(here) << "x";
  std::ofstream(back) << "x";
  // The link itself exists but its target is never created, so a check that did not follow links
  // would wrongly call it available.
  fs::create_symlink(db.dir() / "nothing.wav", link);
  // Each row: its path, the flags recorded and the availability the sweep leaves. The
  // principal file of the song is gone; its oldest available copy takes over.
  struct Case {
    const char* id;
    std::string path;
    int principal;
    int recorded;
    const char* created_at;
    int expected;
  } cases[] = {
      {"present", here.string(), 0, 1, "2024-01-02", 1},
      {"gone", (db.dir() / "gone.wav").string(), 1, 1, "2024-01-01", 0},
      {"dangling link", link.string(), 0, 1, "2024-01-01", 0},
      {"back again", back.string(), 0, 0, "2024-01-03", 1},
      {"still gone", (db.dir() / "still.wav").string(), 0, 0, "2024-01-01", 0},
  };
  testing::exec_sql(db, "INSERT INTO cancion (id, titulo, created_at, updated_at) VALUES ('c1', 'a', 'now', 'now')");
  for (const auto& k : cases)
    testing::exec_sql(db, fmt::format("INSERT INTO archivo_audio_local (id, cancion_id, ruta_local, es_principal, "
                                      "esta_disponible, created_at) VALUES ('{}', 'c1', '{}', {}, {}, '{}')",
                                      k.id, k.path, k.principal, k.recorded, k.created_at));

  auto c = db.conn();
  auto counts = sweep_file_availability(db.pool(), &app);
  ASSERT_TRUE(counts) << counts.error().display();
  // Only changes count: "gone" and "dangling link" go from 1 to 0 and "back again" from 0 to 1,
  // while "still gone" stays 0 and adds to neither count.
  EXPECT_EQ(counts->marked_missing, 2);
  EXPECT_EQ(counts->marked_recovered, 1);
  for (const auto& k : cases)
    EXPECT_EQ(db::query_scalar<int64_t>(*c, "SELECT esta_disponible FROM archivo_audio_local WHERE id = ?1",
                                        std::string(k.id))
                  .value(),
              k.expected)
        << k.id;
  // Available after the sweep are "present", of January 2, and "back again", of January 3, so the
  // older one wins. The rows of January 1 are older still but unavailable, and must not be
  // elected.
  EXPECT_EQ(db::query_scalar<std::string>(*c, "SELECT id FROM archivo_audio_local WHERE es_principal = 1").value(),
            "present");
  EXPECT_EQ(app.payloads("music-availability-changed"),
            (std::vector<shell::json>{{{"marked_missing", 2}, {"marked_recovered", 1}}}));

  // Nothing changed since: no event.
  app.clear();
  auto again = sweep_file_availability(db.pool(), &app);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->marked_missing + again->marked_recovered, 0);
  EXPECT_TRUE(app.events().empty());
}

}  // namespace
}  // namespace marvolt::audio
