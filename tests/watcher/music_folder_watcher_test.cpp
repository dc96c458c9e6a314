/*
 * Runs the music folder watcher against real files in a temporary folder and checks what it leaves
 * in the database and which events it sends. The fixture stores one song, c1, with the fingerprint
 * of a generated recording, so a copy of that recording gets linked in archivo_audio_local, while
 * a second recording matches nothing and lands in archivo_no_asociado. Some tests call the add and
 * remove handlers directly, one path at a time. Others run watcher_thread on its own thread,
 * change the folder from the test thread and poll the recorded events or the tables until the
 * result appears. Those tests must set the configured music folder before starting the thread, and
 * set the stop flag before joining it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "audio/fingerprint.hpp"
#include "db/queries/configuracion_local.hpp"
#include "song_pool/placement.hpp"
#include "support/audio_files.hpp"
#include "support/sql_exec.hpp"
#include "support/recording_app.hpp"
#include "watcher/music_folder_watcher.hpp"

namespace marvolt::watcher {
namespace {

namespace fs = std::filesystem;
using testing::eventually;

// The database comes first among the fields because the paths are initialised from db.dir();
// members are built in declaration order.
class WatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder / "sub");
    // Both recordings have the same length and format and differ in the last argument to tones, so
    // it is the sound and not the duration that tells them apart.
    testing::write_wav(song_source, testing::tones(12, 22050, 1, 1), 22050, 1);
    testing::write_wav(other_source, testing::tones(12, 22050, 1, 2), 22050, 1);
    // The fingerprint is computed from the file itself, so byte-for-byte copies made later match
    // c1 at its stored duration of 12.0 seconds.
    const auto fp = audio::generate_fingerprint(song_source.string()).value();
    testing::exec_sql(db, "INSERT INTO cancion (id, titulo, created_at, updated_at) VALUES ('c1', 'Uno', 'now', 'now');"
            "INSERT INTO cancion_fingerprint (id, cancion_id, fingerprint, duracion_segundos, created_at) VALUES "
            "('f1', 'c1', '" + fp.fingerprint + "', 12.0, '2024-01-01T00:00:00.000Z');");
  }

  // Returns the first value of any integer query, so it also reads flags such as es_principal. The
  // pooled connection is held until the function returns.
  int64_t count(const std::string& sql) {
    auto c = db.pool().get();
    return db::query_scalar<int64_t>(**c, sql).value();
  }

  testing::TestDb db;
  fs::path folder = db.dir() / "music";
  fs::path song_source = db.dir() / "song.wav";
  fs::path other_source = db.dir() / "other.wav";
  testing::RecordingApp app;
};

TEST(IsAudioFileTest, ByExtension) {
  // The last extension decides, in any letter case: "a.b.flac" passes through ".flac". A leading
  // dot alone starts no extension, so ".mp3" is rejected while ".hidden.mp3" is accepted.
  for (auto [name, expected] : {std::pair{"Song.MP3", true}, {"a.b.flac", true}, {"x.ALAC", true}, {".hidden.mp3", true},
                                {"t.m4a", true}, {"t.aac", true}, {"t.ogg", true}, {"t.wav", true},
                                {"notes.txt", false}, {"clip.mp4", false}, {".mp3", false}, {"song.", false},
                                {"mp3", false}, {"..", false}, {"/", false}})
    EXPECT_EQ(song_pool::is_audio_file(name), expected) << name;
}

TEST_F(WatcherTest, NewFilesAreLinkedOrRecordedAndRemovedFilesLoseTheirRow) {
  // The copies keep WAV contents under .MP3 and .ogg names, so decoding must not depend on the
  // extension.
  const fs::path a = folder / "sub" / "Song.MP3", b = folder / "sub" / "copy.wav", u = folder / "other.ogg";
  fs::copy_file(song_source, a);
  fs::copy_file(song_source, b);
  fs::copy_file(other_source, u);

  // Order matters: a is handled first and becomes the principal file of c1, so b, with the same
  // sound, is linked as a secondary one.
  ASSERT_TRUE(handle_new_audio_file(db.pool(), a, &app));
  ASSERT_TRUE(handle_new_audio_file(db.pool(), b, &app));
  ASSERT_TRUE(handle_new_audio_file(db.pool(), u, &app));
  // The stored format is "mp3" although the bytes are WAV: it comes from the extension, in lower
  // case.
  EXPECT_EQ(count("SELECT COUNT(*) FROM archivo_audio_local WHERE ruta_local = '" + a.string() +
                  "' AND cancion_id = 'c1' AND es_principal = 1 AND formato = 'mp3' AND tamano_bytes = " +
                  std::to_string(fs::file_size(a))),
            1);
  // The song already had a principal file.
  EXPECT_EQ(count("SELECT es_principal FROM archivo_audio_local WHERE ruta_local = '" + b.string() + "'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM archivo_no_asociado WHERE ruta_local = '" + u.string() +
                  "' AND duracion_segundos = 12.0"),
            1);
  EXPECT_EQ(app.payloads("watcher-file-added"), (std::vector<shell::json>{a.string(), b.string()}));
  EXPECT_EQ(app.payloads("watcher-file-ignored"), (std::vector<shell::json>{u.string()}));

  // Known paths are skipped without fingerprinting or events.
  app.clear();
  ASSERT_TRUE(handle_new_audio_file(db.pool(), a, &app));
  ASSERT_TRUE(handle_new_audio_file(db.pool(), u, &app));
  EXPECT_TRUE(app.events().empty());

  // Outside the duration tolerance nothing matches.
  testing::exec_sql(db, "UPDATE cancion_fingerprint SET duracion_segundos = 4.99");
  // The file lasts 12 s and the stored duration is now 4.99 s. That gap of 7.01 s rules the song
  // out even though the fingerprints are identical.
  const fs::path far = folder / "far.wav";
  fs::copy_file(song_source, far);
  ASSERT_TRUE(handle_new_audio_file(db.pool(), far, &app));
  EXPECT_EQ(app.payloads("watcher-file-ignored"), (std::vector<shell::json>{far.string()}));

  app.clear();
  // Both files are still on disk, so the handler works from the path it is given. Removing u,
  // which was linked to no song, sends no event, and b's row is the one left.
  ASSERT_TRUE(handle_removed_audio_file(db.pool(), a, &app));
  ASSERT_TRUE(handle_removed_audio_file(db.pool(), u, &app));
  EXPECT_EQ(app.payloads("watcher-file-removed"), (std::vector<shell::json>{a.string()}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM archivo_audio_local"), 1);

  fs::remove(b);
  const fs::path broken = folder / "broken.mp3";
  // The temporary stream is destroyed at the end of this statement, so the text is on disk before
  // the handler reads the file.
  std::ofstream(broken) << "not audio";
  EXPECT_EQ(handle_new_audio_file(db.pool(), broken, &app).error().kind(), AppError::Kind::Audio);
}

// A name that is not UTF-8 is read through its real bytes, and stored, sent and later found
// again under its text with each ill-formed sequence as one U+FFFD.
TEST_F(WatcherTest, ANameThatIsNotUtf8IsKnownByItsLossyText) {
  // E9 followed by a space is one ill-formed sequence, and E2 82 is a three-byte character cut
  // short. The second becomes a single U+FFFD, not two, which gives the two EF BF BD groups
  // expected below.
  const fs::path raw = folder / "caf\xE9 \xE2\x82.wav";
  fs::copy_file(song_source, raw);
  const std::string ruta = (folder / "caf\xEF\xBF\xBD \xEF\xBF\xBD.wav").string();

  ASSERT_TRUE(handle_new_audio_file(db.pool(), raw, &app));
  EXPECT_EQ(count("SELECT COUNT(*) FROM archivo_audio_local WHERE cancion_id = 'c1' AND ruta_local = '" + ruta + "'"),
            1);
  EXPECT_EQ(app.payloads("watcher-file-added"), (std::vector<shell::json>{ruta}));

  app.clear();
  ASSERT_TRUE(handle_new_audio_file(db.pool(), raw, &app));
  EXPECT_TRUE(app.events().empty());
  // The raw path is passed again, so removal has to make the same conversion to find the stored
  // row.
  ASSERT_TRUE(handle_removed_audio_file(db.pool(), raw, &app));
  EXPECT_EQ(app.payloads("watcher-file-removed"), (std::vector<shell::json>{ruta}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM archivo_audio_local"), 0);
}

TEST_F(WatcherTest, ANewCopyTakesOverFromAPrincipalFileThatIsMissing) {
  // What the song already has, and which file is principal once the new copy is linked.
  struct Case {
    const char* name;
    const char* existing;  // rows of archivo_audio_local for c1, or "" for none
    const char* principal_after;
  } cases[] = {
      {"no file yet", "", "new"},
      {"an available principal", "('old', 'c1', '/music/old.wav', 1, 1, '2024-01-01')", "old"},
      {"a missing principal", "('old', 'c1', '/nowhere/old.wav', 1, 0, '2024-01-01')", "new"},
      {"a missing principal and a missing copy",
       "('old', 'c1', '/nowhere/old.wav', 1, 0, '2024-01-01'), ('older', 'c1', '/nowhere/x.wav', 0, 0, '2023-01-01')",
       "new"},
  };
  int n = 0;
  for (const auto& k : cases) {
    testing::exec_sql(db, "DELETE FROM archivo_audio_local");
    if (*k.existing)
      testing::exec_sql(db, std::string("INSERT INTO archivo_audio_local (id, cancion_id, ruta_local, es_principal, "
                                        "esta_disponible, created_at) VALUES ") + k.existing);
    // Copies from earlier cases stay in the folder, so each case needs a new name: copy0.wav,
    // copy1.wav and so on.
    const fs::path copy = folder / ("copy" + std::to_string(n++) + ".wav");
    fs::copy_file(song_source, copy);
    ASSERT_TRUE(handle_new_audio_file(db.pool(), copy, &app)) << k.name;
    auto c = db.pool().get();
    // Column indexes start at zero, so index 1 reads ruta_local.
    const auto principals = db::query(**c, "SELECT id, ruta_local FROM archivo_audio_local WHERE es_principal = 1",
                                      [](const db::Row& r) { return r.get<std::string>(1); })
                                .value();
    // Exactly one principal must remain, so a takeover also has to clear the flag on the old row.
    // This also guards the access to principals[0].
    ASSERT_EQ(principals.size(), 1u) << k.name;
    EXPECT_EQ(principals[0] == copy.string() ? "new" : "old", std::string(k.principal_after)) << k.name;
  }
}

TEST_F(WatcherTest, WatchesTheFolderThroughCopiesRenamesRemovalsAndItsOwnDisappearance) {
  {
    // The inner block gives the connection back to the pool before the watcher starts.
    auto c = db.pool().get();
    ASSERT_TRUE(db::set_config_value(**c, "carpeta_musica_raiz", folder.string(), "2024-01-01T00:00:00.000Z"));
  }
  WatcherOptions o;
  o.no_folder_wait = std::chrono::milliseconds(100);
  o.died_wait = std::chrono::milliseconds(100);
  o.quiet_period = std::chrono::milliseconds(400);
  o.settle_delay = std::chrono::milliseconds(100);
  o.stable_interval = std::chrono::milliseconds(300);
  // The flag is shared through a pointer, so a copy of the options still sees the stop request.
  o.stop = std::make_shared<std::atomic<bool>>(false);
  std::thread t([&] { watcher_thread(db.pool(), &app, o); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  // A file still being copied when its creation is seen is handled once it is complete.
  std::string bytes;
  {
    std::ifstream in(song_source, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const fs::path copied = folder / "sub" / "copied.wav";
  {
    std::ofstream out(copied, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size() / 3));
    out.flush();
    // The 250 ms pause is longer than settle_delay (100 ms) but shorter than stable_interval (300
    // ms), so the rest arrives while the size is still being checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    // Subtracting the first part, rather than writing two thirds, loses nothing to rounding: 10
    // bytes would split into 3 and 7.
    out.write(bytes.data() + bytes.size() / 3, static_cast<std::streamsize>(bytes.size() - bytes.size() / 3));
  }
  ASSERT_TRUE(eventually([&] { return app.payloads("watcher-file-added").size() == 1; }));
  EXPECT_EQ(app.payloads("watcher-file-added")[0], copied.string());
  // An ignored event here would mean that the partial file had been handled on its own.
  EXPECT_TRUE(app.payloads("watcher-file-ignored").empty());

  // A rename: the old name's row goes, the new name is linked at once.
  const fs::path renamed = folder / "renamed.wav";
  fs::rename(copied, renamed);
  // Events are not cleared in this test, so the expected sizes keep growing.
  ASSERT_TRUE(eventually([&] { return app.payloads("watcher-file-added").size() == 2; }));
  EXPECT_EQ(app.payloads("watcher-file-added")[1], renamed.string());
  // This is read without waiting, so the removal has to be reported before the new name is.
  EXPECT_EQ(app.payloads("watcher-file-removed"), (std::vector<shell::json>{copied.string()}));

  fs::remove(renamed);
  ASSERT_TRUE(eventually([&] { return app.payloads("watcher-file-removed").size() == 2; }));
  EXPECT_EQ(count("SELECT COUNT(*) FROM archivo_audio_local"), 0);

  // The folder itself moved away: its files are marked unavailable.
  const fs::path kept = folder / "kept.wav";
  fs::copy_file(song_source, kept);
  ASSERT_TRUE(eventually([&] { return app.payloads("watcher-file-added").size() == 3; }));
  fs::rename(folder, db.dir() / "elsewhere");
  // The row is kept with esta_disponible set to 0, unlike a single deleted file, whose row goes.
  ASSERT_TRUE(eventually([&] { return count("SELECT COUNT(*) FROM archivo_audio_local WHERE esta_disponible = 0") == 1; }));
  // The event is awaited separately, since the table change can be visible before the event is
  // recorded.
  ASSERT_TRUE(eventually([&] { return !app.payloads("music-availability-changed").empty(); }));
  EXPECT_EQ(app.payloads("music-availability-changed")[0], (shell::json{{"marked_missing", 1}, {"marked_recovered", 0}}));

  // Back in place: the next watch's sweep marks it available again.
  fs::rename(db.dir() / "elsewhere", folder);
  ASSERT_TRUE(eventually([&] { return count("SELECT COUNT(*) FROM archivo_audio_local WHERE esta_disponible = 1") == 1; }));

  // The thread uses the options, the pool and the recorder of this test, so it must end before
  // they are destroyed.
  o.stop->store(true);
  t.join();
}

TEST_F(WatcherTest, ACopyThatPausesLongerThanTheSettleCheckIsRecordedWhole) {
  {
    auto c = db.pool().get();
    ASSERT_TRUE(db::set_config_value(**c, "carpeta_musica_raiz", folder.string(), "2024-01-01T00:00:00.000Z"));
  }
  // The settle delay and the size check as the program has them.
  WatcherOptions o;
  o.no_folder_wait = std::chrono::milliseconds(100);
  o.stop = std::make_shared<std::atomic<bool>>(false);
  std::thread t([&] { watcher_thread(db.pool(), &app, o); });
  // A first file shows that the watch is running; it is copied once the watch had time to start.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The probe uses the other recording, so it yields an ignored event and leaves c1 without a
  // principal file.
  fs::copy_file(other_source, folder / "probe.wav");
  ASSERT_TRUE(eventually([&] { return app.payloads("watcher-file-ignored").size() == 1; }));

  std::string bytes;
  {
    std::ifstream in(song_source, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // A third of the song, a 4 s pause, the rest: the first part is handled during the pause,
  // as a file that matches nothing.
  const fs::path copied = folder / "paused.wav";
  {
    std::ofstream out(copied, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size() / 3));
    out.flush();
    const auto paused_at = std::chrono::steady_clock::now();
    // The second ignored event, after the probe's, proves that the partial file was handled while
    // the stream was still open.
    ASSERT_TRUE(eventually([&] { return app.payloads("watcher-file-ignored").size() == 2; }));
    // The wait is measured from the start of the pause, so time spent polling counts towards the 4
    // seconds.
    std::this_thread::sleep_until(paused_at + std::chrono::seconds(4));
    out.write(bytes.data() + bytes.size() / 3, static_cast<std::streamsize>(bytes.size() - bytes.size() / 3));
  }
  // Closed after the rest was written: recorded again, whole, as the song's file.
  ASSERT_TRUE(eventually([&] { return app.payloads("watcher-file-added").size() == 1; }));
  EXPECT_EQ(app.payloads("watcher-file-added")[0], copied.string());
  // The size must be that of all the bytes, which shows that the row does not describe the first
  // third.
  EXPECT_EQ(count("SELECT COUNT(*) FROM archivo_audio_local WHERE cancion_id = 'c1' AND es_principal = 1 AND "
                  "tamano_bytes = " + std::to_string(bytes.size())),
            1);
  // Linking the whole file must also drop the row recorded for its first part.
  EXPECT_EQ(count("SELECT COUNT(*) FROM archivo_no_asociado WHERE ruta_local = '" + copied.string() + "'"), 0);

  // A file closed with the size it was handled at is left as it is.
  const fs::path whole = folder / "whole.wav";
  fs::copy_file(song_source, whole);
  ASSERT_TRUE(eventually([&] { return app.payloads("watcher-file-added").size() == 2; }));
  // A repeated handling would send its event late, so the count is checked again after a short
  // wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(app.payloads("watcher-file-added").size(), 2u);

  o.stop->store(true);
  t.join();
}

}  // namespace
}  // namespace marvolt::watcher
