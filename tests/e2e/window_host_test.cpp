// Drives the real program's window under a private X server: the page's calls through the
// bridge, events, links, the screenshot, the set-up failure and the process plugin's exit.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <httplib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "build_config.hpp"
#include "core/fs_util.hpp"
#include "support/child_process.hpp"
#include "support/fake_mpris.hpp"
#include "support/other_user.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"

namespace marvolt {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::eventually;
using Clock = std::chrono::steady_clock;

// Reports through the test handler; the host prints {"report": x} as "e2e: x".
constexpr const char* kPrelude = R"js(
const report = (r) => window.webkit.messageHandlers.marvoltTest.postMessage(JSON.stringify({ report: r }));
const settle = async (p) => { try { return { ok: await p }; } catch (e) { return { error: e }; } };
const M = window.__MARVOLT__;
)js";

constexpr const char* kMainScenario = R"js(
(async () => {
  const results = {};
  results.command = await settle(M.invoke('get_current_environment'));
  results.unknown = await settle(M.invoke('no_such_command', {}));
  results.invalid = await settle(M.invoke('set_current_environment', { environment: 5 }));
  results.plugin_unknown = await settle(M.invoke('plugin:fs|no_such_op', {}));
  results.platform = await settle(M.os.platform());
  results.fs_outside = await settle(M.fs.readTextFile('/etc/hostname'));
  // The content-security policy refuses inline scripts and eval.
  const inline = document.createElement('script');
  inline.textContent = 'window.inlineRan = true;';
  document.head.appendChild(inline);
  results.inline_ran = window.inlineRan === true;
  try { eval('1'); results.eval_ran = true; } catch (e) { results.eval_ran = false; }
  // An event nobody listens for is dropped, not kept for a later listener. Every wait here
  // lasts until its condition holds: the test bounds the whole run.
  const emit = (names) => window.webkit.messageHandlers.marvoltTest.postMessage(
    JSON.stringify({ emit: names, payload: { n: 7 } }));
  let ping = new Promise((resolve) => M.listen('e2e-ping', (e) => resolve(e.payload)));
  emit(['e2e-early', 'e2e-ping']);
  results.event = await ping;
  const late = [];
  await M.listen('e2e-early', (e) => late.push(e.payload));
  ping = new Promise((resolve) => M.listen('e2e-ping', (e) => resolve(e.payload)));
  emit(['e2e-ping']);
  await ping;
  results.early_kept = late.length;
  // The page's own call fills in the environment, or the error it got.
  while (document.getElementById('environment').textContent === '…')
    await new Promise((r) => setTimeout(r, 50));
  results.text = document.body.innerText;
  const link = document.createElement('a');
  link.href = 'https://example.com/marvolt-blank';
  link.target = '_blank';
  link.textContent = '↗';
  link.style = 'position:fixed;left:0;top:0;width:60px;height:60px;background:#f2b84b;display:block';
  document.body.appendChild(link);
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  report({ step: 'results', results });
})();
)js";

// confirm() blocks the page until the native dialog is answered.
constexpr const char* kDialogScenario = R"js(
(async () => {
  report({ step: 'asking' });
  const first = confirm('¿Borrar la sesión?');
  report({ step: 'asking' });
  const second = confirm('¿Seguro?');
  report({ step: 'asking' });
  const third = await M.dialog.confirm('¿Guardar?', { title: 'Marvolt' });
  report({ step: 'answers', answers: [first, second, third] });
})();
)js";

constexpr const char* kDeepLinkScenario = R"js(
(async () => {
  const current = await M.deepLink.getCurrent();
  const next = new Promise((resolve) => M.deepLink.onOpenUrl(resolve));
  report({ step: 'listening', current });
  report({ step: 'opened', urls: await next });
})();
)js";

// A link without a target navigates inside the view, here to another site.
constexpr const char* kForeignScenario = R"js(
(async () => {
  const link = document.createElement('a');
  link.href = 'http://127.0.0.1:@PORT@/foreign';
  document.body.appendChild(link);
  link.click();
})();
)js";

// The other site finds the bridge's message handler and tries it without the token.
constexpr const char* kForeignPage = R"html(<!doctype html><body><script>
const report = (r) => window.webkit.messageHandlers.marvoltTest.postMessage(JSON.stringify({ report: r }));
window.webkit.messageHandlers.marvolt.postMessage(JSON.stringify({ cmd: 'get_current_environment', args: {} }))
  .then((text) => report({ step: 'foreign', bridge: typeof window.__MARVOLT__, reply: JSON.parse(text) }),
        (e) => report({ step: 'foreign', bridge: typeof window.__MARVOLT__, error: String(e) }));
</script></body>)html";

// The first run leaves a mark in the data directory through the fs plugin and restarts; the
// run after the restart finds it.
constexpr const char* kRestartScenario = R"js(
(async () => {
  const mark = '@DATA@/restart-mark.txt';
  if (await M.fs.exists(mark)) {
    report({ step: 'after restart', mark: await M.fs.readTextFile(mark) });
    return;
  }
  await M.fs.writeTextFile(mark, 'antes');
  report({ step: 'restarting' });
  await M.process.relaunch();
})();
)js";

constexpr const char* kReadyScenario = R"js(
(async () => {
  report({ step: 'ready', stored: await settle(M.invoke('set_config', { clave: 'probe', valor: 'v' })) });
})();
)js";

// Plays on the Spotify app once the test has put another window in front (its mark file).
constexpr const char* kSpotifyScenario = R"js(
(async () => {
  report({ step: 'ready' });
  while (!(await M.fs.exists('@MARK@'))) await new Promise((r) => setTimeout(r, 50));
  const result = await settle(M.invoke('streaming_spotify_play', { uri: 'spotify:track:9', startSecs: 2 }));
  report({ step: 'played', result });
})();
)js";

constexpr const char* kExitScenario = R"js(
M.process.exit(3);
)js";

class WindowHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!MARVOLT_TEST_HOOKS_ON) GTEST_SKIP() << "built without MARVOLT_TEST_HOOKS";
    if (xvfb_.display().empty()) GTEST_SKIP() << "Xvfb is not available";
    char tmpl[] = "/tmp/mv-window-test-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    fs::create_directories(root_ / "data");
    fs::create_directories(root_ / "run");
    ::chmod((root_ / "run").c_str(), 0700);
    browser_log_ = root_ / "browser.log";
    const fs::path browser = root_ / "browser.sh";
    ASSERT_TRUE(write_file_atomically(browser, "#!/bin/sh\necho \"$1\" >> '" + browser_log_.string() + "'\n"));
    ::chmod(browser.c_str(), 0755);
  }
  void TearDown() override {
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }

  std::map<std::string, std::optional<std::string>> environment(const std::string& scenario) {
    return environment(scenario, root_);
  }
  // The environment of a program whose data, settings and runtime folders lie under `home`, so
  // that programs with different homes run side by side as different users' would.
  std::map<std::string, std::optional<std::string>> environment(const std::string& scenario, const fs::path& home) {
    fs::create_directories(home / "data");
    fs::create_directories(home / "run");
    ::chmod((home / "run").c_str(), 0700);
    const fs::path script = home / "scenario.js";
    EXPECT_TRUE(write_file_atomically(script, std::string(kPrelude) + scenario));
    return {{"DISPLAY", xvfb_.display()},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"XDG_DATA_HOME", (home / "data").string()},
            {"XDG_CONFIG_HOME", (home / "config").string()},
            {"XDG_CACHE_HOME", (home / "cache").string()},
            {"XDG_RUNTIME_DIR", (home / "run").string()},
            {"BROWSER", (root_ / "browser.sh").string()},
            {"NO_COLOR", "1"},
            {"MARVOLT_E2E_SCRIPT", script.string()}};
  }

  static std::optional<json> report(ChildProcess& child, std::chrono::milliseconds timeout) {
    auto line = child.wait_line([](const std::string& l) { return l.starts_with("e2e: "); }, timeout);
    if (!line) return std::nullopt;
    return json::parse(line->substr(5));
  }

  bool run_tool(const std::vector<std::string>& argv) {
    ChildProcess tool(argv, {{"DISPLAY", xvfb_.display()}});
    auto status = tool.wait_exit(30s);
    return status && *status == 0;
  }

  struct ShownWindow {
    std::string id;
    int width = 0;
    int height = 0;
    int area() const { return width * height; }
  };

  // The program's windows that the X server shows now.
  std::vector<ShownWindow> shown_windows(pid_t pid) {
    std::vector<ShownWindow> shown;
    ChildProcess search({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)},
                        {{"DISPLAY", xvfb_.display()}});
    if (search.wait_exit(30s) != 0) return shown;  // none
    std::istringstream ids(search.out());
    for (std::string id; ids >> id;) {
      ChildProcess geometry({"/usr/bin/xdotool", "getwindowgeometry", "--shell", id}, {{"DISPLAY", xvfb_.display()}});
      if (geometry.wait_exit(30s) != 0) continue;  // closed meanwhile
      ShownWindow w{id};
      const std::string& out = geometry.out();
      const auto width = out.find("WIDTH="), height = out.find("HEIGHT=");
      if (width == std::string::npos || height == std::string::npos ||
          std::sscanf(out.c_str() + width, "WIDTH=%d", &w.width) != 1 ||
          std::sscanf(out.c_str() + height, "HEIGHT=%d", &w.height) != 1)
        continue;
      shown.push_back(std::move(w));
    }
    return shown;
  }

  // Waits until the program shows a dialog that is not among `answered`: any window of it
  // smaller than the main one.
  std::optional<ShownWindow> wait_for_dialog(pid_t pid, const std::set<std::string>& answered) {
    std::optional<ShownWindow> dialog;
    eventually(
        [&] {
          const auto shown = shown_windows(pid);
          if (shown.empty()) return false;
          const int main_area = std::ranges::max(shown, {}, &ShownWindow::area).area();
          for (const auto& w : shown)
            if (w.area() < main_area && !answered.contains(w.id)) dialog = w;
          return dialog.has_value();
        },
        60s, 100ms);
    return dialog;
  }

  testing::Xvfb xvfb_;
  fs::path root_;
  fs::path browser_log_;
};

TEST_F(WindowHostTest, PageCallsCommandsReceivesEventsAndRenders) {
  ChildProcess app({MARVOLT_BINARY}, environment(kMainScenario));
  auto r = report(app, 60s);
  ASSERT_TRUE(r) << "no report from the page\nstdout:\n" << app.out() << "\nstderr:\n" << app.err();
  const json& results = (*r)["results"];

  EXPECT_EQ(results["command"], json({{"ok", "production"}}));
  EXPECT_EQ(results["unknown"], json({{"error", "Command no_such_command not found"}}));
  EXPECT_EQ(results["plugin_unknown"], json({{"error", "Command plugin:fs|no_such_op not found"}}));
  ASSERT_TRUE(results["invalid"].contains("error")) << results.dump();
  EXPECT_TRUE(results["invalid"]["error"].get<std::string>().starts_with(
      "invalid args `environment` for command `set_current_environment`: "))
      << results["invalid"];
  EXPECT_EQ(results["platform"], json({{"ok", "linux"}}));
  ASSERT_TRUE(results["fs_outside"].contains("error"));
  EXPECT_EQ(results["event"], json({{"n", 7}}));
  EXPECT_EQ(results["early_kept"], 0);
  EXPECT_EQ(results["inline_ran"], false);
  EXPECT_EQ(results["eval_ran"], false);
  const std::string text = results["text"].get<std::string>();
  EXPECT_NE(text.find("Marvolt"), std::string::npos) << text;
  EXPECT_NE(text.find("0.1.82-beta.1"), std::string::npos) << text;
  EXPECT_NE(text.find("production"), std::string::npos) << text;

  // The screenshot shows the rendered page: the window's background colour fills most of it.
  // The window draws the page's frames after the page has gone on, so a screenshot taken too
  // early is taken again.
  const fs::path shot = fs::path(MARVOLT_BINARY).parent_path() / "tests" / "window-e2e.png";
  // The page's background (#1f3b4d) dominates the average: blue above red.
  int red = 0, green = 0, blue = 0;
  std::string average;
  for (const auto deadline = Clock::now() + 60s;;) {
    ASSERT_TRUE(run_tool({"/usr/bin/import", "-display", xvfb_.display(), "-window", "root", shot.string()}));
    ChildProcess probe({"/usr/bin/convert", shot.string(), "-crop", "1280x800+0+0", "+repage", "-scale", "1x1!",
                        "-format", "%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]", "info:"},
                       {});
    ASSERT_EQ(probe.wait_exit(30s), 0);
    average = probe.out();
    ASSERT_EQ(std::sscanf(average.c_str(), "%d,%d,%d", &red, &green, &blue), 3) << average;
    if (blue > red + 20 || Clock::now() > deadline) break;
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_GT(blue, red + 20) << average;

  // A real click on the "_blank" link goes to the system browser, not into the view.
  ASSERT_TRUE(run_tool({"/usr/bin/xdotool", "mousemove", "20", "20", "click", "1"}));
  std::string opened;
  eventually(
      [&] {
        opened = read_file(browser_log_).value_or("");
        return opened.ends_with('\n');
      },
      60s, 100ms);
  EXPECT_EQ(opened, "https://example.com/marvolt-blank\n");
}

TEST_F(WindowHostTest, ConfirmShowsANativeDialogThatAnswersTrueOrFalse) {
  ChildProcess app({MARVOLT_BINARY}, environment(kDialogScenario));
  ASSERT_TRUE(report(app, 60s)) << app.out() << app.err();
  // Escape dismisses the first dialog, Return accepts the second, and the dialog plugin's
  // confirmation answers the same way. Each key is pressed once, when its dialog shows: a key
  // sent earlier reaches the busy page, which hands it back later, and then whichever dialog
  // is up takes it. Without a window manager the keyboard follows the pointer.
  std::set<std::string> answered;
  std::optional<json> last;
  for (const char* key : {"Escape", "Return", "Return"}) {
    const auto dialog = wait_for_dialog(app.pid(), answered);
    ASSERT_TRUE(dialog) << "no dialog for " << key << "\n" << app.out() << app.err();
    ASSERT_TRUE(run_tool({"/usr/bin/xdotool", "mousemove", "--window", dialog->id,
                          std::to_string(dialog->width / 2), std::to_string(dialog->height / 2), "key", key}));
    answered.insert(dialog->id);
    last = report(app, 60s);
    ASSERT_TRUE(last) << key << "\n" << app.out() << app.err();
  }
  EXPECT_EQ((*last)["answers"], json::array({false, true, true})) << last->dump();
}

TEST_F(WindowHostTest, ALaterStartHandsItsLinksToTheRunningWindow) {
  const auto env = environment(kDeepLinkScenario);
  ChildProcess app({MARVOLT_BINARY, "marvolt://sesion/1"}, env);
  auto listening = report(app, 60s);
  ASSERT_TRUE(listening) << app.out() << app.err();
  EXPECT_EQ((*listening)["current"], json::array({"marvolt://sesion/1"}));

  ChildProcess second({MARVOLT_BINARY, "marvolt://elenco/2", "https://not-a-link"}, env);
  EXPECT_EQ(second.wait_exit(60s), 0) << second.out() << second.err();
  auto opened = report(app, 60s);
  ASSERT_TRUE(opened) << app.out() << app.err();
  EXPECT_EQ((*opened)["urls"], json::array({"marvolt://elenco/2"}));
  // The first start wrote the desktop entry that sends the scheme's links to the program.
  const auto entry = read_file(root_ / "data" / "applications" / "app.marvolt.desktop.desktop");
  ASSERT_TRUE(entry);
  EXPECT_NE(entry->find("MimeType=x-scheme-handler/marvolt;"), std::string::npos);
}

// There is no XDG_RUNTIME_DIR and another user made the program's folder in the shared
// temporary directory first: a later start still hands its link to the running window.
TEST_F(WindowHostTest, ALaterStartHandsItsLinkOverWhateverAnotherUserPlantedInTheTempFolder) {
  std::string why;
  const auto other = testing::other_user(&why);
  if (!other) GTEST_SKIP() << why;
  testing::SharedTempDir tmp;
  auto env = environment(kDeepLinkScenario);
  env["XDG_RUNTIME_DIR"] = std::nullopt;
  env["TMPDIR"] = tmp.path();
  const fs::path planted = fs::path(tmp.path()) / ("marvolt-" + std::to_string(::geteuid()));
  ChildProcess plant(testing::as_user(*other, {"/bin/mkdir", "-m", "0777", planted.string()}), {});
  ASSERT_EQ(plant.wait_exit(30s), 0) << plant.err();

  ChildProcess app({MARVOLT_BINARY, "marvolt://sesion/1"}, env);
  auto listening = report(app, 60s);
  ASSERT_TRUE(listening) << app.out() << app.err();
  ChildProcess second({MARVOLT_BINARY, "marvolt://elenco/2"}, env);
  EXPECT_EQ(second.wait_exit(60s), 0) << second.out() << second.err();
  auto opened = report(app, 60s);
  ASSERT_TRUE(opened) << app.out() << app.err();
  EXPECT_EQ((*opened)["urls"], json::array({"marvolt://elenco/2"}));
  EXPECT_TRUE(fs::is_empty(planted)) << "nothing of ours went into the other user's folder";
}

// Something on the socket that takes the request and never answers (a window stuck, another
// program): the later start says its link went nowhere and ends with a failure status.
TEST_F(WindowHostTest, ALaterStartThatIsNotAcknowledgedSaysWhereItsLinkWent) {
  const auto env = environment("");
  const fs::path socket = root_ / "run" / (std::string(build::APP_IDENTIFIER) + ".sock");
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socket.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);  // the queue takes the connection; nobody ever reads it

  ChildProcess second({MARVOLT_BINARY, "marvolt://elenco/2"}, env);
  const auto status = second.wait_exit(60s);
  ::close(fd);
  EXPECT_EQ(status, 1) << second.out() << second.err();
  EXPECT_NE(second.err().find("the running Marvolt did not acknowledge this start within 5 s"), std::string::npos)
      << second.err();
  EXPECT_NE(second.err().find("the link marvolt://elenco/2 was not opened"), std::string::npos) << second.err();
}

TEST_F(WindowHostTest, AnotherSiteInTheViewGetsNoBridge) {
  httplib::Server site;
  site.set_keep_alive_max_count(1);  // the view keeps no connection open at the end
  site.Get("/foreign",
           [](const httplib::Request&, httplib::Response& res) { res.set_content(kForeignPage, "text/html"); });
  const int port = site.bind_to_any_port("127.0.0.1");
  std::thread server([&] { site.listen_after_bind(); });
  std::string scenario = kForeignScenario;
  scenario.replace(scenario.find("@PORT@"), 6, std::to_string(port));

  ChildProcess app({MARVOLT_BINARY}, environment(scenario));
  auto r = report(app, 60s);
  site.stop();
  server.join();
  ASSERT_TRUE(r) << app.out() << app.err();
  EXPECT_EQ((*r)["bridge"], "undefined");
  EXPECT_EQ((*r)["reply"], json({{"ok", false}, {"value", "IPC call refused: the page is not the application's own"}}))
      << r->dump();
}

TEST_F(WindowHostTest, ProcessPluginRestartStartsTheProgramAgain) {
  std::string scenario = kRestartScenario;
  scenario.replace(scenario.find("@DATA@"), 6, (root_ / "data" / "app.marvolt.desktop").string());
  ChildProcess app({MARVOLT_BINARY}, environment(scenario));
  auto first = report(app, 60s);
  ASSERT_TRUE(first) << app.out() << app.err();
  EXPECT_EQ((*first)["step"], "restarting");
  auto second = report(app, 60s);
  ASSERT_TRUE(second) << app.out() << app.err();
  EXPECT_EQ((*second)["step"], "after restart");
  EXPECT_EQ((*second)["mark"], "antes");
}

TEST_F(WindowHostTest, ProcessPluginExitEndsWithItsStatus) {
  ChildProcess app({MARVOLT_BINARY}, environment(kExitScenario));
  EXPECT_EQ(app.wait_exit(60s), 3) << app.out() << app.err();
  // Nothing is logged at exit: every console line comes from the start-up.
  EXPECT_TRUE(app.out().find("Marvolt starting up") != std::string::npos) << app.out();
  for (const char* word : {"exit", "shutting", "Exit"})
    EXPECT_EQ(app.out().find(word, app.out().find("Marvolt starting up")), std::string::npos) << app.out();
  // The database was closed first: its write-ahead log went back into the file.
  const fs::path data = root_ / "data" / build::APP_IDENTIFIER;
  ASSERT_TRUE(fs::exists(data / "marvolt.db"));
  std::error_code ec;
  EXPECT_FALSE(fs::exists(data / "marvolt.db-wal") && fs::file_size(data / "marvolt.db-wal", ec) > 0);
}

// A stop signal closes the window as the user would: status 0, the database checkpointed into
// its file; the next start finds the directory free. The three signals go to three windows
// started side by side, each with its own data home, so that a busy machine starts WebKit once
// in the time of the test rather than three times.
TEST_F(WindowHostTest, StopSignalsCloseTheWindowAndTheDatabase) {
  struct Stopped {
    int sig;
    const char* name;
    fs::path home;
    std::unique_ptr<ChildProcess> app;
  };
  std::vector<Stopped> windows;
  for (const auto& [sig, name] :
       {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGINT, "SIGINT"}, std::pair{SIGHUP, "SIGHUP"}})
    windows.push_back({sig, name, root_ / name, nullptr});
  for (Stopped& w : windows)
    w.app = std::make_unique<ChildProcess>(std::vector<std::string>{MARVOLT_BINARY}, environment(kReadyScenario, w.home));
  for (Stopped& w : windows) {
    SCOPED_TRACE(w.name);
    auto ready = report(*w.app, 60s);
    ASSERT_TRUE(ready) << w.app->out() << w.app->err();
    EXPECT_EQ((*ready)["stored"], json({{"ok", nullptr}}));
    ::kill(w.app->pid(), w.sig);
  }
  for (Stopped& w : windows) {
    SCOPED_TRACE(w.name);
    EXPECT_EQ(w.app->wait_exit(60s), 0) << w.app->out() << w.app->err();
    EXPECT_NE(w.app->out().find(std::string("stop signal received; closing the window signal=") + w.name),
              std::string::npos)
        << w.app->out();
    const fs::path data = w.home / "data" / build::APP_IDENTIFIER;
    std::error_code ec;
    EXPECT_TRUE(fs::exists(data / "marvolt.db"));
    EXPECT_FALSE(fs::exists(data / "marvolt.db-wal") && fs::file_size(data / "marvolt.db-wal", ec) > 0);
  }
}

// A command of the test build holds the main thread at work on the database; the next start
// reads what it wrote.
constexpr const char* kHoldScenario = R"js(
(async () => {
  report({ step: 'held', result: await settle(M.invoke('test_hold_database', { mode: '@MODE@' })) });
})();
)js";

constexpr const char* kReadHeldWriteScenario = R"js(
(async () => {
  report({ step: 'read', held: await settle(M.invoke('get_config', { clave: 'test-hold' })) });
})();
)js";

// A stop signal closes the window while a command holds the main thread: the command's write
// rolls back and the database is checkpointed; a command that waits outside the database, never
// to return, holds the program only for the grace. The next start finds the directory free and
// nothing written.
TEST_F(WindowHostTest, AStopSignalEndsTheProgramWhileACommandHoldsTheMainThread) {
  struct Case {
    const char* mode;
    int exit_status;
    bool checkpointed;
  };
  const fs::path data = root_ / "data" / build::APP_IDENTIFIER;
  for (const Case& c : {Case{"fails", 0, true}, Case{"ignores_interruption", 128 + SIGTERM, false}}) {
    SCOPED_TRACE(c.mode);
    std::string scenario = kHoldScenario;
    scenario.replace(scenario.find("@MODE@"), 6, c.mode);
    {
      ChildProcess app({MARVOLT_BINARY}, environment(scenario));
      ASSERT_TRUE(app.wait_line(
          [](const std::string& l) { return l.find("test door: holding the database") != std::string::npos; }, 60s))
          << app.out() << app.err();
      ::kill(app.pid(), SIGTERM);
      EXPECT_EQ(app.wait_exit(60s), c.exit_status) << app.out() << app.err();
      EXPECT_NE(app.out().find("stop signal received; closing the window signal=SIGTERM"), std::string::npos)
          << app.out();
      std::error_code ec;
      if (c.checkpointed) {
        EXPECT_FALSE(fs::exists(data / "marvolt.db-wal") && fs::file_size(data / "marvolt.db-wal", ec) > 0);
      }
    }
    ChildProcess again({MARVOLT_BINARY}, environment(kReadHeldWriteScenario));
    auto read = report(again, 60s);
    ASSERT_TRUE(read) << again.out() << again.err();
    EXPECT_EQ((*read)["held"], json({{"ok", nullptr}})) << read->dump();
    ::kill(again.pid(), SIGTERM);
    EXPECT_EQ(again.wait_exit(60s), 0) << again.out() << again.err();
  }
}

// Spotify comes to the front to play; the application's window takes the focus back before
// the seek.
TEST_F(WindowHostTest, PlayingOnTheSpotifyAppGivesTheFocusBackToTheWindow) {
  testing::PrivateSessionBus bus;
  testing::FakeMprisPlayer player(bus.address());
  const fs::path mark = root_ / "data" / build::APP_IDENTIFIER / "focus-mark";
  std::string scenario = kSpotifyScenario;
  scenario.replace(scenario.find("@MARK@"), 6, mark.string());
  auto env = environment(scenario);
  env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  ChildProcess app({MARVOLT_BINARY}, env);
  ASSERT_TRUE(report(app, 60s)) << app.out() << app.err();
  const auto shown = shown_windows(app.pid());
  ASSERT_FALSE(shown.empty());
  const std::string main_id = std::ranges::max(shown, {}, &ShownWindow::area).id;

  const auto focused = [&] {
    ChildProcess focus({"/usr/bin/xdotool", "getwindowfocus"}, {{"DISPLAY", xvfb_.display()}});
    focus.wait_exit(30s);
    std::string id = focus.out();
    while (!id.empty() && id.back() == '\n') id.pop_back();
    return id;
  };
  // Another program's window takes the focus, as the Spotify app does when it comes up.
  ChildProcess other({"/usr/bin/display", "-title", "marvolt-other-window", "logo:"}, {{"DISPLAY", xvfb_.display()}});
  ChildProcess search({"/usr/bin/xdotool", "search", "--sync", "--onlyvisible", "--name", "^marvolt-other-window$"},
                      {{"DISPLAY", xvfb_.display()}});
  ASSERT_EQ(search.wait_exit(60s), 0) << search.err();
  std::string other_id = search.out().substr(0, search.out().find('\n'));
  ASSERT_TRUE(run_tool({"/usr/bin/xdotool", "windowfocus", "--sync", other_id}));
  ASSERT_EQ(focused(), other_id);

  ASSERT_TRUE(write_file_atomically(mark, "go"));
  auto played = report(app, 60s);
  ASSERT_TRUE(played) << app.out() << app.err();
  EXPECT_EQ((*played)["result"], json({{"ok", nullptr}})) << played->dump();
  EXPECT_EQ(focused(), main_id);
  EXPECT_EQ(player.calls(),
            (std::vector<std::string>{"Raise()", "OpenUri('spotify:track:9',)",
                                      "SetPosition(objectpath '/com/spotify/track/4uLU6hMCjMI75M1A2tKUQC', int64 2000000)"}));
}

TEST_F(WindowHostTest, SetupFailureEndsWithStatus101) {
  auto env = environment("");
  // A data "directory" that is a file cannot be created.
  const fs::path blocker = root_ / "not-a-dir";
  ASSERT_TRUE(write_file_atomically(blocker, "x"));
  env["XDG_DATA_HOME"] = blocker.string();
  ChildProcess app({MARVOLT_BINARY}, env);
  EXPECT_EQ(app.wait_exit(60s), 101);
  EXPECT_NE(app.err().find("Failed to setup app: "), std::string::npos) << app.err();
}

TEST(WindowHostNoDisplayTest, SaysSoAndPointsAtTheHeadlessHost) {
  ChildProcess app({MARVOLT_BINARY}, {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
  EXPECT_EQ(app.wait_exit(30s), 101);
  EXPECT_NE(app.err().find("no display"), std::string::npos) << app.err();
  EXPECT_NE(app.err().find("--headless"), std::string::npos) << app.err();
}

// The program carries the window host and loads it only to open the window: the headless
// host never loads GTK or WebKit.
TEST(WindowHostModuleTest, TheHeadlessHostLoadsNoWindowLibraries) {
  testing::TempDir dir;
  ChildProcess headless({MARVOLT_BINARY, "--headless"}, {{"XDG_DATA_HOME", dir.path().string()},
                                                         {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                                                         {"LD_DEBUG", "files"}});
  EXPECT_EQ(headless.wait_exit(60s), 0) << headless.err();
  EXPECT_NE(headless.err().find("libsqlcipher"), std::string::npos) << "the loader's report is missing";
  EXPECT_EQ(headless.err().find("libwebkit2gtk"), std::string::npos);
  EXPECT_EQ(headless.err().find("libgtk-3"), std::string::npos);
}

}  // namespace
}  // namespace marvolt
