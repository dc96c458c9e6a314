#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/fs_util.hpp"
#include "support/eventually.hpp"
#include "support/file_modes.hpp"
#include "support/headless.hpp"

namespace marvolt::testing {
namespace {

TEST(HeadlessHostTest, AnswersByNameAndRejectsUnknownNames) {
  HeadlessApp app;
  auto run = app.run({
      request(1, "get_current_environment"),
      request("two", "nope"),
      request(3, "Get_current_environment"),
      request(4, " get_current_environment"),
      json{{"id", 5}, {"cmd", "get_current_environment"}},  // args may be left out
  });
  ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
  EXPECT_EQ(run.reply(1).dump(), R"({"id":1,"ok":"production"})");
  EXPECT_EQ(run.reply("two").dump(), R"({"id":"two","error":"Command nope not found"})");
  EXPECT_EQ(run.reply(3)["error"], "Command Get_current_environment not found");
  EXPECT_EQ(run.reply(4)["error"], "Command  get_current_environment not found");
  EXPECT_EQ(run.reply(5)["ok"], "production");
}

TEST(HeadlessHostTest, MalformedRequestsAreAnsweredNotFatal) {
  HeadlessApp app;
  auto run_lines = run_process({MARVOLT_BINARY, "--headless"}, "not json\n{\"id\":7}\n{\"id\":8,\"cmd\":\"get_current_environment\",\"args\":[1]}\n",
                               {{"XDG_DATA_HOME", app.data_home().string()}});
  EXPECT_EQ(run_lines.exit_status, 0);
  EXPECT_NE(run_lines.out.find(R"({"id":null,"error":"invalid request:)"), std::string::npos) << run_lines.out;
  EXPECT_NE(run_lines.out.find(R"({"id":7,"error":"invalid request:)"), std::string::npos);
  EXPECT_NE(run_lines.out.find(R"({"id":8,"error":"invalid request: \"args\" must be an object"})"), std::string::npos);
}

std::string deep(size_t levels, std::string_view open, std::string_view inner, std::string_view close) {
  std::string text;
  text.reserve(levels * (open.size() + close.size()) + inner.size());
  for (size_t i = 0; i < levels; ++i) text += open;
  text += inner;
  for (size_t i = 0; i < levels; ++i) text += close;
  return text;
}

// Request lines nested tens of thousands of levels deep, in the arguments, in the id, closed or
// not, are answered with the parse error, and the host goes on serving.
TEST(HeadlessHostTest, DeeplyNestedRequestsAreAnsweredNotFatal) {
  HeadlessApp app;
  std::string input;
  for (const size_t levels : {size_t{40'000}, size_t{1'000'000}}) {
    input += R"({"id":1,"cmd":"get_current_environment","args":{"x":)" + deep(levels, "[", "", "]") + "}}\n";
    input += R"({"id":)" + deep(levels, R"({"a":)", "1", "}") + R"(,"cmd":"get_current_environment"})" + "\n";
    input += R"({"id":2,"cmd":"get_current_environment","args":)" + std::string(levels, '[') + "\n";
  }
  input += R"({"id":3,"cmd":"get_current_environment"})" "\n";
  const auto run = run_process({MARVOLT_BINARY, "--headless"}, input, {{"XDG_DATA_HOME", app.data_home().string()}});
  ASSERT_EQ(run.exit_status, 0) << run.err.substr(0, 2000);
  std::istringstream lines(run.out);
  std::vector<std::string> replies;
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(R"({"id")")) replies.push_back(line);
  ASSERT_EQ(replies.size(), 7u) << run.out.substr(0, 2000);
  for (size_t i = 0; i < 6; ++i)
    EXPECT_EQ(replies[i], R"({"id":null,"error":"invalid request: JSON nested deeper than 128 levels"})") << i;
  EXPECT_EQ(replies[6], R"({"id":3,"ok":"production"})");
}

// A field given twice inside a record argument is refused by the argument reader; the request's
// own members and the argument keys keep their last value, as any JSON reader does.
TEST(HeadlessHostTest, ARepeatedKeyInARecordArgumentIsRefused) {
  HeadlessApp app;
  const std::string input =
      R"({"id":1,"cmd":"audio_update_config","args":{"config":{"trim_start_secs":0,"fade_in_secs":0,)"
      R"("fade_out_secs":0,"loop_active":false,"loop_fades_between":false,"loop_demora_between_secs":0,)"
      R"("fade_in_secs":2}}})" "\n"
      R"({"id":2,"cmd":"set_current_environment","args":{"environment":"test","environment":"staging"}})" "\n"
      R"({"id":3,"cmd":"nope","cmd":"get_current_environment"})" "\n";
  const auto run = run_process({MARVOLT_BINARY, "--headless"}, input,
                               {{"XDG_DATA_HOME", app.data_home().string()}, {"MARVOLT_TEST_AUDIO_OUTPUT", "capture"}});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_NE(run.out.find(R"({"id":1,"error":"invalid args `config.fade_in_secs` for command `audio_update_config`: )"
                         R"(duplicate field `fade_in_secs`"})"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(R"({"id":2,"ok":null})"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(R"({"id":3,"ok":"staging"})"), std::string::npos) << run.out;
}

TEST(HeadlessHostTest, EnvironmentSettingRoundTrip) {
  HeadlessApp app;
  const auto config = app.data_dir() / "config.json";

  auto refused = app.run({request(1, "set_current_environment", {{"environment", "test"}}),
                          request(2, "set_current_environment")});
  EXPECT_EQ(refused.reply(1)["error"],
            "invalid args `environment` for command `set_current_environment`: unknown variant `test`, expected "
            "`staging` or `production`");
  EXPECT_EQ(refused.reply(2)["error"],
            "invalid args `environment` for command `set_current_environment`: command set_current_environment "
            "missing required key environment");
  EXPECT_FALSE(std::filesystem::exists(config));

  auto set = app.run({request(1, "set_current_environment", {{"environment", "staging"}}),
                      request(2, "get_current_environment")});
  EXPECT_EQ(set.reply(1).dump(), R"({"id":1,"ok":null})");
  EXPECT_EQ(set.reply(2)["ok"], "staging");
  EXPECT_EQ(read_file(config).value(), "{\n  \"environment\": \"staging\"\n}");
  EXPECT_EQ(mode_of(config), 0600u);  // the user's alone, like the rest of the data directory

  auto again = app.run({request(1, "set_current_environment", {{"environment", "test"}})});
  EXPECT_TRUE(again.reply(1).contains("error"));
  EXPECT_EQ(read_file(config).value(), "{\n  \"environment\": \"staging\"\n}");
  EXPECT_EQ(mode_of(config), 0600u);  // the user's alone, like the rest of the data directory
}

// The libraries the program opens on first use stay closed through start-up and a first reply
// (the dynamic loader names every file it opens when LD_DEBUG=files asks it to). libcurl is not
// among those checked: the catalogue pull that every start runs in the background opens it.
TEST(HeadlessHostTest, StartUpOpensNoLibraryThatWaitsForFirstUse) {
  HeadlessApp app;
  auto run = app.run({request(1, "get_current_environment")},
                     {{"LD_DEBUG", "files"}, {"DBUS_SESSION_BUS_ADDRESS", kUnset}});
  ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
  EXPECT_EQ(run.reply(1)["ok"], "production");
  ASSERT_NE(run.process.err.find("file=libsqlcipher.so"), std::string::npos) << "the loader named no file";
  for (const char* soname : {"libavcodec.so", "libchromaprint.so", "libebur128.so", "libvips.so", "libcairo.so",
                             "libpango-1.0.so", "libfontconfig.so", "libgio-2.0.so", "libsecret-1.so", "libzip.so"})
    EXPECT_EQ(run.process.err.find(std::string("file=") + soname), std::string::npos) << soname << " was opened";
}

TEST(HeadlessHostTest, ConsoleLogGoesToStandardErrorAndTheDailyFile) {
  HeadlessApp app;
  auto run = app.run({request(1, "get_current_environment")}, {{"NO_COLOR", kUnset}});
  EXPECT_NE(run.process.err.find("INFO"), std::string::npos);
  EXPECT_NE(run.process.err.find("marvolt_lib: Marvolt starting up (v0.1.82-beta.1)"), std::string::npos) << run.process.err;
  EXPECT_EQ(run.process.err.find("\x1b["), std::string::npos) << "colours in a log that is no terminal";

  std::vector<std::filesystem::path> logs;
  for (const auto& e : std::filesystem::directory_iterator(app.data_dir() / "logs")) logs.push_back(e.path());
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_TRUE(logs[0].filename().string().starts_with("marvolt.log."));
  std::ifstream in(logs[0]);
  std::string first;
  std::getline(in, first);
  const auto line = json::parse(first);
  EXPECT_EQ(line["level"], "INFO");
  EXPECT_EQ(line["target"], "marvolt_lib");
  EXPECT_EQ(line["fields"]["message"], "Marvolt starting up (v0.1.82-beta.1)");
}

TEST(HeadlessHostTest, LogFilterAndColourSettings) {
  HeadlessApp app;
  EXPECT_EQ(app.run({request(1, "get_current_environment")}, {{"MARVOLT_LOG", ""}}).process.err, "");
  // Standard error is a pipe here: colours only when asked for, and never against NO_COLOR.
  const struct {
    std::string no_color, force;
    bool coloured;
  } colour_cases[] = {{kUnset, kUnset, false}, {"", "1", true}, {kUnset, "0", false}, {"1", "1", false}, {"1", kUnset, false}};
  for (const auto& c : colour_cases) {
    const bool coloured =
        app.run({}, {{"NO_COLOR", c.no_color}, {"CLICOLOR_FORCE", c.force}}).process.err.find("\x1b[") != std::string::npos;
    EXPECT_EQ(coloured, c.coloured) << "NO_COLOR=" << c.no_color << " CLICOLOR_FORCE=" << c.force;
  }
  // An unusable filter falls back to the default: the start-up line is still there.
  EXPECT_NE(app.run({}, {{"MARVOLT_LOG", "info,marvolt_lib=loud"}}).process.err.find("Marvolt starting up"),
            std::string::npos);
  EXPECT_EQ(app.run({}, {{"MARVOLT_LOG", "marvolt_lib=warn"}}).process.err.find("Marvolt starting up"),
            std::string::npos);
}

// Starts the program on the requests of a file, its standard output the pipe end given (which
// the caller closes afterwards), SIGPIPE at its default, as a shell leaves it; -1 when it
// cannot be started.
pid_t start_on_pipe(const std::string& input, int out_write_end, const std::filesystem::path& data_home) {
  TempDir dir;
  const auto requests = dir / "requests";
  std::ofstream(requests) << input;
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, requests.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&files, out_write_end, 1);
  posix_spawn_file_actions_addclose(&files, out_write_end);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &pipe_signal);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  const std::string home = "XDG_DATA_HOME=" + data_home.string();
  std::vector<std::string> env_text = {home, "NO_COLOR=1", "MARVOLT_LOG=off"};
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view v(*e);
    if (!v.starts_with("XDG_DATA_HOME=") && !v.starts_with("DBUS_SESSION_BUS_ADDRESS=") && !v.starts_with("MARVOLT_LOG="))
      env_text.emplace_back(v);
  }
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = MARVOLT_BINARY, flag = "--headless";
  char* argv[] = {program.data(), flag.data(), nullptr};
  pid_t pid = -1;
  // posix_spawn returns once the child runs the program, its input open: the folder may go.
  const int spawned = posix_spawn(&pid, program.c_str(), &files, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  return spawned == 0 ? pid : -1;
}

// The number with two digits at least, so that ids of one list are all as long.
std::string two_digit_number(int i) { return (i < 10 ? "0" : "") + std::to_string(i); }

// The exit status of a child: 128 + the signal that ended it, or -1 when it cannot be known.
int exit_status_of(pid_t pid) {
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// The exit status of the program whose standard output is a pipe nobody reads any more.
int status_with_no_reader(const std::string& input, const std::filesystem::path& data_home) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return -1;
  ::close(out[0]);
  const pid_t pid = start_on_pipe(input, out[1], data_home);
  ::close(out[1]);
  return exit_status_of(pid);
}

// Standard output on a full disk: the first reply that cannot be written is told once on
// standard error, no later request is started (the second would store "staging"), and the host
// ends with a failure. A reader that goes away still ends it by the broken pipe.
TEST(HeadlessHostTest, RepliesThatCannotBeWrittenEndTheHostWithAFailure) {
  HeadlessApp app;
  const std::map<std::string, std::string> env = {
      {"XDG_DATA_HOME", app.data_home().string()}, {"NO_COLOR", "1"}, {"DBUS_SESSION_BUS_ADDRESS", kUnset}};
  const std::string input = request(1, "get_current_environment").dump() + "\n" +
                            request(2, "set_current_environment", {{"environment", "staging"}}).dump() + "\n";

  const auto full = run_process({"/bin/sh", "-c", "exec \"$0\" --headless >/dev/full", MARVOLT_BINARY}, input, env);
  EXPECT_EQ(full.exit_status, 1) << full.err;
  std::istringstream err(full.err);
  std::vector<std::string> errors;
  for (std::string line; std::getline(err, line);)
    if (line.find("ERROR") != std::string::npos) errors.push_back(line);
  ASSERT_EQ(errors.size(), 1u) << full.err;
  EXPECT_NE(errors[0].find("could not be written to standard output"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("No space left on device"), std::string::npos) << errors[0];
  EXPECT_EQ(app.call("get_current_environment")["ok"], "production");

  EXPECT_EQ(status_with_no_reader(input, app.data_home()), 128 + SIGPIPE);
  EXPECT_EQ(app.call("get_current_environment")["ok"], "production");
}

// A parent that hands over a non-blocking pipe and stops reading until the pipe is full: the
// host waits for room instead of taking the full pipe for a failed output, and every answer
// arrives once the reader goes on. Each answer is two pages long, so the pipe holds whole pages
// only and is full when it holds as many bytes as it can.
TEST(HeadlessHostTest, ANonBlockingOutputThatFillsUpWaitsForItsReader) {
  HeadlessApp app;
  constexpr int kRequests = 60;
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  auto id_of = [](int i, const std::string& padding) { return json::array({two_digit_number(i), padding}); };
  const size_t bare = (json{{"id", id_of(0, "")}, {"ok", "production"}}.dump() + "\n").size();
  const std::string padding(2 * page - bare, 'x');
  std::string input;
  for (int i = 0; i < kRequests; ++i) input += request(id_of(i, padding), "get_current_environment").dump() + "\n";

  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(::fcntl(out[1], F_SETFL, ::fcntl(out[1], F_GETFL) | O_NONBLOCK), 0);
  const int capacity = ::fcntl(out[0], F_GETPIPE_SZ);
  ASSERT_LT(static_cast<size_t>(capacity), kRequests * 2 * page) << "the answers would not fill the pipe";
  const pid_t pid = start_on_pipe(input, out[1], app.data_home());
  ::close(out[1]);
  ASSERT_GT(pid, 0);

  EXPECT_TRUE(eventually([&] {
    int held = 0;
    return ::ioctl(out[0], FIONREAD, &held) == 0 && held >= capacity;
  }, std::chrono::seconds(60))) << "the pipe never filled";

  std::string text;
  char block[1 << 16];
  for (;;) {
    pollfd readable{out[0], POLLIN, 0};
    ASSERT_EQ(::poll(&readable, 1, 30'000), 1) << "the answers stopped coming";
    const ssize_t n = ::read(out[0], block, sizeof block);
    if (n <= 0) break;
    text.append(block, static_cast<size_t>(n));
  }
  ::close(out[0]);
  EXPECT_EQ(exit_status_of(pid), 0);

  std::istringstream lines(text);
  std::vector<std::string> answered;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.size() + 1, 2 * page) << "an answer of another length: " << line.substr(0, 80);
    const json reply = json::parse(line);
    if (reply.contains("id") && reply.value("ok", json()) == "production") answered.push_back(reply["id"][0]);
  }
  ASSERT_EQ(answered.size(), static_cast<size_t>(kRequests));
  for (int i = 0; i < kRequests; ++i) EXPECT_EQ(answered[static_cast<size_t>(i)], two_digit_number(i));
}

TEST(HeadlessHostTest, AnUnusableDataDirectoryStopsStartUp) {
  TempDir home;
  std::ofstream(home / "app.marvolt.desktop") << "a file where the directory should be";
  auto r = run_process({MARVOLT_BINARY, "--headless"}, "", {{"XDG_DATA_HOME", home.path().string()}});
  EXPECT_EQ(r.exit_status, 101);
  EXPECT_NE(r.err.find("Failed to setup app: "), std::string::npos) << r.err;
}

}  // namespace
}  // namespace marvolt::testing
