// The music-folder commands: the folder setting, status, sweep and statistics on a real
// database, and every command once through the real program's headless host.
#include <gtest/gtest.h>

#include <fstream>

#include "commands/music_folder.hpp"
#include "db/queries/configuracion_local.hpp"
#include "support/headless.hpp"
#include "support/recording_app.hpp"
#include "support/sql_exec.hpp"

namespace marvolt::commands {
namespace {

namespace fs = std::filesystem;

// Each test starts with its own database, event recorder and real, empty music directory, but with
// no folder setting stored. Tests run the commands against db.pool(), then compare the returned
// result, the stored setting and the events recorded by app. folder is built from db.dir(), so db
// has to stay declared before it.
class MusicFolderCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(folder); }
  // Reads the setting straight from the database, so a test sees what was stored and not what a
  // command reports. nullopt means that no folder has been chosen.
  std::optional<std::string> stored() {
    auto c = db.conn();
    return db::get_config_value(*c, "carpeta_musica_raiz").value();
  }

  testing::TestDb db;
  testing::RecordingApp app;
  fs::path folder = db.dir() / "music";
};

TEST_F(MusicFolderCommandsTest, TheFolderIsStoredAsGivenOnceItIsADirectory) {
  // A path that exists but is a regular file: existence alone must not be enough to be accepted.
  std::ofstream(db.dir() / "file.txt") << "x";
  auto refused = set_music_folder(db.pool(), (db.dir() / "file.txt").string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "Validation error: Path is not an accessible directory: " + (db.dir() / "file.txt").string());
  // The refusal comes before anything is stored, so a bad choice cannot replace an earlier good
  // one.
  EXPECT_EQ(stored(), std::nullopt);
  // The trailing slash shows that the path is kept byte for byte. Normalising it would break both
  // the stored value and the error text checked at the end.
  const std::string trailing = folder.string() + "/";
  ASSERT_TRUE(set_music_folder(db.pool(), trailing));
  EXPECT_EQ(stored(), trailing);

  auto scanned = scan_music_folder(app, db.pool());
  ASSERT_TRUE(scanned);
  EXPECT_EQ(scanned->total_examined, 0u);
  // Even an empty folder reports progress once, so a listener gets an event when there is nothing
  // to examine.
  EXPECT_EQ(app.payloads("scan-progress").size(), 1u);
  // The setting outlives the directory. The scan has to look at the disk again and fail, not
  // return an empty result.
  fs::remove_all(folder);
  auto gone = scan_music_folder(app, db.pool());
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().display(), "IO error: Music folder not accessible: " + trailing);
}

TEST_F(MusicFolderCommandsTest, StatusFollowsTheSettingAndCountsEveryFileRow) {
  // Both rows belong to one song, neither file exists, and only a2 is flagged available. A count
  // of 2 therefore shows that the status counts rows, without regard to songs, flags or the disk.
  testing::exec_sql(db, "INSERT INTO cancion (id, titulo, created_at, updated_at) VALUES ('c1', 'a', 'now', 'now');"
                        "INSERT INTO archivo_audio_local (id, cancion_id, ruta_local, created_at, esta_disponible) "
                        "VALUES ('a1', 'c1', '/nowhere/1.mp3', 'now', 0), ('a2', 'c1', '/nowhere/2.mp3', 'now', 1)");
  std::ofstream(db.dir() / "file.txt") << "x";
  fs::create_directory_symlink(folder, db.dir() / "link");
  struct Case {
    std::optional<std::string> setting;
    bool accessible;
  } cases[] = {
      {std::nullopt, false},
      {folder.string(), true},
      {(db.dir() / "link").string(), true},
      {(db.dir() / "file.txt").string(), false},
      {(db.dir() / "moved away").string(), false},
  };
  for (const Case& k : cases) {
    // Removes the previous case's value, so that the nullopt case really runs without a setting.
    testing::exec_sql(db, "DELETE FROM configuracion_local");
    // Written directly because set_music_folder would refuse the paths that are not directories.
    // Such values still occur when a folder is moved after it was chosen.
    if (k.setting) {
      auto c = db.conn();
      ASSERT_TRUE(db::set_config_value(*c, "carpeta_musica_raiz", *k.setting, "now"));
    }
    auto s = get_music_folder_status(db.pool());
    ASSERT_TRUE(s);
    // The path is reported even when it is not accessible, so the two fields have to be read
    // separately.
    EXPECT_EQ(s->path, k.setting);
    EXPECT_EQ(s->is_accessible, k.accessible) << k.setting.value_or("none");
    EXPECT_EQ(s->audio_file_count, 2u);
  }
  // The check sweeps first: the available row whose file is gone is marked missing.
  auto checked = check_music_folder(app, db.pool());
  // The last case left the setting on a missing directory, and the check still succeeds.
  ASSERT_TRUE(checked);
  // Only a2 changes from available to missing. a1 was already 0, so it is not counted again and
  // marked_missing is 1.
  EXPECT_EQ(app.payloads("music-availability-changed"),
            (std::vector<json>{{{"marked_missing", 1}, {"marked_recovered", 0}}}));
}

TEST_F(MusicFolderCommandsTest, SweepAnswersItsCountsBothWays) {
  const fs::path f = folder / "uno.mp3";
  std::ofstream(f) << "x";
  // esta_disponible is left to its column default. The first sweep marks nothing, so a new row
  // counts as available.
  testing::exec_sql(db, "INSERT INTO cancion (id, titulo, created_at, updated_at) VALUES ('c1', 'a', 'now', 'now');"
                        "INSERT INTO archivo_audio_local (id, cancion_id, ruta_local, created_at) VALUES "
                        "('a1', 'c1', '" + f.string() + "', 'now')");
  auto none = sweep_music_availability(app, db.pool());
  ASSERT_TRUE(none);
  // Comparing the encoded JSON also fixes the field names that callers receive, not just the
  // numbers.
  EXPECT_EQ(codec::write(*none), (json{{"total_checked", 1}, {"marked_missing", 0}, {"marked_recovered", 0}}));
  fs::remove(f);
  EXPECT_EQ(codec::write(sweep_music_availability(app, db.pool()).value()),
            (json{{"total_checked", 1}, {"marked_missing", 1}, {"marked_recovered", 0}}));
  // Recreating the file at the same path is enough to recover the row; its contents are not
  // compared.
  std::ofstream(f) << "x";
  EXPECT_EQ(codec::write(sweep_music_availability(app, db.pool()).value()),
            (json{{"total_checked", 1}, {"marked_missing", 0}, {"marked_recovered", 1}}));
  // Three sweeps ran but only two changed a row. A sweep without changes sends no event.
  EXPECT_EQ(app.payloads("music-availability-changed").size(), 2u);
}

TEST_F(MusicFolderCommandsTest, ImportStatsCountSongsOnceAndFilesEach) {
  // With no rows the sums must come out as 0, not as null.
  EXPECT_EQ(codec::write(get_import_stats(db.pool()).value()),
            (json{{"total_files", 0}, {"matched_to_catalog", 0}, {"personal_songs", 0}, {"enriched", 0}}));
  // Five file rows give total_files 5, the deleted song's file included. 'cat' has two files but
  // counts once as matched, and 'mine' is the one personal song. 'unknown' has no origin, so it is
  // neither, yet its waveform makes it enriched along with 'mine', giving 2. 'deleted' is left out
  // of all three song counts.
  testing::exec_sql(
      db,
      "INSERT INTO cancion (id, titulo, duracion_origen, waveform_data, eliminado, created_at, updated_at) VALUES "
      "('cat', 'a', 'catalogo_oficial', NULL, 0, 'now', 'now'), "
      "('mine', 'b', 'analisis_local', X'01', 0, 'now', 'now'), "
      "('unknown', 'c', NULL, X'01', 0, 'now', 'now'), "
      "('deleted', 'd', 'analisis_local', X'01', 1, 'now', 'now');"
      "INSERT INTO archivo_audio_local (id, cancion_id, ruta_local, created_at) VALUES "
      "('1', 'cat', '/a/1', 'now'), ('2', 'cat', '/a/2', 'now'), ('3', 'mine', '/a/3', 'now'), "
      "('4', 'unknown', '/a/4', 'now'), ('5', 'deleted', '/a/5', 'now')");
  EXPECT_EQ(codec::write(get_import_stats(db.pool()).value()),
            (json{{"total_files", 5}, {"matched_to_catalog", 1}, {"personal_songs", 1}, {"enriched", 2}}));
}

TEST(MusicFolderHeadlessTest, EveryCommandAnswersThroughTheProgram) {
  testing::HeadlessApp program;
  testing::TempDir music;
  // A file that is not audio separates the two scan results: it is examined, but it is not listed.
  std::ofstream(music.path() / "notes.txt") << "x";
  using testing::request;
  // Choosing the folder asks the file system, off the command thread: the commands that read the
  // setting come once it has answered.
  const auto chosen = program.call("set_music_folder", {{"path", music.path().string()}});
  EXPECT_TRUE(chosen.contains("ok")) << chosen.dump();
  const auto run = program.run({
      request(2, "scan_music_folder"),
      request(3, "fingerprint_music_files"),
      request(4, "enrich_music_files"),
      request(5, "get_music_folder_status"),
      request(6, "check_music_folder"),
      request(7, "sweep_music_availability"),
      request(8, "get_import_stats"),
      request(9, "reconnect_music_by_fingerprint"),
      request(10, "set_music_folder", json::object()),
  });
  // Request 10 is left out because it lacks its path and has to fail; its error is checked
  // separately below.
  for (int id = 2; id <= 9; ++id) EXPECT_TRUE(run.reply(id).contains("ok")) << run.reply(id).dump();
  EXPECT_EQ(run.reply(2)["ok"], (json{{"audio_files", json::array()}, {"total_examined", 1}}));
  // The count stays 0 after the scan, because scanning reports what it finds without creating file
  // rows.
  EXPECT_EQ(run.reply(5)["ok"], (json{{"path", music.path().string()}, {"is_accessible", true}, {"audio_file_count", 0}}));
  EXPECT_EQ(run.reply(7)["ok"], (json{{"total_checked", 0}, {"marked_missing", 0}, {"marked_recovered", 0}}));
  EXPECT_EQ(run.reply(8)["ok"],
            (json{{"total_files", 0}, {"matched_to_catalog", 0}, {"personal_songs", 0}, {"enriched", 0}}));
  EXPECT_EQ(run.reply(10)["error"],
            "invalid args `path` for command `set_music_folder`: command set_music_folder missing required key path");
  // The completion event comes exactly once even when there was nothing to process, so a listener
  // waiting for it is not left hanging.
  const auto fingerprinted = run.events("fingerprint-complete");
  ASSERT_EQ(fingerprinted.size(), 1u);
  EXPECT_EQ(fingerprinted[0]["payload"]["total_processed"], 0);
  EXPECT_EQ(run.events("enrichment-complete").size(), 1u);
}

}  // namespace
}  // namespace marvolt::commands
