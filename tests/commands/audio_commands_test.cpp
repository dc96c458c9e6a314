/*
 * Runs the audio commands at three depths. The song tests call the command bodies against a seeded
 * database and a player handle with no thread, then drain the queue to see which file and loudness
 * would have played. The normalisation test does the same without a database. The last test sends
 * JSON requests through the headless host, which adds argument decoding and the form of the
 * replies. A refused play must leave the queue empty, so most failures are followed by a drain
 * that has to come back with nothing.
 */
#include <gtest/gtest.h>

#include "commands/audio.hpp"
#include <fstream>

#include "support/audio_files.hpp"
#include "support/durable_journal.hpp"
#include "support/headless.hpp"
#include "support/sql_exec.hpp"
#include "support/recording_app.hpp"

namespace marvolt::commands {
namespace {

namespace fs = std::filesystem;
using testing::request;

// A handle without a thread, so the queued commands can be looked at.
struct QueueOnly {
  // Declared before the handle because members are initialised in this order and the handle is
  // built from it. Both hold the same object, so whatever a command queues through the handle is
  // visible here.
  std::shared_ptr<audio::PlayerInner> inner = std::make_shared<audio::PlayerInner>();
  audio::AudioPlayerHandle handle{inner};
  // Swaps the queue for an empty one under the player's own mutex, so a call returns just the
  // commands queued since the previous call. Tests use it both to read and to reset: a forgotten
  // drain would make the next size check count old commands.
  std::vector<audio::PlayerCommand> take() {
    std::lock_guard lock(inner->mutex);
    return std::exchange(inner->shared.commands, {});
  }
};

class AudioPlayCancionTest : public ::testing::Test {
 protected:
  testing::TestDb db;
  testing::RecordingApp app;
  QueueOnly player;
};

// Walks one song through its whole life in a single database, so the order matters: each block
// relies on the rows and files the previous one left behind.
TEST_F(AudioPlayCancionTest, ChoosesTheFileAndTheLoudnessAndMarksMissingFiles) {
  const fs::path main_file = db.dir() / "main.wav", spare = db.dir() / "spare.wav";
  testing::write_wav(main_file, testing::sine(0.1, 8000, 1), 8000, 1);
  testing::write_wav(spare, testing::sine(0.1, 8000, 1), 8000, 1);
  // c1 has two real files and four fingerprints, c2 has only a non-principal row whose path does
  // not exist, and gone is soft-deleted although it has a principal row. The loudness values all
  // differ, so the number that reaches the player tells which row it came from.
  testing::exec_sql(db, "INSERT INTO cancion (id, titulo, lufs, created_at, updated_at) VALUES ('c1', 'a', -20, 'now', 'now'), "
          "('c2', 'b', NULL, 'now', 'now'), ('gone', 'c', -9, 'now', 'now');"
          "UPDATE cancion SET eliminado = 1 WHERE id = 'gone';"
          "INSERT INTO cancion_fingerprint (id, cancion_id, fingerprint, lufs, calidad, origen, created_at) VALUES "
          "('f1', 'c1', 'x', -10, 'mp3-low', 'vur', '2024-01-01'), ('f2', 'c1', 'y', -12, 'lossless', 'usuario', '2024-02-01'),"
          "('f3', 'c1', 'z', -13, 'lossless', 'usuario', '2024-03-01'), ('f4', 'c1', 'w', NULL, 'lossless', 'vur', '2023-01-01');"
          "INSERT INTO archivo_audio_local (id, cancion_id, ruta_local, es_principal, created_at) VALUES "
          "('a1', 'c1', '" + main_file.string() + "', 1, '2024-01-01'), ('a2', 'c1', '" + spare.string() +
          "', 0, '2024-01-02'), ('a3', 'c2', '/nowhere/x.wav', 0, '2024-01-01'), ('a4', 'gone', '" + spare.string() + "x', 1, '2024-01-01');");

  // Drains the queue as it checks it, so it must be called once after each successful play. The
  // call to at(0) throws on an empty queue instead of reading past its end, since the size check
  // before it does not stop the test.
  auto measured_of_play = [&]() -> std::optional<double> {
    auto cmds = player.take();
    EXPECT_EQ(cmds.size(), 1u);
    const auto& play = std::get<audio::player_command::Play>(cmds.at(0));
    EXPECT_EQ(play.path, main_file.string());
    EXPECT_EQ(play.target_lufs, -14);
    return play.config.measured_lufs;
  };
  // Quality ranks before origin, then the oldest; NULL loudness rows do not count.
  ASSERT_TRUE(audio_play_cancion(player.handle, db.pool(), app, "c1", {}, -14));
  // f1 (-10) loses on quality, and f4 is lossless and the oldest but has no loudness. That leaves
  // f2 and f3, equal in quality and origin, and f2 is a month older, hence -12.
  EXPECT_EQ(measured_of_play(), -12.0);
  // A loudness supplied by the caller wins over anything stored: -30 goes through although f2
  // would still give -12.
  audio::AudioPlaybackConfig given;
  given.measured_lufs = -30;
  ASSERT_TRUE(audio_play_cancion(player.handle, db.pool(), app, "c1", given, -14));
  EXPECT_EQ(measured_of_play(), -30.0);
  // With no fingerprint loudness left, the choice falls back to the song's own column, which is
  // -20 for c1.
  testing::exec_sql(db, "UPDATE cancion_fingerprint SET lufs = NULL");
  ASSERT_TRUE(audio_play_cancion(player.handle, db.pool(), app, "c1", {}, -14));
  EXPECT_EQ(measured_of_play(), -20.0);

  // Three different causes, one answer: no usable file row, a deleted song and an unknown id
  // cannot be told apart by the caller.
  for (const char* id : {"c2", "gone", "nope"})
    EXPECT_EQ(audio_play_cancion(player.handle, db.pool(), app, id, {}, -14).error(),
              AppError::not_found(std::string("Cancion ") + id + " not found or has no local file"));
  // A row that cannot be read is the database's failure, not a missing song.
  testing::exec_sql(db, "INSERT INTO cancion (id, titulo, created_at, updated_at) VALUES ('rota', 'd', 'now', 'now');"
                        "INSERT INTO archivo_audio_local (id, cancion_id, ruta_local, es_principal, created_at) VALUES "
                        "('a5', 'rota', X'00', 1, '2024-01-01')");
  // The path column holds a blob, which SQLite stores as it is, so reading it as text fails. The
  // error kind has to show that, because a NotFound here would hide a damaged row.
  const auto unreadable = audio_play_cancion(player.handle, db.pool(), app, "rota", {}, -14);
  EXPECT_EQ(unreadable.error().kind(), AppError::Kind::Database) << unreadable.error().display();
  EXPECT_TRUE(player.take().empty());
  testing::exec_sql(db, "DELETE FROM archivo_audio_local WHERE id = 'a5'");

  // The principal file disappeared: marked missing, the spare takes over, the front end hears of it.
  fs::remove(main_file);
  // The call that discovers the loss still fails, and names the old path. The spare becomes
  // principal for later calls but is not played in this one, as the empty queue shows.
  EXPECT_EQ(audio_play_cancion(player.handle, db.pool(), app, "c1", {}, -14).error(),
            AppError::file_not_found(main_file.string()));
  EXPECT_TRUE(player.take().empty());
  {
    auto c = db.pool().get();
    EXPECT_EQ(db::query_scalar<std::string>(**c, "SELECT id FROM archivo_audio_local WHERE cancion_id = 'c1' AND es_principal = 1").value(), "a2");
    EXPECT_EQ(db::query_scalar<int64_t>(**c, "SELECT esta_disponible FROM archivo_audio_local WHERE id = 'a1'").value(), 0);
  }
  // The whole list of payloads is compared, so this also proves that the earlier failures sent no
  // event. The count is 1 although c2's path does not exist either: only the file that was asked
  // for is marked.
  EXPECT_EQ(app.payloads("music-availability-changed"),
            (std::vector<shell::json>{{{"marked_missing", 1}, {"marked_recovered", 0}}}));
}

// Differs from a file that vanishes unnoticed: here the row already says unavailable before the
// call, so the copy plays at once instead of on the next attempt.
TEST_F(AudioPlayCancionTest, APrincipalAlreadyKnownMissingGivesWayToAnAvailableCopy) {
  const fs::path copy = db.dir() / "copy.wav", gone = db.dir() / "gone.wav";
  testing::write_wav(copy, testing::sine(0.1, 8000, 1), 8000, 1);
  // p1 is principal with esta_disponible 0 and k1 is the available copy. c2 has an unavailable
  // principal and nothing else, which gives the case with no way out.
  testing::exec_sql(db, "INSERT INTO cancion (id, titulo, lufs, created_at, updated_at) VALUES ('c1', 'a', -20, 'now', 'now'),"
          "('c2', 'b', NULL, 'now', 'now');"
          "INSERT INTO archivo_audio_local (id, cancion_id, ruta_local, es_principal, esta_disponible, created_at) VALUES "
          "('p1', 'c1', '" + gone.string() + "', 1, 0, '2024-01-01'), ('k1', 'c1', '" + copy.string() + "', 0, 1, '2024-01-02'),"
          "('p2', 'c2', '" + gone.string() + "x', 1, 0, '2024-01-01');");

  // The copy plays at the song's loudness and is its principal file from now on.
  ASSERT_TRUE(audio_play_cancion(player.handle, db.pool(), app, "c1", {}, -14));
  auto cmds = player.take();
  ASSERT_EQ(cmds.size(), 1u);
  const auto& play = std::get<audio::player_command::Play>(cmds[0]);
  EXPECT_EQ(play.path, copy.string());
  // This song has no fingerprint rows, so its own -20 is used for the copy as well.
  EXPECT_EQ(play.config.measured_lufs, -20.0);
  {
    auto c = db.pool().get();
    EXPECT_EQ(db::query_scalar<std::string>(**c, "SELECT id FROM archivo_audio_local WHERE cancion_id = 'c1' AND es_principal = 1").value(), "k1");
  }
  // Without a copy the answer stays FileNotFound, with nothing queued.
  EXPECT_EQ(audio_play_cancion(player.handle, db.pool(), app, "c2", {}, -14).error(),
            AppError::file_not_found(gone.string() + "x"));
  EXPECT_TRUE(player.take().empty());
  // Availability itself did not change: no event.
  EXPECT_TRUE(app.payloads("music-availability-changed").empty());
}

// What a power cut leaves of a copy, or a file that is no audio: the caller is told why, with
// nothing queued, and the file stays known as there.
TEST_F(AudioPlayCancionTest, AFileThatDoesNotDecodeIsToldAsAnIoErrorNotPlayedAsSilence) {
  const fs::path whole = db.dir() / "whole.wav";
  testing::write_wav(whole, testing::sine(0.5, 8000, 1), 8000, 1);
  // Taken from a real file so that the truncated case below starts with a genuine header, not one
  // made up by hand.
  const std::string wav = testing::file_bytes(whole);
  struct Case {
    const char* name;
    std::string bytes;
  };
  // An empty file, a WAV header of 44 bytes with no samples after it, and 3000 identical bytes
  // under an mp3 name. They fail at different depths of decoding but must give the same kind of
  // error.
  const Case cases[] = {
      {"empty.wav", ""}, {"header.wav", wav.substr(0, 44)}, {"noise.mp3", std::string(3000, '\x5a')}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = db.dir() / c.name;
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the play command opens the file.
    std::ofstream(file, std::ios::binary) << c.bytes;
    // The ids c1 and a1 are reused in each round, so the rows of the previous case have to go
    // first.
    testing::exec_sql(db, "DELETE FROM archivo_audio_local; DELETE FROM cancion;"
                          "INSERT INTO cancion (id, titulo, created_at, updated_at) VALUES ('c1', 'a', 'now', 'now');"
                          "INSERT INTO archivo_audio_local (id, cancion_id, ruta_local, es_principal, created_at) VALUES "
                          "('a1', 'c1', '" + file.string() + "', 1, '2024-01-01')");
    const auto by_song = audio_play_cancion(player.handle, db.pool(), app, "c1", {}, -14);
    ASSERT_FALSE(by_song);
    EXPECT_EQ(by_song.error().kind(), AppError::Kind::Io) << by_song.error().display();
    EXPECT_NE(by_song.error().message().find(file.string()), std::string::npos) << by_song.error().display();
    // Playing by path goes round the database and must give the identical error, message included,
    // so the two entry points cannot drift apart.
    const auto by_path = audio::play_file(player.handle, file.string(), {}, -14);
    ASSERT_FALSE(by_path);
    EXPECT_EQ(by_path.error(), by_song.error());
    EXPECT_TRUE(player.take().empty());
    auto conn = db.pool().get();
    // Marking the row missing would be wrong here, since the file exists and only its content is
    // bad.
    EXPECT_EQ(db::query_scalar<int64_t>(**conn, "SELECT esta_disponible FROM archivo_audio_local WHERE id = 'a1'").value(), 1);
  }
  // The counterpart to the refusals: without it, a decoder check that rejected everything would
  // pass the loop above.
  ASSERT_TRUE(audio::play_file(player.handle, whole.string(), {}, -14)) << "a whole file plays";
  EXPECT_EQ(player.take().size(), 1u);
}

TEST(AudioCommandsTest, ArgumentsAreNormalisedBeforeQueuing) {
  using namespace audio::player_command;
  QueueOnly player;
  // Volume is held to 0 to 1, so 1.7 is queued as 1 and -0.2 as 0.
  ASSERT_TRUE(audio_set_volume(player.handle, 1.7));
  ASSERT_TRUE(audio_set_volume(player.handle, -0.2));
  // Depth is capped at 1 and a negative duration becomes 0, so the queued command is a full duck
  // of no length.
  ASSERT_TRUE(audio_duck_now(player.handle, 2, -3));
  // Unlike volume and duck, the seek position is queued as given, so whatever consumes the queue
  // has to cope with -5.
  ASSERT_TRUE(audio_seek(player.handle, -5));
  ASSERT_TRUE(audio_pause(player.handle));
  auto cmds = player.take();
  ASSERT_EQ(cmds.size(), 5u);
  EXPECT_EQ(std::get<SetVolume>(cmds[0]).volume, 1.0);
  EXPECT_EQ(std::get<SetVolume>(cmds[1]).volume, 0.0);
  EXPECT_EQ(std::get<DuckNow>(cmds[2]).depth, 1.0);
  EXPECT_EQ(std::get<DuckNow>(cmds[2]).duration_secs, 0.0);
  EXPECT_EQ(std::get<Seek>(cmds[3]).position_secs, -5.0);
  EXPECT_TRUE(std::holds_alternative<Pause>(cmds[4]));
  // Draining empties only the command list, so the flag raised by queuing is still set here.
  EXPECT_TRUE(player.inner->pending.load());
}

TEST(AudioCommandsTest, EveryCommandThroughTheHeadlessHost) {
  testing::HeadlessApp app;
  testing::TempDir dir;
  const auto file = (dir / "tone.wav").string();
  testing::write_wav(file, testing::sine(0.3, 22050, 2), 22050, 2);
  // Leaves out loop_count, and request 3 still succeeds with it, so that field is optional while a
  // missing fade_in_secs is refused in request 12.
  const testing::json config = {{"trim_start_secs", 0}, {"fade_in_secs", 0}, {"fade_out_secs", 0},
                                {"loop_active", false}, {"loop_fades_between", false}, {"loop_demora_between_secs", 0}};
  // All requests go to one process, so a refused one must not spoil those after it: request 2
  // fails and request 3 plays. Replies are looked up by request id.
  auto run = app.run(
      {
          request(1, "audio_get_state"),
          request(2, "audio_play", {{"path", (dir / "missing.mp3").string()}, {"config", config}, {"targetLufs", -14}}),
          request(3, "audio_play", {{"path", file}, {"config", config}, {"targetLufs", -14}}),
          request(4, "audio_set_volume", {{"volume", 1.7}}),
          request(5, "audio_duck_now", {{"depth", 2}, {"durationSecs", -3}}),
          request(6, "audio_seek", {{"positionSecs", -5}}),
          request(7, "audio_update_config", {{"config", config}}),
          request(8, "audio_pause"),
          request(9, "audio_resume"),
          request(10, "audio_stop"),
          request(11, "audio_take_track_finished"),
          request(12, "audio_update_config", {{"config", {{"trim_start_secs", 0}, {"loop_count", 2.5}}}}),
          request(13, "audio_seek"),
          request(14, "audio_play_cancion", {{"cancionId", "x"}, {"config", config}, {"targetLufs", -14}}),
      },
      {{"MARVOLT_TEST_AUDIO_OUTPUT", "capture"}});
  ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
  // Asked for before any play or volume change, so these are the starting values; a loudness of
  // -100 stands for no signal.
  const auto state = run.reply(1)["ok"];
  EXPECT_EQ(state["is_playing"], false);
  EXPECT_EQ(state["volume"], 1.0);
  EXPECT_EQ(state["instantaneous_lufs"], -100.0);
  EXPECT_EQ(state["current_loop"], 0);
  EXPECT_EQ(run.reply(2)["error"],
            (testing::json{{"type", "FileNotFound"}, {"message", (dir / "missing.mp3").string()}}));
  // Success without a value is answered as an explicit null. This range includes the out-of-range
  // volume, duck and seek arguments, which are accepted and not reported as errors.
  for (int id = 3; id <= 10; ++id) EXPECT_TRUE(run.reply(id)["ok"].is_null()) << run.reply(id).dump();
  EXPECT_TRUE(run.reply(11)["ok"].is_boolean());
  // This config lacks fade_in_secs and also has a fractional loop_count; the missing field is the
  // one reported. Errors in decoding arguments are plain strings, whereas errors from a command
  // body are objects with type and message.
  EXPECT_EQ(run.reply(12)["error"],
            "invalid args `config.fade_in_secs` for command `audio_update_config`: missing field `fade_in_secs`");
  EXPECT_EQ(run.reply(13)["error"],
            "invalid args `positionSecs` for command `audio_seek`: command audio_seek missing required key positionSecs");
  EXPECT_EQ(run.reply(14)["error"],
            (testing::json{{"type", "NotFound"}, {"message", "Cancion x not found or has no local file"}}));
}

}  // namespace
}  // namespace marvolt::commands
