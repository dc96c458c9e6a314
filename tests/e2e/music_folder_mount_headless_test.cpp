// The real program with its music folder on a mount that stops answering (a sleeping network
// share, an sshfs whose network dropped), played by a FUSE file system whose daemon the test
// stops.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "support/audio_files.hpp"
#include "support/child_process.hpp"
#include "support/eventually.hpp"
#include "support/headless.hpp"
#include "support/running_host.hpp"
#include "support/stoppable_folder.hpp"
#include "support/temp_dir.hpp"

namespace marvolt::testing {
namespace {

namespace fs = std::filesystem;

// A data home whose music folder is an empty folder on the stoppable mount.
class MusicFolderMountHeadless : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!share.unusable().empty()) GTEST_SKIP() << share.unusable();
    const json chosen = app.call("set_music_folder", {{"path", folder}});
    ASSERT_TRUE(chosen.contains("ok")) << chosen.dump();
  }

  TempDir dir;
  StoppableFuseFolder share{dir / "share"};
  const std::string folder = share.path().string();
  HeadlessApp app;
};

TEST_F(MusicFolderMountHeadless, AMusicFolderWhoseMountStopsAnsweringHoldsNeitherTheStartNorOtherCommands) {

  share.stop();
  RunningHost host(app.data_home(), dir / "host");
  // A bound, not a pause: the answers come at once, or never while the folder hangs.
  constexpr auto kBound = std::chrono::seconds(30);
  const auto setting = host.call(1, "get_config", {{"clave", "carpeta_musica_raiz"}}, kBound);
  ASSERT_TRUE(setting) << "the program does not answer while its music folder's mount hangs\n" << host.err();
  EXPECT_EQ((*setting)["ok"], folder);

  // The status of the folder says it does not answer, instead of waiting for it.
  const auto status = host.call(2, "get_music_folder_status", json::object(), kBound);
  ASSERT_TRUE(status) << host.err();
  EXPECT_EQ((*status)["ok"], (json{{"path", folder}, {"is_accessible", false}, {"audio_file_count", 0},
                                   {"not_answering", true}}));

  // Commands that must ask the folder wait for it, and hold no other command meanwhile: neither
  // one of the command thread nor one of the workers.
  host.send(request(3, "set_music_folder", {{"path", folder}}));
  host.send(request(4, "reconnect_music_by_fingerprint"));
  const auto written = host.call(5, "set_config", {{"clave", "otra"}, {"valor", "1"}}, kBound);
  ASSERT_TRUE(written) << host.err();
  EXPECT_TRUE((*written)["ok"].is_null()) << written->dump();
  const auto read = host.call(6, "get_config", {{"clave", "otra"}}, kBound);
  ASSERT_TRUE(read) << host.err();
  EXPECT_EQ((*read)["ok"], "1");
  EXPECT_FALSE(host.wait_reply(3, std::chrono::milliseconds(0))) << "the folder was never asked";

  // Once the folder answers again, so do the commands that waited for it, and the status.
  share.resume();
  const auto set = host.wait_reply(3, kBound);
  ASSERT_TRUE(set) << host.err();
  EXPECT_TRUE((*set)["ok"].is_null()) << set->dump();
  const auto relinked = host.wait_reply(4, kBound);
  ASSERT_TRUE(relinked) << host.err();
  EXPECT_TRUE((*relinked)["ok"].is_null()) << relinked->dump();
  int id = 7;
  json last;
  EXPECT_TRUE(eventually(
      [&] {
        const auto now = host.call(id++, "get_music_folder_status", json::object(), kBound);
        if (now) last = (*now)["ok"];
        return last == json{{"path", folder}, {"is_accessible", true}, {"audio_file_count", 0}};
      },
      kBound, std::chrono::milliseconds(50)))
      << last.dump();
  host.close_input();
  EXPECT_EQ(host.wait_exit(kBound), 0) << host.err();
}

const json kPlaybackConfig = {{"trim_start_secs", 0}, {"fade_in_secs", 0},       {"fade_out_secs", 0},
                              {"loop_active", false}, {"loop_fades_between", false}, {"loop_demora_between_secs", 0}};

// Whether no process holds the data folder's lock (taken and let go at once when so).
bool lock_is_free(const fs::path& lock_file) {
  const int fd = ::open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

// The line of the console log that holds both texts; npos when there is none.
size_t log_line_with(const std::string& log, const std::string& a, const std::string& b) {
  size_t start = 0;
  while (start < log.size()) {
    const size_t end = std::min(log.find('\n', start), log.size());
    const std::string_view line(log.data() + start, end - start);
    if (line.find(a) != std::string_view::npos && line.find(b) != std::string_view::npos) return start;
    start = end + 1;
  }
  return std::string::npos;
}

TEST_F(MusicFolderMountHeadless, PlayingAFileOfAFolderThatStoppedAnsweringHoldsNoCommandAndKeepsTheirOrder) {
  const std::string hung = (share.path() / "song.wav").string();
  // Long enough to be still playing when the stop after it comes, were the stop applied first.
  const std::string tone = (dir / "tone.wav").string();
  write_wav(tone, sine(60.0, 8000, 1), 8000, 1);
  share.stop();
  RunningHost host(app.data_home(), dir / "host", -1, {{"MARVOLT_TEST_AUDIO_OUTPUT", "capture"}});
  ResumedAtTheEnd resumed{share};
  constexpr auto kBound = std::chrono::seconds(30);

  host.send(request(1, "audio_play", {{"path", hung}, {"config", kPlaybackConfig}, {"targetLufs", -14}}));
  host.send(request(2, "audio_play", {{"path", tone}, {"config", kPlaybackConfig}, {"targetLufs", -14}}));
  // The synchronous commands answer at once: none of them touches the folder.
  const auto stopped = host.call(3, "audio_stop", json::object(), kBound);
  ASSERT_TRUE(stopped) << "the command thread waits on the folder\n" << host.err();
  EXPECT_TRUE((*stopped)["ok"].is_null()) << stopped->dump();
  // The player says that the file did not answer, while the folder still hangs.
  const auto refused = host.wait_reply(1, kBound);
  ASSERT_TRUE(refused) << host.err();
  EXPECT_EQ((*refused)["error"], (json{{"type", "Io"}, {"message", hung + " did not answer within 2 s"}}));
  EXPECT_TRUE(share.is_stopped());
  const auto played = host.wait_reply(2, kBound);
  ASSERT_TRUE(played) << host.err();
  EXPECT_TRUE((*played)["ok"].is_null()) << played->dump();
  // The stop, queued after the second play, came after it: nothing plays.
  std::string log;
  ASSERT_TRUE(eventually(
      [&] {
        log = host.err();
        return log_line_with(log, "Audio stopped", "") != std::string::npos;
      },
      kBound))
      << log;
  const size_t play_at = log_line_with(log, "Audio play requested", tone);
  ASSERT_NE(play_at, std::string::npos) << log;
  EXPECT_LT(play_at, log_line_with(log, "Audio stopped", "")) << log;
  EXPECT_EQ(log_line_with(log, "Audio play requested", hung), std::string::npos) << log;
  const auto state = host.call(4, "audio_get_state", json::object(), kBound);
  ASSERT_TRUE(state) << host.err();
  EXPECT_EQ((*state)["ok"]["is_playing"], false);

  share.resume();
  host.close_input();
  EXPECT_EQ(host.wait_exit(kBound), 0) << host.err();
}

TEST_F(MusicFolderMountHeadless, ChecksOfAFolderThatStoppedAnsweringHoldNoConnectionAndShareTheirWait) {
  {
    auto pool = app.open_database();
    auto c = pool->get().value();
    std::string sql = "INSERT INTO cancion (id, titulo, created_at, updated_at) VALUES ('c1', 'a', 'now', 'now');";
    for (const char* name : {"a.wav", "b.wav", "c.wav"})
      sql += "INSERT INTO archivo_audio_local (id, cancion_id, ruta_local, es_principal, created_at) VALUES ('" +
             std::string(name) + "', 'c1', '" + (share.path() / name).string() + "', 0, '2024-01-01');";
    ASSERT_TRUE(c->exec(sql));
  }

  share.stop();
  RunningHost host(app.data_home(), dir / "host");
  ResumedAtTheEnd resumed{share};
  constexpr auto kBound = std::chrono::seconds(60);
  // More checks than the pool has connections, each asking the folder about every file, and many
  // status calls behind them.
  int id = 1;
  for (int i = 0; i < 8; ++i) host.send(request(id++, "check_music_folder"));
  for (int i = 0; i < 100; ++i) host.send(request(id++, "get_music_folder_status"));
  const auto setting = host.call(id, "get_config", {{"clave", "carpeta_musica_raiz"}}, kBound);
  ASSERT_TRUE(setting) << "a database command waits for the folder\n" << host.err();
  EXPECT_EQ((*setting)["ok"], folder);
  // Every one of them answers while the folder still hangs: it does not answer.
  const json not_answering = {{"path", folder}, {"is_accessible", false}, {"audio_file_count", 3}, {"not_answering", true}};
  for (int i = 1; i < id; ++i) {
    const auto status = host.wait_reply(i, kBound);
    ASSERT_TRUE(status) << "request " << i << " is still waiting\n" << host.err();
    EXPECT_EQ((*status)["ok"], not_answering) << i;
  }
  EXPECT_TRUE(share.is_stopped());

  // The files not looked at kept their availability; asked once the folder answers (and the
  // queries still out have come back), none is there.
  share.resume();
  json swept;
  EXPECT_TRUE(eventually(
      [&] {
        const auto r = host.call(++id, "sweep_music_availability", json::object(), kBound);
        if (r) swept = *r;
        return swept.contains("ok");
      },
      kBound, std::chrono::milliseconds(50)))
      << swept.dump();
  EXPECT_EQ(swept["ok"], (json{{"total_checked", 3}, {"marked_missing", 3}, {"marked_recovered", 0}}));
  host.close_input();
  EXPECT_EQ(host.wait_exit(kBound), 0) << host.err();
}

TEST_F(MusicFolderMountHeadless, TheEndOfInputEndsTheHostWhileACopyWaitsOnAFolderThatStoppedAnswering) {
  // Its name stops the share's daemon as the copy asks whether the name is free in the folder.
  const std::string source = (dir / "held.wav").string();
  write_wav(source, sine(0.5, 8000, 1), 8000, 1);

  RunningHost first(app.data_home(), dir / "first");
  std::optional<RunningHost> second;
  ResumedAtTheEnd resumed{share};
  constexpr auto kBound = std::chrono::seconds(90);
  first.send(request(1, "import_single_audio_file", {{"filePath", source}, {"musicFolder", folder}}));
  ASSERT_TRUE(eventually([&] { return share.is_stopped(); }, kBound)) << first.err();
  first.close_input();

  // The host gives up on the copy after its grace and lets go of the data folder, although the
  // copy's thread stays held in the kernel until the daemon answers: the next start opens it.
  const fs::path lock_file = app.data_dir() / "marvolt.lock";
  ASSERT_TRUE(eventually([&] { return lock_is_free(lock_file); }, kBound)) << first.err();
  second.emplace(app.data_home(), dir / "second");
  const auto setting = second->call(1, "get_config", {{"clave", "carpeta_musica_raiz"}}, kBound);
  ASSERT_TRUE(setting) << "the next start cannot open the data folder\n" << second->err() << "\n" << first.err();
  EXPECT_EQ((*setting)["ok"], folder);
  EXPECT_NE(first.err().find("requests still unanswered after the end of input"), std::string::npos) << first.err();
  EXPECT_FALSE(first.wait_reply(1, std::chrono::milliseconds(0)));

  share.resume();
  EXPECT_EQ(first.wait_exit(kBound), 1) << first.err();
  second->close_input();
  EXPECT_EQ(second->wait_exit(kBound), 0) << second->err();
}

}  // namespace
}  // namespace marvolt::testing
