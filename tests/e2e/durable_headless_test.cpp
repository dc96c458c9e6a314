// What the real program leaves after it is killed in the middle of a write, and what its next
// start and a folder scan make of it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "build_config.hpp"
#include "core/durable.hpp"
#include "security/keychain.hpp"
#include "support/audio_files.hpp"
#include "support/child_process.hpp"
#include "support/durable_journal.hpp"
#include "support/fake_external_audio.hpp"
#include "support/eventually.hpp"
#include "support/headless.hpp"
#include "support/temp_dir.hpp"

namespace marvolt::testing {
namespace {

namespace fs = std::filesystem;

// The temporaries of unfinished copies in the folder.
std::vector<std::string> copy_leftovers(const fs::path& folder) {
  // The program's own test for such names decides, so the tests here need not repeat the pattern.
  std::vector<std::string> out;
  for (const auto& name : folder_names(folder))
    if (durable::is_copy_leftover(name)) out.push_back(name);
  return out;
}

// The source is a pipe, which lets the test hold the copy at a known point: half the bytes are
// given, the temporary is seen to hold them, and only then is the program killed. A second start
// with the whole file shows the recovery.
TEST(DurableHeadless, AKillInTheMiddleOfACopyLeavesNoCutFileAndTheNextStartClearsItsTemporary) {
  HeadlessApp app;
  TempDir dir;
  const fs::path music = dir / "Music";
  fs::create_directories(music);
  fs::create_directories(dir / "in");
  fs::create_directories(dir / "pipe");
  const fs::path whole = dir / "in" / "b.wav";
  write_tagged_wav(whole, 10, 1);
  const std::string bytes = file_bytes(whole);
  // Saved by a run of its own, so the later start finds in its settings which music folder to look
  // through for leftovers.
  ASSERT_TRUE(app.call("set_config", {{"clave", "carpeta_musica_raiz"}, {"valor", music.string()}}).contains("ok"));

  // The picked file is a pipe that gives the copy half of the song and then nothing more.
  const fs::path pipe = dir / "pipe" / "b.wav";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Started directly and not through app.run, because the process has to be killed while its
  // command is still going. It shares the app's data folder, so the next start finds what this one
  // left.
  ChildProcess program({MARVOLT_BINARY, "--headless"},
                       {{"XDG_DATA_HOME", app.data_home().string()}, {"NO_COLOR", "1"},
                        {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}},
                       true);
  // The host reads one request per line, so the newline is part of the request.
  ASSERT_TRUE(program.write_input(request(1, "import_single_audio_file",
                                          {{"filePath", pipe.string()}, {"musicFolder", music.string()}, {"elencoId", nullptr}})
                                      .dump() +
                                  "\n"));
  int writer = -1;
  // Opening a pipe for writing without blocking fails until somebody has it open for reading, so
  // success means that the program has begun to read the file. A blocking open would hang the test
  // if that never happened. The flag is cleared afterwards, so that a full pipe makes write wait
  // instead of fail.
  ASSERT_TRUE(eventually([&] { return (writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; },
                         std::chrono::seconds(60)))
      << program.err();
  ::fcntl(writer, F_SETFL, 0);
  const size_t half = bytes.size() / 2;
  // write may take fewer bytes than offered, so it goes on from where it stopped until half has
  // gone in.
  for (size_t done = 0; done < half;) {
    const ssize_t n = ::write(writer, bytes.data() + done, half - done);
    ASSERT_GT(n, 0);
    done += static_cast<size_t>(n);
  }
  // Waits until the temporary holds exactly the half that was sent. The writing end stays open
  // past the kill, since closing it would look like the end of the file and let the copy finish
  // short.
  ASSERT_TRUE(eventually([&] {
    const auto left = copy_leftovers(music);
    // The file may go between the listing and this call; with an error code that is just another
    // failed try, not an exception.
    std::error_code ec;
    return left.size() == 1 && fs::file_size(music / left[0], ec) == half;
  })) << "the copy is at work under its temporary";
  ::kill(program.pid(), SIGKILL);
  ASSERT_TRUE(program.wait_exit(std::chrono::seconds(30)));
  ::close(writer);

  EXPECT_FALSE(fs::exists(music / "b.wav")) << "no cut file under the song's name";
  // SIGKILL can't be caught, so the dying program has no chance to clean up, and its temporary
  // must still be there for the next start to remove.
  ASSERT_EQ(copy_leftovers(music).size(), 1u);

  // The next start removes the temporary; the whole file then gets the song's own name.
  const auto run = app.run({request(1, "import_single_audio_file",
                                    {{"filePath", whole.string()}, {"musicFolder", music.string()}, {"elencoId", nullptr}})});
  ASSERT_TRUE(run.reply(1).contains("ok")) << run.reply(1).dump() << run.process.err;
  // The exact list shows two things at once: the temporary is gone, and the song did not have to
  // take another name.
  EXPECT_EQ(folder_names(music), std::vector<std::string>{"b.wav"});
  EXPECT_EQ(file_bytes(music / "b.wav"), bytes);
}

TEST(DurableHeadless, AFolderScanRemovesUnfinishedCopiesAndNeverListsThem) {
  HeadlessApp app;
  TempDir dir;
  const fs::path music = dir / "Music";
  fs::create_directories(music / "Marvolt");
  fs::create_directories(music / "Album");
  write_tagged_wav(music / "Album" / "a.wav", 2, 1);
  ASSERT_TRUE(app.call("set_config", {{"clave", "carpeta_musica_raiz"}, {"valor", music.string()}}).contains("ok"));
  // The start looks at the folder and its own subfolder only; a scan walks the whole tree.
  for (const fs::path& folder : {music, music / "Album", music / "Marvolt"})
    std::ofstream(folder / ".mv-copy-00000000000000aa") << "RIFF half";
  // The temporary in Album is the telling one: the start doesn't look there, so its removal below
  // is the work of the scan.
  const json scan = app.call("scan_music_folder");
  ASSERT_TRUE(scan.contains("ok")) << scan.dump();
  ASSERT_EQ(scan["ok"]["audio_files"].size(), 1u);
  EXPECT_EQ(scan["ok"]["audio_files"][0]["path"], (music / "Album" / "a.wav").string());
  // The temporaries are not even counted: four files lay in the tree, and one was examined.
  EXPECT_EQ(scan["ok"]["total_examined"], 1);
  for (const fs::path& folder : {music, music / "Album", music / "Marvolt"})
    EXPECT_TRUE(copy_leftovers(folder).empty()) << folder;
}

TEST(DurableHeadless, TheStartRemovesTheTemporariesOfInterruptedWritesAndNothingElse) {
  HeadlessApp app;
  app.sign_in("u1");  // the keyring folder holds the database key and the session
  const fs::path data = app.data_dir();
  const fs::path keyring = app.keyring().dir();
  // Asked from the keyring, so the names below follow whatever file name it gives the item.
  const std::string key_item = app.keyring().item_path(build::APP_IDENTIFIER, security::SQLCIPHER_KEY).filename().string();
  // Two endings are in use: .tmp- with 12 hexadecimal digits and .new- with 16, both in small
  // letters, after the name of a file the program writes.
  const std::vector<fs::path> leftovers = {
      data / "config.json.tmp-0123456789ab", data / "keychain-store.tmp-abcdef012345",
      data / "unsynced_u1_1700000000.json.new-0123456789abcdef",
      keyring / (key_item + ".new-0123456789abcdef"), keyring / (key_item + ".tmp-0123456789ab")};
  // Near misses, each off in one way or more: an ending that isn't hexadecimal, capitals in it,
  // too few digits, a strange or empty name before it, or JSON in capitals. A looser pattern would
  // delete one of these.
  const std::vector<fs::path> others = {
      data / "config.json.tmp-notours", data / "notes.tmp-0123456789ab", data / "keychain-store.tmp-0123456789ABCD",
      data / "unsynced_u1_1700000000.json.new-0123", data / "unsynced_u1_1700000000.JSON.new-0123456789abcdef",
      data / "notes.json.new-0123456789abcdef",
      keyring / (key_item + ".new-0123"), keyring / ".new-0123456789abcdef", keyring / "other file.new-0123456789abcdef"};
  for (const auto& p : leftovers) std::ofstream(p) << "secret";
  for (const auto& p : others) std::ofstream(p) << "keep";

  // A plain question to the program; what matters is the start it causes.
  const json reply = app.call("get_current_environment");
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  for (const auto& p : leftovers) EXPECT_FALSE(fs::exists(p)) << p;
  // Comparing the contents also catches a file that was removed and made again, or emptied.
  for (const auto& p : others) EXPECT_EQ(file_bytes(p), "keep") << p;
  // The program still opens its database with the key it kept.
  EXPECT_TRUE(app.call("ensure_root_elenco", {{"usuarioId", "u1"}}).contains("ok"));
}

}  // namespace
}  // namespace marvolt::testing
