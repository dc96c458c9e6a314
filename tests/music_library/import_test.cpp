// The Music app import job end to end in this process: linking from files and the link cache,
// gaps with their notes, one transaction per session, cancel, "sync-applied" cadence, and the
// commands around it (statistics, plan, start, status, cancel).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/music_library_job.hpp"
#include "support/session_rows.hpp"

namespace marvolt::music_library {
namespace {

namespace fs = std::filesystem;
using testing::LibraryPlaylist;
using testing::LibraryTrack;
using testing::MusicLibraryBuilder;

std::string pid(int n) { return fmt::format("{:016X}", 0xA000000000000000ull + static_cast<uint64_t>(n)); }

int64_t count(db::DbPool& pool, const std::string& sql) {
  auto c = pool.get();
  return db::query_scalar<int64_t>(**c, sql).value();
}

struct ItemRow {
  int64_t posicion;
  std::optional<std::string> cancion_id;
  std::optional<std::string> notas;
};

std::vector<ItemRow> items_of(db::DbPool& pool, const std::string& titulo) {
  auto c = pool.get();
  return db::query(**c,
                   "SELECT i.posicion, i.cancion_id, i.notas FROM item_sesion i JOIN sesion s ON s.id = i.sesion_id "
                   "WHERE s.titulo = ?1 ORDER BY i.posicion",
                   [](const db::Row& r) {
                     return ItemRow{r.get<int64_t>(0), r.get<std::optional<std::string>>(1),
                                    r.get<std::optional<std::string>>(2)};
                   },
                   titulo)
      .value();
}

class MusicLibraryImportTest : public ::testing::Test, public testing::MusicLibraryJobFixture {};

// Folder "Clases" (chosen as root) with "Lunes": a file, a cloud-only track, a protected download
// (".M4P", the file present), a file moved away; and "Martes": the same file again and another.
MusicLibraryBuilder classes_library(testing::MusicLibraryJobFixture& f) {
  const std::string protected_file = (f.files.path() / "media" / "Bought.M4P").string();
  f.wav("Bought.M4P", 9);
  MusicLibraryBuilder b;
  b.track({.id = 1, .persistent_id = pid(1), .name = "Uno", .artist = "Ana", .total_time_ms = 3000,
           .size = 1000, .path = f.wav("uno.wav", 1)})
      .track({.id = 2, .persistent_id = pid(2), .name = "Nube", .artist = "Bea", .total_time_ms = 200000,
              .apple_music = true})
      .track({.id = 3, .persistent_id = pid(3), .name = "Comprada", .total_time_ms = 200000, .path = protected_file})
      .track({.id = 4, .persistent_id = pid(4), .name = "Movida", .artist = "Cris", .total_time_ms = 200000,
              .path = (f.files.path() / "gone.mp3").string()})
      .track({.id = 5, .persistent_id = pid(5), .name = "Cinco", .total_time_ms = 3000, .path = f.wav("cinco.wav", 5)})
      .playlist({.persistent_id = pid(100), .name = "Clases", .folder = true})
      .playlist({.persistent_id = pid(101), .name = "Lunes", .items = {1, 2, 3, 4}, .parent = pid(100)})
      .playlist({.persistent_id = pid(102), .name = "Martes", .items = {1, 5}, .parent = pid(100)});
  return b;
}

TEST_F(MusicLibraryImportTest, FinishedJobWritesItemsGapsLinksAndEvents) {
  write_library(classes_library(*this));
  list_library();
  const MusicLibrarySelection selection{{pid(101), pid(102)}, {pid(100)}};
  const auto result = import(selection);

  EXPECT_FALSE(result.cancelled);
  EXPECT_TRUE(result.errors.empty()) << result.errors.front();
  EXPECT_EQ(result.sessions_created, 2u);
  EXPECT_EQ(result.collections_created, 1u);
  EXPECT_EQ(result.songs_linked, 3u);  // Uno twice (the second from memory) and Cinco
  ASSERT_TRUE(result.first_coleccion_id);

  const auto lunes = items_of(db.pool(), "Lunes");
  ASSERT_EQ(lunes.size(), 4u);
  for (size_t i = 0; i < lunes.size(); ++i) EXPECT_EQ(lunes[i].posicion, static_cast<int64_t>(i));
  EXPECT_TRUE(lunes[0].cancion_id);
  EXPECT_FALSE(lunes[0].notas);
  EXPECT_EQ(lunes[1].notas, "Falta Nube (Bea): solo en la nube");
  EXPECT_EQ(lunes[2].notas, "Falta Comprada (\u2014): protegida");
  EXPECT_EQ(lunes[3].notas, "Falta Movida (Cris): falló");
  EXPECT_FALSE(lunes[1].cancion_id || lunes[2].cancion_id || lunes[3].cancion_id);
  EXPECT_EQ(items_of(db.pool(), "Martes")[0].cancion_id, lunes[0].cancion_id);

  ASSERT_EQ(result.gaps.size(), 3u);
  const std::pair<uint32_t, MusicImportGapReason> want[] = {
      {2, MusicImportGapReason::CloudOnly}, {3, MusicImportGapReason::Drm}, {4, MusicImportGapReason::Failed}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(result.gaps[i].sesion_title, "Lunes");
    EXPECT_EQ(result.gaps[i].position, want[i].first);
    EXPECT_EQ(result.gaps[i].reason, want[i].second);
  }
  EXPECT_EQ(count(db.pool(), "SELECT COUNT(*) FROM music_app_pista_cancion"), 2);
  EXPECT_EQ(count(db.pool(), "SELECT COUNT(*) FROM music_app_pista_cancion WHERE ruta_origen IS NOT NULL"), 2);
  EXPECT_EQ(count(db.pool(), "SELECT COUNT(*) FROM cola_sincronizacion WHERE entidad_tipo = 'item_sesion'"), 6);

  const auto status = state->status();
  EXPECT_FALSE(status.running);
  ASSERT_TRUE(status.progress);
  EXPECT_EQ(status.progress->phase, MusicImportPhase::Done);
  EXPECT_EQ(codec::write(*status.result), codec::write(result));

  // Progress first, the closing "sync-applied", then the result, last.
  const auto events = app->events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().first, "music-library-import-progress");
  EXPECT_EQ(events[events.size() - 2].first, "sync-applied");
  EXPECT_EQ(events.back().first, "music-library-import-finished");
  EXPECT_EQ(events.back().second, codec::write(result));
}

TEST_F(MusicLibraryImportTest, SecondImportLinksFromTheCacheWithoutPoolAdds) {
  auto b = classes_library(*this);
  b.playlist({.persistent_id = pid(103), .name = "Miércoles", .items = {5, 1}, .parent = pid(100)});
  write_library(b);
  list_library();
  ASSERT_EQ(import({{pid(102)}, {pid(100)}}).sessions_created, 1u);
  const int64_t songs = count(db.pool(), "SELECT COUNT(*) FROM cancion");
  const int64_t pooled = count(db.pool(), "SELECT COUNT(*) FROM usuario_cancion");
  const size_t requests = server.requests().size();

  // The root now matches the collection the first import made.
  const MusicImportDecisions decisions{{}, {{fmt::format("folder:{}", pid(100)), true}}, {}, {}};
  const auto second = import({{pid(102), pid(103)}, {pid(100)}}, decisions);
  EXPECT_EQ(second.sessions_created, 1u);
  EXPECT_EQ(second.songs_linked, 2u);
  EXPECT_EQ(second.collections_created, 0u);
  EXPECT_EQ(count(db.pool(), "SELECT COUNT(*) FROM cancion"), songs);
  EXPECT_EQ(count(db.pool(), "SELECT COUNT(*) FROM usuario_cancion"), pooled);
  EXPECT_EQ(server.requests().size(), requests);
  const auto items = items_of(db.pool(), "Miércoles");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(items[0].cancion_id && items[1].cancion_id);
}

// A library of `n` playlists of one cloud-only track each, at the top of the library.
MusicLibraryBuilder cloud_playlists(int n) {
  MusicLibraryBuilder b;
  for (int i = 1; i <= n; ++i) {
    b.track({.id = i, .persistent_id = pid(i), .name = fmt::format("T{:02}", i), .total_time_ms = 1000});
    b.playlist({.persistent_id = pid(1000 + i), .name = fmt::format("S{:02}", i), .items = {i}});
  }
  return b;
}

MusicLibrarySelection all_of(int n) {
  MusicLibrarySelection s;
  for (int i = 1; i <= n; ++i) s.playlist_ids.push_back(pid(1000 + i));
  return s;
}

TEST_F(MusicLibraryImportTest, SyncAppliedAfterEveryTenthSessionAndAtTheEnd) {
  write_library(cloud_playlists(21));
  list_library();
  const auto result = import(all_of(21));
  EXPECT_EQ(result.sessions_created, 21u);
  // The session that was being started when each notice came.
  std::vector<std::string> after;
  std::string current;
  for (const auto& [name, payload] : app->events()) {
    if (name == "music-library-import-progress" && payload["phase"] == "linking_songs")
      current = payload["sessions_done"].dump();
    if (name == "sync-applied") after.push_back(current);
  }
  EXPECT_EQ(after, (std::vector<std::string>{"9", "19", "20"}));
  EXPECT_EQ(app->payloads("sync-applied").front(),
            json::parse(R"({"entity_types":["sesion","coleccion","coleccion_sesion","item_sesion","cancion",)"
                        R"("usuario_cancion","portada_album"]})"));
}

// Cancels the job when the sixth session starts.
class CancellingApp : public testing::RecordingApp {
 public:
  void emit(std::string_view event, const shell::json& payload) override {
    RecordingApp::emit(event, payload);
    if (event == "music-library-import-progress" && payload["phase"] == "linking_songs" &&
        payload["sessions_done"] == 5 && state)
      state->cancel_job(payload["job_id"].get<std::string>());
  }
  std::shared_ptr<MusicLibraryState> state;
};

TEST(MusicLibraryImportCancel, StopsBetweenWholeSessions) {
  auto app = std::make_shared<CancellingApp>();
  testing::MusicLibraryJobFixture f(app);
  app->state = f.state;
  f.write_library(cloud_playlists(12));
  f.list_library();
  const auto result = f.import(all_of(12));
  EXPECT_TRUE(result.cancelled);
  EXPECT_TRUE(result.errors.empty());
  EXPECT_EQ(result.sessions_created, 5u);
  EXPECT_EQ(count(f.db.pool(), "SELECT COUNT(*) FROM sesion"), 5);
  // Every written session is whole: one item each.
  EXPECT_EQ(count(f.db.pool(), "SELECT COUNT(*) FROM sesion s WHERE (SELECT COUNT(*) FROM item_sesion i "
                               "WHERE i.sesion_id = s.id) <> 1"),
            0);
  EXPECT_EQ(app->events().back().first, "music-library-import-finished");
}

TEST_F(MusicLibraryImportTest, FailingTagRollsBackItsSessionOnly) {
  // Root > Sub > {Roto > p1, Bien > p2}: both flattened into Sub, tagged by their own folder.
  MusicLibraryBuilder b;
  b.track({.id = 1, .persistent_id = pid(1), .name = "Uno", .total_time_ms = 1000})
      .playlist({.persistent_id = pid(100), .name = "Root", .folder = true})
      .playlist({.persistent_id = pid(101), .name = "Sub", .folder = true, .parent = pid(100)})
      .playlist({.persistent_id = pid(102), .name = "Bien", .folder = true, .parent = pid(101)})
      .playlist({.persistent_id = pid(103), .name = "Roto", .folder = true, .parent = pid(101)})
      .playlist({.persistent_id = pid(104), .name = "Primera", .items = {1}, .parent = pid(103)})
      .playlist({.persistent_id = pid(105), .name = "Segunda", .items = {1}, .parent = pid(102)});
  write_library(b);
  {
    auto c = db.conn();
    ASSERT_TRUE(c->exec("CREATE TRIGGER refuse_tag BEFORE INSERT ON tag WHEN NEW.texto = 'Roto' "
                        "BEGIN SELECT RAISE(ABORT, 'tag refused'); END"));
  }
  list_library();
  const auto result = import({{pid(104), pid(105)}, {pid(100)}}, {{{pid(100), true}}, {}, {}, {}});
  EXPECT_EQ(result.sessions_created, 1u);
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(result.errors[0].rfind("Primera: Database error: ", 0), 0u) << result.errors[0];
  EXPECT_EQ(count(db.pool(), "SELECT COUNT(*) FROM sesion WHERE titulo = 'Primera'"), 0);
  EXPECT_EQ(count(db.pool(), "SELECT COUNT(*) FROM item_sesion"), 1);
  // "Segunda" (listed first: Bien sorts before Roto) made both collections; nothing of Primera stays.
  EXPECT_EQ(count(db.pool(), "SELECT COUNT(*) FROM coleccion"), 2);
  EXPECT_EQ(items_of(db.pool(), "Segunda").size(), 1u);
}

TEST_F(MusicLibraryImportTest, CommandChecksInOrder) {
  using commands::music_library_import_start;
  const MusicLibrarySelection selection{{pid(1001)}, {}};
  // Nothing listed yet.
  EXPECT_EQ(music_library_import_start(*app, db.pool(), *state, selection, {}, labels).error(),
            AppError::validation("music_library_not_loaded"));
  EXPECT_EQ(commands::music_library_plan(db.pool(), *state, selection, {}).error(),
            AppError::validation("music_library_not_loaded"));
  write_library(cloud_playlists(2));
  list_library();
  EXPECT_EQ(music_library_import_start(*app, db.pool(), *state, {{}, {}}, {}, labels).error(),
            AppError::validation("music_import_plan_not_ready"));
  // Status before any start; a cancel naming no job changes nothing.
  EXPECT_EQ(codec::write(state->status()).dump(), R"({"running":false,"progress":null,"result":null})");
  ASSERT_TRUE(commands::music_library_import_cancel(*state, "not-a-job"));
  EXPECT_EQ(codec::write(state->status()).dump(), R"({"running":false,"progress":null,"result":null})");

  me.sign_out();
  EXPECT_EQ(music_library_import_start(*app, db.pool(), *state, selection, {}, labels).error(),
            AppError::unauthorized("music library import requires a session"));
  EXPECT_EQ(commands::music_library_track_stats(db.pool(), *state, {}).error(),
            AppError::unauthorized("music library import requires a session"));
  // This test program never opens the development door.
  EXPECT_EQ(commands::music_library_dev_use_fixture("/tmp/x.xml").error(), AppError::validation("dev_only"));
}

TEST_F(MusicLibraryImportTest, TrackStatistics) {
  auto b = classes_library(*this);
  write_library(b);
  list_library();
  using commands::music_library_track_stats;
  // Ids are checked before anything is read.
  EXPECT_EQ(music_library_track_stats(db.pool(), *state, {pid(101), "abc"}).error().kind(), AppError::Kind::Validation);

  struct Case {
    std::string name;
    std::vector<std::string> ids;
    std::optional<std::string> music_folder;
    bool apple_music;
    std::string want;  // distinct, positions, local, already, streaming, unavailable, copy_bytes
  } cases[] = {
      {"nothing chosen", {}, std::nullopt, false, "0 0 0 0 0 0 0"},
      {"one playlist chosen twice counts once", {pid(101), pid(101)}, std::nullopt, false, "4 4 1 0 0 3 1000"},
      {"a shared track is one distinct track", {pid(101), pid(102)}, std::nullopt, false, "5 6 2 0 0 3 1000"},
      {"files inside the music folder copy nothing", {pid(101), pid(102)}, (files.path() / "media/").string(), true,
       "5 6 2 0 3 0 0"},
      {"a folder whose name only begins like the files' is not theirs", {pid(101)}, (files.path() / "med").string(),
       false, "4 4 1 0 0 3 1000"},
      {"an unknown playlist adds nothing", {pid(999)}, std::nullopt, false, "0 0 0 0 0 0 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto conn = db.conn();
      ASSERT_TRUE(db::execute(*conn, "DELETE FROM configuracion_local WHERE clave IN ('carpeta_musica_raiz', "
                                     "'apple_music_user_token')"));
      if (c.music_folder) {
        ASSERT_TRUE(db::set_config_value(*conn, "carpeta_musica_raiz", *c.music_folder, kT0Text));
      }
      if (c.apple_music) {
        ASSERT_TRUE(db::set_config_value(*conn, "apple_music_user_token", "user-token", kT0Text));
      }
    }
    auto s = music_library_track_stats(db.pool(), *state, c.ids);
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_EQ(fmt::format("{} {} {} {} {} {} {}", s->distinct_tracks, s->positions, s->local_files,
                          s->already_in_marvolt, s->streaming, s->unavailable, s->copy_bytes),
              c.want);
  }
}

TEST_F(MusicLibraryImportTest, FourStatisticsAtOnceShareThePool) {
  write_library(classes_library(*this));
  list_library();
  {
    auto conn = db.conn();
    ASSERT_TRUE(db::set_config_value(*conn, "apple_music_user_token", "user-token", kT0Text));
  }
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      if (auto s = commands::music_library_track_stats(db.pool(), *state, {pid(101), pid(102)}); s && s->streaming == 3) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 4);
}

// The front end asks for the tree and the counts side by side: a listing read again empties the
// track cache, which a count under way must not take for a playlist without tracks.
TEST_F(MusicLibraryImportTest, StatisticsCountTheirTracksWhileTheListingIsReadAgain) {
  write_library(classes_library(*this));
  list_library();
  std::atomic<bool> done{false};
  std::thread relister([&] {
    while (!done.load()) state->replace_rows({});
  });
  int wrong = 0;
  for (int i = 0; i < 300; ++i) {
    auto s = commands::music_library_track_stats(db.pool(), *state, {pid(101)});
    if (!s || s->distinct_tracks != 4) ++wrong;
  }
  done = true;
  relister.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace marvolt::music_library
