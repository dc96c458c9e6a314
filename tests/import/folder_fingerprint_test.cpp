// The fingerprint phase and the relink of moved files, on real audio the tests write, the real
// fingerprinter and a real database.
#include <gtest/gtest.h>

#include <fstream>

#include "audio/fingerprint.hpp"
#include "db/queries/configuracion_local.hpp"
#include "import/folder_errors.hpp"
#include "import/folder_fingerprint.hpp"
#include "import/relink.hpp"
#include "support/audio_files.hpp"
#include "support/recording_app.hpp"
#include "support/sql_exec.hpp"

namespace marvolt::import {
namespace {

namespace fs = std::filesystem;
using testing::eventually;

// Drives two jobs over a music folder: the fingerprint phase, which sorts new files into matched
// and unmatched rows, and the relink, which gives missing rows a new path. The fixture synthesises
// three distinct recordings outside the music folder, fingerprints them and catalogues only the
// first, for c1; each test then copies in the files it needs. Both commands work in the background
// and report through RecordingApp, so tests wait on recorded payloads, while run_fingerprint_phase
// and reconnect_missing_files are also called directly and return their result. RelinkTest builds
// on the same fixture.
class FolderImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder);
    for (int seed : {1, 2, 3}) {
      const fs::path p = db.dir() / ("src" + std::to_string(seed) + ".wav");
      testing::write_wav(p, testing::tones(12, 22050, 1, static_cast<uint32_t>(seed)), 22050, 1);
      sources.push_back(p);
      // The catalogue text comes from the application's own fingerprinter, so an untouched copy of
      // a source yields the identical string when the phase reads it.
      prints.push_back(audio::generate_fingerprint(p.string()).value().fingerprint);
    }
    testing::exec_sql(db, "INSERT INTO cancion (id, titulo, created_at, updated_at) VALUES "
                          "('c1', 'Uno', 'now', 'now'), ('c2', 'Dos', 'now', 'now'), ('c3', 'Tres', 'now', 'now')");
    add_catalog_print("c1", prints[0]);
    auto c = db.conn();
    ASSERT_TRUE(db::set_config_value(*c, kMusicFolderKey, folder.string(), "now"));
  }

  // The 12.0 is the length in seconds of the generated tones, so duration does not stand in the
  // way of a match.
  void add_catalog_print(const std::string& song, const std::string& print) {
    testing::exec_sql(db, "INSERT INTO cancion_fingerprint (id, cancion_id, fingerprint, duracion_segundos, "
                          "created_at) VALUES ('f-" + song + "', '" + song + "', '" + print + "', 12.0, 'now')");
  }

  int64_t count(const std::string& sql) {
    auto c = db.conn();
    return db::query_scalar<int64_t>(*c, sql).value();
  }
  std::string text(const std::string& sql) {
    auto c = db.conn();
    return db::query_scalar<std::string>(*c, sql).value();
  }

  // Runs the command and waits for its run to be announced.
  json run_phase() {
    // Payloads pile up over the life of the test, so the wait is for one more than before; waiting
    // for a non-empty list would return an earlier run's result at once.
    const size_t before = app->payloads("fingerprint-complete").size();
    auto started = start_fingerprint_phase(db.shared_pool(), app);
    EXPECT_TRUE(started) << started.error().display();
    EXPECT_TRUE(eventually([&] { return app->payloads("fingerprint-complete").size() > before; }));
    return app->payloads("fingerprint-complete").back();
  }

  testing::TestDb db;
  std::shared_ptr<testing::RecordingApp> app = std::make_shared<testing::RecordingApp>();
  // Built from db, so it has to be declared after it.
  fs::path folder = db.dir() / "music";
  std::vector<fs::path> sources;
  std::vector<std::string> prints;
};

// The unmatched count is reported under two keys, both filled from one argument. In every
// expectation here processed equals matched plus unmatched plus errors, as in 4 = 2 + 1 + 1.
json complete(int processed, int matched, int unmatched, int errors) {
  return json{{"total_processed", processed},
              {"matched", matched},
              {"ignored_unmatched", unmatched},
              {"personal", unmatched},
              {"errors", errors}};
}

TEST_F(FolderImportTest, MatchesCopiesRecordsTheRestAndRetriesWhatFailed) {
  fs::copy_file(sources[0], folder / "uno.wav");
  fs::create_directories(folder / "elsewhere");
  fs::copy_file(sources[0], folder / "elsewhere" / "uno copy.wav");
  fs::copy_file(sources[1], folder / "dos.wav");
  std::ofstream(folder / "broken.mp3") << "not audio at all";

  // The two copies of the first source match c1, dos.wav has no catalogue print yet, and
  // broken.mp3 cannot be decoded.
  EXPECT_EQ(run_phase(), complete(4, 2, 1, 1));
  // A copy of the song elsewhere in the folder is a second file of the same song; one of the
  // two is its principal.
  EXPECT_EQ(count("SELECT COUNT(*) FROM archivo_audio_local WHERE cancion_id = 'c1' AND formato = 'wav'"), 2);
  // A sum of 1 over two rows means that exactly one is principal, whichever of them was handled
  // first.
  EXPECT_EQ(count("SELECT SUM(es_principal) FROM archivo_audio_local WHERE cancion_id = 'c1'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM archivo_audio_local WHERE ruta_local = '" +
                  (folder / "elsewhere" / "uno copy.wav").string() + "'"),
            1);
  EXPECT_EQ(text("SELECT ruta_local FROM archivo_no_asociado"), (folder / "dos.wav").string());
  // A file that fails gets no row in either table. That absence is what makes it count as new on
  // the next run.
  EXPECT_EQ(count("SELECT COUNT(*) FROM archivo_no_asociado WHERE ruta_local LIKE '%broken.mp3'"), 0);
  // The phase stores how many catalogue prints existed when it ran; a later, larger catalogue is
  // the sign that unmatched files deserve another try.
  EXPECT_EQ(text("SELECT valor FROM configuracion_local WHERE clave = 'catalog_fingerprint_count_at_last_scan'"), "1");

  // The undecodable file is the only one tried again.
  EXPECT_EQ(run_phase(), complete(1, 0, 0, 1));

  // Once the catalogue grows, the unmatched file is tried again and now matches.
  add_catalog_print("c2", prints[1]);
  // Two files are processed: dos.wav, because the catalogue went from 1 print to 2, and
  // broken.mp3, which still fails. The files already matched to c1 are not read again.
  EXPECT_EQ(run_phase(), complete(2, 1, 0, 1));
  EXPECT_EQ(count("SELECT es_principal FROM archivo_audio_local WHERE cancion_id = 'c2'"), 1);
  // A file that finds its song leaves the unmatched table, so it is never recorded in both.
  EXPECT_EQ(count("SELECT COUNT(*) FROM archivo_no_asociado"), 0);
  EXPECT_EQ(text("SELECT valor FROM configuracion_local WHERE clave = 'catalog_fingerprint_count_at_last_scan'"), "2");
}

TEST_F(FolderImportTest, NothingNewCompletesBeforeTheAnswer) {
  auto c = db.conn();
  // Text that is not a number reads as 0, below the one print in the catalogue, yet with an empty
  // folder there is still no file to process.
  ASSERT_TRUE(db::set_config_value(*c, kFingerprintWatermarkKey, "many", "now"));
  ASSERT_TRUE(start_fingerprint_phase(db.shared_pool(), app));
  // Compared without waiting and as a whole list: exactly one payload must exist by the time the
  // command returns. The unusable watermark is replaced by the real count even though no file was
  // handled.
  EXPECT_EQ(app->payloads("fingerprint-complete"), (std::vector<json>{complete(0, 0, 0, 0)}));
  EXPECT_EQ(text("SELECT valor FROM configuracion_local WHERE clave = 'catalog_fingerprint_count_at_last_scan'"), "1");
}

TEST_F(FolderImportTest, ACallDuringARunStartsNothing) {
  // i % 3 makes four copies of each source. Only the first source is catalogued, hence 4 matched
  // and 8 unmatched.
  for (int i = 0; i < 12; ++i) fs::copy_file(sources[i % 3], folder / ("f" + std::to_string(i) + ".wav"));
  ASSERT_TRUE(start_fingerprint_phase(db.shared_pool(), app));
  ASSERT_TRUE(fingerprint_phase_running());
  ASSERT_TRUE(start_fingerprint_phase(db.shared_pool(), app));
  ASSERT_TRUE(eventually([&] { return !app->payloads("fingerprint-complete").empty(); }));
  EXPECT_EQ(app->payloads("fingerprint-complete")[0], complete(12, 4, 8, 0));
  // The next call finds every file known and answers at once; a second run started by the
  // call made during the first would have written its own announcement by now or later, but
  // never a second row for any file.
  ASSERT_TRUE(start_fingerprint_phase(db.shared_pool(), app));
  EXPECT_EQ(app->payloads("fingerprint-complete").back(), complete(0, 0, 0, 0));
  // Four matched rows plus eight unmatched ones: every file has one row, and identical audio at
  // different paths is not merged.
  EXPECT_EQ(count("SELECT COUNT(*) FROM archivo_audio_local") + count("SELECT COUNT(*) FROM archivo_no_asociado"), 12);
}

TEST_F(FolderImportTest, FilesGoneBeforeFingerprintingCountAsErrors) {
  fs::copy_file(sources[0], folder / "uno.wav");
  // Building the job by hand bypasses the folder scan, which would never list a file that is not
  // there. The missing file comes first, so the match of the second proves that an error does not
  // end the run.
  FingerprintPhaseJob job;
  job.files = {AudioFileInfo{(folder / "vanished.wav").string(), "wav", 10},
               AudioFileInfo{(folder / "uno.wav").string(), "wav", fs::file_size(folder / "uno.wav")}};
  job.pool = db.shared_pool();
  job.app = app;
  job.catalog = FingerprintCatalog{{prints[0], {db::CatalogEntry{"c1", 12.0}}}};
  // Deliberately unlike the one-entry catalogue above: the stored watermark must be the number the
  // job carries, not a fresh count.
  job.catalog_count = 7;
  // Runs on the calling thread, so the statistics and rows can be checked without waiting.
  const FingerprintStats s = run_fingerprint_phase(std::move(job));
  EXPECT_EQ(s.total_processed, 2u);
  EXPECT_EQ(s.errors, 1u);
  EXPECT_EQ(s.matched, 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM archivo_audio_local WHERE ruta_local LIKE '%vanished.wav'"), 0);
  EXPECT_EQ(text("SELECT valor FROM configuracion_local WHERE clave = 'catalog_fingerprint_count_at_last_scan'"), "7");
}

TEST_F(FolderImportTest, CommandRefusesWithoutAFolder) {
  // Removes the folder setting written by SetUp.
  testing::exec_sql(db, "DELETE FROM configuracion_local");
  auto r = start_fingerprint_phase(db.shared_pool(), app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Validation error: No music folder configured");
  auto c = db.conn();
  ASSERT_TRUE(db::set_config_value(*c, kMusicFolderKey, (folder / "gone").string(), "now"));
  r = start_fingerprint_phase(db.shared_pool(), app);
  ASSERT_FALSE(r);
  // message() is the bare text, whereas display() above puts the kind of error in front of it.
  EXPECT_EQ(r.error().message(), "Music folder not accessible: " + (folder / "gone").string());
}

TEST(WatermarkTest, OnlyAnUnsigned32BitDecimalCounts) {
  // The largest accepted value is 4294967295. Signs, letters and an empty text give 0 instead of
  // an error, even "+5", which a lenient parser would take as 5.
  for (auto [stored, expected] : {std::pair{"12", 12u}, {"4294967295", 4294967295u}, {"4294967296", 0u},
                                  {"-3", 0u}, {"abc", 0u}, {"", 0u}, {"+5", 0u}})
    EXPECT_EQ(parse_watermark(std::string(stored)), expected) << stored;
  EXPECT_EQ(parse_watermark(std::nullopt), 0u);
}

TEST(FolderErrorsTest, FailuresKeepTheirKindAndLeadingText) {
  const AppError spawn = map_fingerprint_spawn_error(std::system_error(EAGAIN, std::generic_category()));
  EXPECT_EQ(spawn.kind(), AppError::Kind::Io);
  // The rest of this message is the system's own wording for the error code, so only the leading
  // part is compared; the next error's text is fixed by the test and is compared in full.
  EXPECT_TRUE(spawn.message().starts_with("Cannot spawn fingerprint thread: ")) << spawn.message();
  const AppError item = map_item_sesion_serialize_error(std::runtime_error("invalid UTF-8 byte"));
  EXPECT_EQ(item.kind(), AppError::Kind::Sync);
  EXPECT_EQ(item.message(), "serialize item_sesion: invalid UTF-8 byte");
}

class RelinkTest : public FolderImportTest {
 protected:
  // The row claims to be a 99-byte mp3 although the files on disk are WAVs, so a relink that
  // refreshed format or size would show up.
  void add_file(const std::string& id, const std::string& song, const fs::path& path, int available,
                const std::string& created = "2024-01-01") {
    testing::exec_sql(db, "INSERT INTO archivo_audio_local (id, cancion_id, ruta_local, es_principal, formato, "
                          "tamano_bytes, created_at, esta_disponible) VALUES ('" + id + "', '" + song + "', '" +
                          path.string() + "', 1, 'mp3', 99, '" + created + "', " + std::to_string(available) + ")");
  }
  // Joins path and availability, as in "/x/uno.wav:1", so one comparison covers both columns a
  // relink may change.
  std::string path_of(const std::string& id) {
    return text("SELECT ruta_local || ':' || esta_disponible FROM archivo_audio_local WHERE id = '" + id + "'");
  }
};

TEST_F(RelinkTest, MovedFilesAreRelinkedAndHeldOnesCountUnmatched) {
  add_catalog_print("c2", prints[1]);
  add_catalog_print("c3", prints[2]);
  fs::create_directories(folder / "moved");
  // c1's file moved, and a copy of it lies in the folder too: the first one walked wins, and
  // a second missing row of c1 cannot take the same file.
  fs::copy_file(sources[0], folder / "moved" / "uno.wav");
  fs::copy_file(sources[0], folder / "moved" / "uno copy.wav");
  add_file("r1", "c1", folder / "old" / "uno.mp3", 0);
  add_file("r1b", "c1", folder / "old" / "uno again.mp3", 0, "2024-01-02");
  // c2's file now sits at a path another row holds.
  fs::copy_file(sources[1], folder / "held.wav");
  // The audio in held.wav is c2's, but the path belongs to an available row of c3, so r2 cannot
  // take it over.
  add_file("holder", "c3", folder / "held.wav", 1);
  add_file("r2", "c2", folder / "old" / "dos.mp3", 0);
  // A song without any catalogue fingerprint.
  testing::exec_sql(db, "INSERT INTO cancion (id, titulo, created_at, updated_at) VALUES ('c4', 'x', 'now', 'now')");
  add_file("r4", "c4", folder / "old" / "cuatro.mp3", 0);
  // A file that cannot be decoded is skipped.
  std::ofstream(folder / "broken.mp3") << "nope";

  auto flag = std::make_shared<std::atomic<bool>>(false);
  const json r = reconnect_missing_files(app.get(), db.pool(), folder.string(), flag);
  // Four rows are missing. One of r1 and r1b gets a file; the other stays unmatched even though a
  // second copy exists, as do r2, whose file's path is held, and r4, which has no print to look
  // for.
  EXPECT_EQ(r, (json{{"reconnected", 1}, {"unmatched", 3}}));
  EXPECT_EQ(app->payloads("reconnect-complete"), std::vector<json>{r});
  // Walk order decides between "uno.wav" and "uno copy.wav", and either row may win, so the check
  // accepts both names and both ids.
  EXPECT_EQ(count("SELECT COUNT(*) FROM archivo_audio_local WHERE esta_disponible = 1 AND ruta_local LIKE '" +
                  (folder / "moved" / "uno").string() + "%' AND id IN ('r1', 'r1b')"),
            1);
  EXPECT_EQ(path_of("r2"), (folder / "old" / "dos.mp3").string() + ":0");
  EXPECT_EQ(path_of("holder"), (folder / "held.wav").string() + ":1");
  EXPECT_EQ(path_of("r4"), (folder / "old" / "cuatro.mp3").string() + ":0");
  // Only the path and the flag change.
  EXPECT_EQ(count("SELECT COUNT(*) FROM archivo_audio_local WHERE formato = 'mp3' AND tamano_bytes = 99"), 5);
  const auto progress = app->payloads("reconnect-progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), (json{{"processed", 4}, {"total", 4}}));
  // The relink lists the folder with the scan first, which brings scan progress events along with
  // its own.
  EXPECT_FALSE(app->payloads("scan-progress").empty());
}

TEST_F(RelinkTest, AFileBackAtItsOldPathIsTakenBack) {
  fs::copy_file(sources[0], folder / "uno.wav");
  // The path found is the one this missing row already holds. The rule against taking a held path
  // must not count the row itself, or the file could never come back.
  add_file("r1", "c1", folder / "uno.wav", 0);
  auto flag = std::make_shared<std::atomic<bool>>(false);
  EXPECT_EQ(reconnect_missing_files(app.get(), db.pool(), folder.string(), flag),
            (json{{"reconnected", 1}, {"unmatched", 0}}));
  EXPECT_EQ(path_of("r1"), (folder / "uno.wav").string() + ":1");
}

TEST_F(RelinkTest, EmptyFolderAndCancelledRunsChangeNothing) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  add_file("r1", "c1", folder / "old.mp3", 0);
  // A folder without audio files answers with its own set of keys, not with reconnected and
  // unmatched.
  EXPECT_EQ(reconnect_missing_files(app.get(), db.pool(), folder.string(), flag),
            (json{{"matched_count", 0}, {"reconnected_count", 0}, {"unmatched_count", 0}}));
  fs::copy_file(sources[0], folder / "uno.wav");
  // The file now present would match r1, so the unchanged row below shows that a raised flag stops
  // the run before it writes.
  flag->store(true);
  EXPECT_EQ(reconnect_missing_files(app.get(), db.pool(), folder.string(), flag), (json{{"cancelled", true}}));
  EXPECT_EQ(path_of("r1"), (folder / "old.mp3").string() + ":0");
}

TEST_F(RelinkTest, ASecondCallSignalsTheFirstAndBothAnnounceTheirEnd) {
  for (int i = 0; i < 6; ++i) fs::copy_file(sources[i % 3], folder / ("f" + std::to_string(i) + ".wav"));
  add_file("r1", "c1", folder / "old.mp3", 0);
  ReconnectCancel cancel;
  ASSERT_TRUE(start_relink(db.shared_pool(), app, cancel));
  // Keeps the first run's flag alive and reachable, because the second call puts a new one in its
  // place.
  const auto first = cancel.flag;
  ASSERT_TRUE(start_relink(db.shared_pool(), app, cancel));
  EXPECT_TRUE(first->load());
  EXPECT_NE(cancel.flag, first);
  EXPECT_FALSE(cancel.flag->load());
  ASSERT_TRUE(eventually([&] { return app->payloads("reconnect-complete").size() == 2; }));
  // The second run always completes; the first either stopped or had already begun writing.
  const auto ends = app->payloads("reconnect-complete");
  // Lists the three permitted endings; a sum of 2 rules out any other payload. Zero and zero is a
  // run that found no missing row left, because the other had already relinked r1.
  EXPECT_TRUE(std::count(ends.begin(), ends.end(), json{{"reconnected", 1}, {"unmatched", 0}}) +
                  std::count(ends.begin(), ends.end(), json{{"reconnected", 0}, {"unmatched", 0}}) +
                  std::count(ends.begin(), ends.end(), json{{"cancelled", true}}) ==
              2);
  // There is one missing row, so just one of the two runs can claim it, whichever gets there
  // first.
  EXPECT_TRUE(std::count(ends.begin(), ends.end(), json{{"reconnected", 1}, {"unmatched", 0}}) == 1);
  // The last character is the availability flag that path_of appends.
  EXPECT_EQ(path_of("r1").back(), '1');
}

}  // namespace
}  // namespace marvolt::import
