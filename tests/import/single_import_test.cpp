// The single-file import on a real database with real WAV files in a temporary music folder:
// placement (never over another file), the known-file, matched and new-song roads, the set
// link queued on each of them, imports sent together, and failures that leave the folder as
// it was.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <latch>
#include <map>
#include <mutex>
#include <thread>

#include "audio/fingerprint.hpp"
#include "core/fs_util.hpp"
#include "import/single_enrichment.hpp"
#include "import/single_import.hpp"
#include "support/fake_external_audio.hpp"
#include "support/fake_external_services.hpp"
#include "support/fake_server.hpp"
#include "support/sql_exec.hpp"
#include "support/stoppable_folder.hpp"
#include "support/temp_dir.hpp"
#include "support/test_db.hpp"

namespace marvolt::import {
namespace {

namespace fs = std::filesystem;
using testing::exec_sql;

class SingleImport : public ::testing::Test {
 protected:
  // Two sets that differ in their kind: a link to the personal set-p is queued for the server, a
  // link to the official set-o is stored but not queued. The tests count on this difference.
  SingleImport() {
    fs::create_directories(music);
    fs::create_directories(outside);
    exec_sql(db,
             "INSERT INTO elenco (id, nombre, tipo, created_at, updated_at) VALUES "
             "('set-p', 'Mío', 'personalizado', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z'), "
             "('set-o', 'Oficial', 'oficial', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')");
  }

  // Imports into the music folder unless a test names another. The null services keep the
  // background enrichment from starting, so the rows a test finds are those of the import alone.
  Result<std::string> import(const fs::path& file, std::optional<std::string> set = std::nullopt,
                             std::optional<fs::path> folder = std::nullopt) {
    SingleImportServices services{db.shared_pool(), nullptr, nullptr};
    return import_audio_file(services, file.string(), folder.value_or(music).string(), set);
  }
  // The first value of the query's first row; .value() needs the query to succeed with a row.
  // Several tests leave out the WHERE because the table holds a single row at that point.
  template <class T>
  T scalar(const std::string& sql) {
    auto c = db.conn();
    return db::query_scalar<T>(*c, sql).value();
  }
  // Takes everything that follows FROM, so a condition can be given along with the table.
  int64_t count(const std::string& from_where) { return scalar<int64_t>("SELECT COUNT(*) FROM " + from_where); }
  // Outbox entries for links between a set and a song, whichever set they belong to.
  int64_t queued_links() { return count("cola_sincronizacion WHERE entidad_tipo = 'elenco_cancion'"); }

  testing::TestDb db;
  testing::TempDir dir;
  // The two folders lie side by side, so a file in `outside` is not inside the music folder and
  // has to be copied there.
  fs::path music = dir.path() / "Music";
  fs::path outside = dir.path() / "Downloads";
};

TEST_F(SingleImport, ANewSongWithItsFileAndOneQueuedSetLink) {
  // The name has an inner dot and an upper-case extension. Only the last part is taken off for the
  // title, which leaves "Mi Canción.final", and the format is stored in lower case as "wav".
  const fs::path file = music / "sub" / "Mi Canción.final.WAV";
  fs::create_directories(file.parent_path());
  testing::write_tagged_wav(file, 12, 1);
  const auto id = import(file, "set-p");
  ASSERT_TRUE(id) << id.error().display();
  // The id is a UUID in its text form: 32 hex digits and four hyphens.
  EXPECT_EQ(id->size(), 36u);
  EXPECT_EQ(scalar<std::string>("SELECT titulo FROM cancion WHERE id = '" + *id + "'"), "Mi Canción.final");
  EXPECT_EQ(scalar<std::string>("SELECT duracion_origen FROM cancion WHERE id = '" + *id + "'"), "analisis_local");
  EXPECT_NEAR(scalar<double>("SELECT duracion_segundos FROM cancion WHERE id = '" + *id + "'"), 12.0, 0.1);
  // A file without an artist tag is linked to one artist row with a fixed id.
  EXPECT_EQ(scalar<std::string>("SELECT artista_id FROM cancion_artista WHERE cancion_id = '" + *id + "'"),
            "00000000-0000-0000-0000-000000000001");
  // Used where it lies: a subfolder of the music folder is inside it.
  EXPECT_EQ(scalar<std::string>("SELECT ruta_local FROM archivo_audio_local"), file.string());
  EXPECT_EQ(scalar<std::string>("SELECT formato FROM archivo_audio_local"), "wav");
  EXPECT_EQ(scalar<int64_t>("SELECT es_principal FROM archivo_audio_local"), 1);
  EXPECT_EQ(scalar<int64_t>("SELECT tamano_bytes FROM archivo_audio_local"), static_cast<int64_t>(fs::file_size(file)));
  EXPECT_EQ(count("elenco_cancion WHERE elenco_id = 'set-p'"), 1);
  EXPECT_EQ(queued_links(), 1);
  // The entry of a link is identified by both ids joined with a colon, the set first.
  EXPECT_EQ(scalar<std::string>("SELECT entidad_id FROM cola_sincronizacion WHERE entidad_tipo = 'elenco_cancion'"),
            "set-p:" + *id);
  EXPECT_EQ(count("cola_sincronizacion WHERE entidad_tipo = 'cancion'"), 0) << "the song itself is not queued";
  EXPECT_EQ(fs::directory_iterator(music)->path(), music / "sub") << "nothing was copied";
}

TEST_F(SingleImport, TheSameFileAgainAnswersItsSongAndQueuesANewLinkOnly) {
  const fs::path file = music / "a.wav";
  testing::write_tagged_wav(file, 10, 2);
  const std::string id = import(file).value();
  struct Case {
    std::optional<std::string> set;
    int64_t queued;  // elenco_cancion rows in the outbox afterwards
  };
  // The cases build on each other. Without a set nothing is queued; set-p queues one link; set-p
  // again finds the link and queues nothing; set-o adds a link that is not queued, so the count
  // stays at 1.
  const Case cases[] = {{std::nullopt, 0}, {"set-p", 1}, {"set-p", 1}, {"set-o", 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(import(file, c.set).value(), id);
    EXPECT_EQ(queued_links(), c.queued) << c.set.value_or("-");
  }
  EXPECT_EQ(count("cancion"), scalar<int64_t>("SELECT COUNT(*) FROM cancion WHERE id <> '" + id + "'") + 1);
  EXPECT_EQ(count("archivo_audio_local"), 1);
  // One link for each set: the repeated set-p did not add a second row.
  EXPECT_EQ(count("elenco_cancion"), 2);
}

TEST_F(SingleImport, AFileFromElsewhereIsCopiedNeverOverAnotherFile) {
  const fs::path source = outside / "Tema.wav";
  testing::write_tagged_wav(source, 10, 3);
  // A different file already has the name in the music folder.
  const fs::path other = music / "Tema.wav";
  // Another seed, so the bytes differ. With equal bytes the file already there would count as an
  // earlier copy and nothing would be copied.
  testing::write_tagged_wav(other, 10, 4);
  const std::string other_bytes = read_file(other).value();

  const std::string id = import(source).value();
  // The number goes before the extension, so the copy is still a .wav file.
  const fs::path copy = music / "Tema (1).wav";
  EXPECT_EQ(read_file(copy).value(), read_file(source).value());
  EXPECT_EQ(read_file(other).value(), other_bytes) << "the other file is untouched";
  EXPECT_TRUE(fs::exists(source)) << "the source stays where it is";
  EXPECT_EQ(scalar<std::string>("SELECT ruta_local FROM archivo_audio_local"), copy.string());

  // Imported again from the same place: its earlier copy is the file, nothing more is copied.
  EXPECT_EQ(import(source).value(), id);
  // The other file and the one copy. A second import that looked only at the plain name would have
  // added "Tema (2).wav".
  EXPECT_EQ(std::distance(fs::directory_iterator(music), fs::directory_iterator()), 2);
  EXPECT_EQ(count("archivo_audio_local"), 1);
}

TEST_F(SingleImport, TwoFilesWithTheLongestNameAreBothCopied) {
  // 251 letters and ".wav" make 255 bytes, the longest file name common file systems take, so
  // there is no room left to add a number.
  const std::string name = std::string(251, 'n') + ".wav";
  fs::create_directories(outside / "a");
  fs::create_directories(outside / "b");
  testing::write_tagged_wav(outside / "a" / name, 10, 6);
  // Different audio under the same name: equal bytes would reuse the first copy, and no numbered
  // name would be needed.
  testing::write_tagged_wav(outside / "b" / name, 10, 7);
  const auto first = import(outside / "a" / name);
  ASSERT_TRUE(first) << first.error().display();
  const auto second = import(outside / "b" / name);
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_NE(*first, *second);
  // " (1)" takes four characters, so the stem is cut by four: 247 + 4 + 4 = 255 again.
  const fs::path numbered = music / (std::string(247, 'n') + " (1).wav");
  EXPECT_EQ(read_file(music / name).value(), read_file(outside / "a" / name).value());
  EXPECT_EQ(read_file(numbered).value(), read_file(outside / "b" / name).value());
  EXPECT_EQ(scalar<std::string>("SELECT ruta_local FROM archivo_audio_local WHERE cancion_id = '" + *second + "'"),
            numbered.string());
}

TEST_F(SingleImport, AnEmptyFolderTextCopiesNothing) {
  const fs::path source = outside / "x.wav";
  testing::write_tagged_wav(source, 10, 5);
  // An empty path means that there is no music folder. The file is then used where it lies, and
  // its row holds the source path.
  ASSERT_TRUE(import(source, std::nullopt, fs::path()));
  EXPECT_EQ(scalar<std::string>("SELECT ruta_local FROM archivo_audio_local"), source.string());
  EXPECT_TRUE(fs::is_empty(music));
}

TEST_F(SingleImport, RefusedFilesLeaveNoRow) {
  const fs::path text = music / "notes.txt";
  std::ofstream(text) << "hello";
  const fs::path broken = music / "broken.mp3";
  // The extension is a supported one, so this file passes the first check and fails when its audio
  // is read, unlike notes.txt, which its extension alone rules out.
  std::ofstream(broken) << std::string(4096, 'x');
  const fs::path source = outside / "y.wav";
  testing::write_tagged_wav(source, 10, 6);
  struct Case {
    fs::path file;
    std::optional<fs::path> folder;
    AppError::Kind kind;
    // Only the start is compared, since the system's own reason follows in the copy error. An
    // empty start accepts any text, which leaves just the kind to be checked.
    std::string message_start;
  };
  // The last case shows that a missing music folder is not created by the import: the copy fails
  // and the message names both paths.
  const std::vector<Case> cases = {
      {music / "gone.wav", std::nullopt, AppError::Kind::Validation, "File not found: " + (music / "gone.wav").string()},
      {fs::path(), std::nullopt, AppError::Kind::Validation, "File not found: "},
      {text, std::nullopt, AppError::Kind::Validation, "Not a supported audio file: " + text.string()},
      {broken, std::nullopt, AppError::Kind::Audio, ""},
      {source, dir.path() / "missing", AppError::Kind::Io,
       "Failed to copy " + source.string() + " to " + (dir.path() / "missing" / "y.wav").string() + ": "},
  };
  for (const Case& c : cases) {
    const auto r = import(c.file, std::nullopt, c.folder);
    ASSERT_FALSE(r) << c.file;
    EXPECT_EQ(r.error().kind(), c.kind) << c.file << " " << r.error().display();
    EXPECT_TRUE(r.error().message().starts_with(c.message_start)) << r.error().message();
  }
  EXPECT_EQ(count("archivo_audio_local"), 0);
  // Songs made by an import have this origin of their duration, so the count leaves out rows that
  // came from elsewhere.
  EXPECT_EQ(count("cancion WHERE duracion_origen = 'analisis_local'"), 0);
  // An unknown set fails on its foreign key, and nothing of the song stays.
  const fs::path good = music / "z.wav";
  testing::write_tagged_wav(good, 10, 7);
  // The song, its file and its link are written as one unit. The set's foreign key fails at the
  // link, and the rows written before it are undone with it.
  const auto bad_set = import(good, "no-such-set");
  ASSERT_FALSE(bad_set);
  EXPECT_EQ(bad_set.error().kind(), AppError::Kind::Database);
  EXPECT_EQ(count("archivo_audio_local"), 0);
  EXPECT_EQ(count("cancion WHERE duracion_origen = 'analisis_local'"), 0);
}

TEST_F(SingleImport, AMatchingFingerprintAttachesTheFileToThatSong) {
  const fs::path original = music / "orig.wav";
  testing::write_tagged_wav(original, 10, 8);
  // Taken from the same file that is imported later, so the fingerprints agree in every case and
  // the stored duration alone decides about the match.
  const auto fp = audio::generate_fingerprint(original.string()).value();
  struct Case {
    std::string duration;  // the stored duration, SQL
    bool matches;
  };
  // A song without a duration matches by fingerprint alone. A difference of 7 seconds is still
  // accepted and one of 8 is not; for audio of 10 seconds these are stored durations of 17 and 2.
  const Case cases[] = {{"NULL", true}, {std::to_string(fp.duration_secs + 7.0), true},
                        {std::to_string(fp.duration_secs - 8.0), false}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string song = "song-" + std::to_string(n);
    // Takes away what the previous case left. Links, outbox entries and files go before the songs,
    // because they refer to them.
    exec_sql(db, "DELETE FROM elenco_cancion; DELETE FROM cola_sincronizacion; DELETE FROM archivo_audio_local; "
                 "DELETE FROM cancion_artista WHERE cancion_id IN (SELECT id FROM cancion WHERE duracion_origen = "
                 "'analisis_local'); DELETE FROM cancion WHERE duracion_origen = 'analisis_local' OR id LIKE 'song-%'");
    exec_sql(db, "INSERT INTO cancion (id, titulo, fingerprint_chromaprint, duracion_segundos, created_at, updated_at) "
                 "VALUES ('" + song + "', 'Known', '" + fp.fingerprint + "', " + c.duration +
                 ", '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')");
    // The known song already has a principal file at a path that need not exist. The attached file
    // must then come in as a second one, not as the principal.
    exec_sql(db, "INSERT INTO archivo_audio_local (id, cancion_id, ruta_local, es_principal, created_at) VALUES "
                 "('f-" + song + "', '" + song + "', '/elsewhere/" + song + ".wav', 1, '2026-01-01T00:00:00.000Z')");
    const auto id = import(original, "set-p");
    ASSERT_TRUE(id) << id.error().display();
    // In the last case the import still succeeds, but with a new song of its own.
    EXPECT_EQ(*id == song, c.matches) << c.duration;
    if (c.matches) {
      EXPECT_EQ(scalar<int64_t>("SELECT es_principal FROM archivo_audio_local WHERE ruta_local = '" +
                                original.string() + "'"),
                0)
          << "the song keeps its principal file";
      EXPECT_EQ(queued_links(), 1) << "the matched road queues the link too";
    }
    ++n;
  }
}

TEST_F(SingleImport, ACopyElsewhereInTheFolderMatchesTheImportedSong) {
  const fs::path file = music / "one.wav";
  testing::write_tagged_wav(file, 10, 9);
  const std::string id = import(file).value();
  fs::create_directories(music / "again");
  // The same bytes at another path inside the folder: the path is unknown to the library, so the
  // fingerprint is what leads back to the song.
  fs::copy_file(file, music / "again" / "one.wav");
  EXPECT_EQ(import(music / "again" / "one.wav").value(), id);
  // The second path becomes one more file of the song, and the first stays the principal one.
  EXPECT_EQ(count("archivo_audio_local WHERE cancion_id = '" + id + "'"), 2);
  EXPECT_EQ(count("archivo_audio_local WHERE es_principal = 1"), 1);
}

// Every file under the folder, by its path inside it, with its size and a hash of its bytes.
std::map<std::string, std::string> folder_state(const fs::path& folder) {
  // A sorted map makes two states comparable whatever order the directory is read in.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    const std::string bytes = read_file(e.path()).value();
    // The hash stands for the bytes so that a failed comparison prints short lines. std::hash need
    // only agree with itself within one run of the program, which is enough for before and after.
    out[fs::relative(e.path(), folder).string()] =
        fmt::format("{} bytes, hash {:x}", bytes.size(), std::hash<std::string>{}(bytes));
  }
  return out;
}

// Holds the database's write lock on one pooled connection while it lives; the pool's other
// connections give up waiting for it after a few milliseconds instead of the usual seconds.
class HeldWriteLock {
 public:
  explicit HeldWriteLock(testing::TestDb& db) {
    std::vector<db::PooledConnection> all;
    for (int i = 0; i < 4; ++i) all.push_back(db.conn());
    for (auto& c : all) EXPECT_TRUE(c->exec("PRAGMA busy_timeout = 20"));
    // The last connection is kept and the others go back to the pool when `all` ends, so an import
    // can still get a connection and then meets the lock.
    holder_.emplace(std::move(all.back()));
    all.pop_back();
    // IMMEDIATE takes the write lock now. A plain BEGIN would wait for the first write and lock
    // nobody out.
    EXPECT_TRUE((*holder_)->exec("BEGIN IMMEDIATE"));
    db_ = &db;
  }
  // The reverse order: the lock is given up and the holder returned before four connections are
  // asked for again, as the kept one is among those whose waiting time must be put back.
  ~HeldWriteLock() {
    EXPECT_TRUE((*holder_)->exec("ROLLBACK"));
    holder_.reset();
    std::vector<db::PooledConnection> all;
    for (int i = 0; i < 4; ++i) all.push_back(db_->conn());
    for (auto& c : all) EXPECT_TRUE(c->exec("PRAGMA busy_timeout = 5000"));
  }

 private:
  testing::TestDb* db_ = nullptr;
  // Optional so that the destructor can return the connection in the middle of its work, not only
  // after its body.
  std::optional<db::PooledConnection> holder_;
};

TEST_F(SingleImport, AFailedImportLeavesTheMusicFolderAsItWas) {
  // Files the folder holds before any import: none of them may go.
  testing::write_tagged_wav(music / "Otro.wav", 10, 20);
  testing::write_tagged_wav(music / "Tema.wav", 10, 21);   // another file under a picked file's name
  testing::write_tagged_wav(music / "Dentro.wav", 0.1, 22);  // too short, picked where it lies
  testing::write_tagged_wav(music / "Igual.wav", 0.1, 23);   // too short, the picked file's earlier copy
  // A true copy, so the import takes the file in the music folder as its own earlier copy. When it
  // then fails, that file must stay, because this import did not create it.
  fs::copy_file(music / "Igual.wav", outside / "Igual.wav");
  testing::write_tagged_wav(outside / "Corto.wav", 0.1, 24);
  testing::write_tagged_wav(outside / "Tema.wav", 0.1, 25);
  std::ofstream(outside / "Roto.mp3") << std::string(4096, 'x');
  testing::write_tagged_wav(outside / "Conjunto.wav", 10, 26);
  testing::write_tagged_wav(outside / "Bloqueo.wav", 10, 27);
  testing::write_tagged_wav(outside / "Conocido.wav", 10, 28);
  // A song that Conocido.wav matches by its fingerprint.
  const auto fp = audio::generate_fingerprint((outside / "Conocido.wav").string()).value();
  // Stored without a duration, so the fingerprint alone makes the match and the unknown set fails
  // on the matched road.
  exec_sql(db, "INSERT INTO cancion (id, titulo, fingerprint_chromaprint, created_at, updated_at) VALUES "
               "('song-known', 'Known', '" + fp.fingerprint + "', '2026-01-01T00:00:00.000Z', "
               "'2026-01-01T00:00:00.000Z')");
  struct Case {
    const char* what;
    fs::path file;
    std::optional<std::string> set;
    bool lock_held;
    AppError::Kind kind;
  };
  // The failures come at different points: while the audio is read, at the foreign key on either
  // road, and at the write lock. Among them are files copied by the import, files used in place
  // and an earlier copy; only the first kind may be removed.
  const Case cases[] = {
      {"too short", outside / "Corto.wav", std::nullopt, false, AppError::Kind::Audio},
      {"too short, its copy numbered beside another file", outside / "Tema.wav", std::nullopt, false,
       AppError::Kind::Audio},
      {"unreadable", outside / "Roto.mp3", std::nullopt, false, AppError::Kind::Audio},
      {"too short, inside the folder", music / "Dentro.wav", std::nullopt, false, AppError::Kind::Audio},
      {"too short, its earlier copy reused", outside / "Igual.wav", std::nullopt, false, AppError::Kind::Audio},
      {"an unknown set on the new-song road", outside / "Conjunto.wav", "no-such-set", false,
       AppError::Kind::Database},
      {"an unknown set on the matched road", outside / "Conocido.wav", "no-such-set", false,
       AppError::Kind::Database},
      {"the database locked past the wait", outside / "Bloqueo.wav", std::nullopt, true, AppError::Kind::Database},
  };
  for (const Case& c : cases) {
    // Taken anew for each case, so a file left behind by one case is reported there and does not
    // fail the later ones.
    const auto before = folder_state(music);
    std::optional<HeldWriteLock> lock;
    // The lock lives only around the import. It is released before the checks, so the counts below
    // run with the usual waiting time again.
    if (c.lock_held) lock.emplace(db);
    const auto r = import(c.file, c.set);
    lock.reset();
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind(), c.kind) << c.what << ": " << r.error().display();
    EXPECT_EQ(folder_state(music), before) << c.what;
    EXPECT_EQ(count("archivo_audio_local"), 0) << c.what;
    EXPECT_EQ(count("cancion WHERE duracion_origen = 'analisis_local'"), 0) << c.what;
  }
}

// An import that waits on a folder that stopped answering holds no other import, whichever step
// waits: the name given to its copy there, the comparison of its bytes read from there with an
// earlier copy, the removal of its failed copy from there, or the size of its file there that
// its row records. An import into another folder completes meanwhile, and the first one ends
// once the folder answers again.
TEST_F(SingleImport, AnImportWaitingOnAFolderThatStoppedAnsweringHoldsNoOther) {
  testing::StoppableFuseFolder share(dir.path() / "share");
  // The share is a FUSE folder, which not every machine can offer; the test is then skipped with
  // the reason.
  if (!share.unusable().empty()) GTEST_SKIP() << share.unusable();
  // Each name stops the share's daemon at the step it names (tests/support/fuse_folder).
  struct Case {
    const char* what;
    const char* name;
    bool picked_on_share;  // else picked outside
    bool into_share;       // else into the music folder, which holds its earlier copy
    // Whether the file holds real audio, which also says whether its import must succeed once the
    // share answers again.
    bool audio;
  };
  const Case cases[] = {
      {"its copy is named on the share", "stall-create.wav", false, true, true},
      {"its file on the share is compared with its earlier copy", "stall-read.wav", true, false, true},
      {"its failed copy is removed from the share", "stall-unlink.wav", false, true, false},
      {"its file on the share is measured for its row", "stall-stat.wav", true, true, true},
  };
  uint32_t seed = 40;
  for (const Case& c : cases) {
    // Adds the case's description to any failure in this round, which would otherwise show only
    // the line.
    SCOPED_TRACE(c.what);
    fs::path picked = outside / c.name;
    if (c.audio) testing::write_tagged_wav(picked, 10, seed++);
    else std::ofstream(picked) << std::string(4096, 'x');
    // The file is made outside and copied to the share. To reach the comparison of bytes, the
    // music folder also gets an identical file under the same name, which the import must check as
    // its earlier copy.
    if (c.picked_on_share) {
      fs::copy_file(picked, share.path() / c.name);
      if (!c.into_share) fs::copy_file(picked, music / c.name);
      picked = share.path() / c.name;
    }
    const fs::path folder = c.into_share ? share.path() : music;
    // launch::async gives the import a thread of its own; a deferred call would not start until
    // get(), and the share would never stop.
    auto first = std::async(std::launch::async, [&] { return import(picked, std::nullopt, folder); });
    // Declared after `first`, so it is destroyed before it. If an assertion leaves the test early,
    // the share goes on first, and the future's destructor, which waits for the import, can
    // finish.
    testing::ResumedAtTheEnd resumed{share};
    // The second import starts only when the first is known to be held at its step; otherwise it
    // might be over before there was anything to wait for.
    ASSERT_TRUE(share.wait_stopped());
    const fs::path other = outside / fmt::format("Otro {}.wav", seed);
    // New audio and a name with the seed in it, so the second import is a new song in each round
    // and cannot match or reuse an earlier file.
    testing::write_tagged_wav(other, 10, seed++);
    auto second = std::async(std::launch::async, [&] { return import(other); });
    // The answer is kept and checked after the share has resumed. If the second import does wait
    // for the share, the test then fails with a message and does not hang in get().
    const bool answered = second.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    share.resume();
    EXPECT_TRUE(answered) << "the import into another folder waited for the share";
    const auto placed = second.get();
    EXPECT_TRUE(placed) << placed.error().display();
    EXPECT_TRUE(fs::exists(music / other.filename()));
    const auto ended = first.get();
    // The held import ends normally: with a song for real audio, with an error for the file of
    // plain letters.
    EXPECT_EQ(ended.has_value(), c.audio) << (ended ? *ended : ended.error().display());
    // In the good cases this is the copy, or the picked file itself. In the failed one the copy
    // was removed from the share after it answered again.
    EXPECT_EQ(fs::exists(share.path() / c.name), c.audio) << "a failed import leaves no copy of its own";
  }
}

// Counts the ends of the background enrichment.
class EnrichmentEnds : public EventEmitter {
 public:
  // Called from the background runs, possibly from several at once, hence the lock. Other events
  // are ignored, and the lock is released before the waiting thread is woken so that it can go on
  // at once.
  void emit(std::string_view event, const json&) override {
    if (event != IMPORT_ENRICHMENT_COMPLETE_EVENT) return;
    {
      std::lock_guard lock(mutex_);
      ++ended_;
    }
    changed_.notify_all();
  }
  // Whether `n` enrichments have ended; the limit only keeps a broken run from hanging.
  bool wait_for(size_t n) {
    std::unique_lock lock(mutex_);
    // The condition is checked before the first wait as well, so runs that ended before this call
    // are counted and a wake-up without a new end does no harm.
    return changed_.wait_for(lock, std::chrono::minutes(5), [&] { return ended_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t ended_ = 0;
};

// Unlike the base fixture's import(), tests here pass a receiver and limiters, so each new song
// starts its background run. The outside services are directed to a server without routes, which
// leaves the local tags as what a run can add.
class SingleImportTogether : public SingleImport {
 protected:
  testing::FakeServer server;
  testing::ScopedExternalServices hooks{server};
  external::ServiceLimiters limiters{std::make_shared<testing::VirtualClock>()};
  // Shared because the background runs keep using the receiver after the import call has returned.
  std::shared_ptr<EnrichmentEnds> ends = std::make_shared<EnrichmentEnds>();
};

TEST_F(SingleImportTogether, FilesPickedTogetherAreEachImportedWithTheirCopy) {
  constexpr size_t kFiles = 8;
  const SingleImportServices services{db.shared_pool(), ends, &limiters};
  size_t started = 0;
  // Sent all at once, as a pick of several files sends them, while the enrichment of the
  // earlier round still writes.
  for (int round = 0; round < 2; ++round) {
    std::vector<fs::path> sources;
    for (size_t i = 0; i < kFiles; ++i) {
      const std::string name = fmt::format("Tema {}-{}", round, i);
      sources.push_back(outside / (name + ".wav"));
      // Seeds 100 to 107 in the first round and 108 to 115 in the second: all audio differs, so no
      // file matches another's song. i % 3 shares three artist names among the files, which makes
      // runs create the same artist at the same time.
      testing::write_tagged_wav(sources.back(), 10, static_cast<uint32_t>(100 + round * kFiles + i),
                                {.title = name, .artist = fmt::format("Artista {}", i % 3), .album = "Disco"});
    }
    // Each thread writes only its own element and the vector does not grow, so no lock is needed.
    // The optional is empty until the import has answered.
    std::vector<std::optional<Result<std::string>>> results(kFiles);
    // Holds the threads until all eight are there, so that the imports really overlap and do not
    // start one by one as the threads are created.
    std::latch start(kFiles);
    {
      // The jthreads join at the end of this block, so every result is written before the loop
      // below reads it.
      std::vector<std::jthread> threads;
      for (size_t i = 0; i < kFiles; ++i)
        threads.emplace_back([&, i] {
          start.arrive_and_wait();
          // Files with an odd index are linked to set-p: four in each round, eight in all, which
          // is the number of links checked at the end.
          results[i] = import_audio_file(services, sources[i].string(), music.string(),
                                         i % 2 ? std::optional<std::string>("set-p") : std::nullopt);
        });
    }
    for (size_t i = 0; i < kFiles; ++i) {
      EXPECT_TRUE(*results[i]) << sources[i] << ": " << results[i]->error().display();
      // Only imports that succeeded are counted. A failed one starts no enrichment, and waiting
      // for its end would last until the limit.
      if (*results[i]) ++started;
    }
  }
  // The enrichment of every new song has written all it writes.
  ASSERT_TRUE(ends->wait_for(started));
  // Checked after the wait, so the background runs have ended even when an import failed and the
  // test goes on to report it.
  EXPECT_EQ(started, 2 * kFiles);
  // Every copy in the folder is a file of the library.
  auto c = db.conn();
  size_t copies = 0;
  for (const auto& e : fs::directory_iterator(music)) {
    ++copies;
    // Exactly one row for each path: 0 would be a copy left without a song, 2 the same file
    // recorded twice.
    EXPECT_EQ(db::query_scalar<int64_t>(*c, "SELECT COUNT(*) FROM archivo_audio_local WHERE ruta_local = ?1",
                                        e.path().string())
                  .value(),
              1)
        << e.path();
  }
  // Together with the loop this shows both directions: 16 files for 16 imports, none lost and no
  // extra copy made when names were chosen at the same time.
  EXPECT_EQ(copies, 2 * kFiles);
  // The enrichments found the tag artists the others had created: one row per name.
  EXPECT_EQ(db::query_scalar<int64_t>(*c, "SELECT COUNT(*) FROM artista WHERE fuente = 'id3'").value(), 3);
  // Four odd indexes in each of the two rounds make eight links, which happens to equal kFiles.
  EXPECT_EQ(db::query_scalar<int64_t>(*c, "SELECT COUNT(*) FROM elenco_cancion WHERE elenco_id = 'set-p'").value(),
            static_cast<int64_t>(kFiles));
}

}  // namespace
}  // namespace marvolt::import
