#include "app/run.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/commands.hpp"
#include "app/setup.hpp"
#include "audio/ffmpeg_log.hpp"
#include "catalog_sync/envelope.hpp"
#include "commands/exchange_import.hpp"
#include "commands/music_library.hpp"
#include "core/durable.hpp"
#include "core/event_emitter.hpp"
#include "core/fatal.hpp"
#include "core/time.hpp"
#include "db/queries/configuracion_local.hpp"
#include "db/queries/endless_read.hpp"
#include "external/external_client.hpp"
#include "http/test_hooks.hpp"
#include "log/log.hpp"
#include "platform/audio_output.hpp"
#include "platform/data_dir_lock.hpp"
#include "platform/lazy_libraries.hpp"
#include "platform/process_memory.hpp"
#include "security/jwt.hpp"
#include "runtime/runtime.hpp"
#include "shell/headless_host.hpp"
#include "shell/plugins/dialog_plugin.hpp"
#include "shell/plugins/process_plugin.hpp"
#include "shell/window/window_host.hpp"

namespace marvolt::app {

namespace {

// The application the set-up hook ran for, shut down when its host's loop has ended or the
// front end ends the process: nothing runs after exit_process, no destructor included. A stop
// signal's thread reads it too.
std::mutex started_mutex;
std::shared_ptr<shell::AppHandle> started;
std::once_flag shut_down;

void set_started(std::shared_ptr<shell::AppHandle> app) {
  std::lock_guard lock(started_mutex);
  started = std::move(app);
}

std::shared_ptr<shell::AppHandle> started_app() {
  std::lock_guard lock(started_mutex);
  return started;
}

void shut_down_started() {
  std::call_once(shut_down, [] {
    if (auto app = started_app()) shutdown_app(*app);
  });
}

void interrupt_started() {
  if (auto app = started_app()) interrupt_app(*app);
}

#if MARVOLT_TEST_HOOKS
// The end-to-end tests of stopping the host hold a command at work: "test_hold_database" writes
// the setting "test-hold" in a transaction of its own, logs "test door: holding the database"
// and then, by its "mode", runs a read that never ends and answers its failure ("fails"), does
// the same but commits whatever the read answered ("commits_anyway"), or waits for nothing that
// ever comes, outside the database ("ignores_interruption"). It runs where it is called, on the
// main thread, as a synchronous command does.
void hold_the_database(shell::Invocation& inv) {
  const auto answer = [&inv](const Result<void>& r) {
    if (r) inv.reply.resolve(nullptr);
    else inv.reply.reject(r.error().to_json());
  };
  const std::string mode = inv.args.value("mode", "");
  auto pool = inv.app->state().get<db::DbPool>();
  if (!pool) return answer(fail(AppError::database("the database is not open")));
  auto conn = pool->get();
  if (!conn) return answer(fail(conn.error()));
  auto tx = db::Transaction::begin(**conn, db::Transaction::Kind::Immediate);
  if (!tx) return answer(fail(tx.error()));
  if (auto written = db::set_config_value(**conn, "test-hold", mode, utc_now_iso()); !written)
    return answer(written);
  MV_INFO("marvolt_lib::test_hooks", "test door: holding the database", log::text("mode", mode));
  if (mode == "ignores_interruption") {
    // Asleep for good: a stop signal still reaches the thread, under the thread checks too, which
    // hand a signal over only where the thread calls into them (as a sleep does, and a wait on a
    // future, deep in the standard library, does not).
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  auto counted = db::count_until_interrupted(**conn);
  if (mode == "commits_anyway") return answer(tx->commit());
  if (!counted) return answer(fail(counted.error()));
  answer({});
}
#endif

// The program's command table, and in the test build its doors.
shell::InvokeHandler program_handler() {
#if MARVOLT_TEST_HOOKS
  return [table = command_handler()](shell::Invocation& inv) {
    if (inv.cmd == "test_hold_database") return hold_the_database(inv);
    table(inv);
  };
#else
  return command_handler();
#endif
}

// The data directory's lock goes last, explicitly: a thread held in the kernel by a folder that
// does not answer may keep the process from ending, and the next start need not wait for it.
[[noreturn]] void finish(int status) {
  shut_down_started();
  platform::release_data_dir_locks();
  exit_process(status);
}

#if MARVOLT_TEST_HOOKS
// Holds each package import at its start: it reports "test-import-held" (saying whether it
// runs on the main thread), then waits until something has opened the FIFO `release` and
// closed it again.
void hold_package_imports(std::string release) {
  commands::set_package_import_gate([release = std::move(release)] {
    emit_event("test-import-held", json{{"main_thread", runtime::on_main_thread()}});
    int fd = -1;
    do fd = ::open(release.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) fatal("MARVOLT_TEST_IMPORT_GATE", std::strerror(errno));
    char buf[64];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0 || (n < 0 && errno == EINTR)) continue;
      break;
    }
    ::close(fd);
  });
}

// Holds for good every durable write of the file keychain's item for `account` once its
// temporary exists: the bytes are neither written nor named, and the end-to-end tests kill the
// program there, as a crash or a power cut would stop it in the middle of that write.
class HeldKeychainWrite final : public durable::Storage {
 public:
  explicit HeldKeychainWrite(std::string account) : item_suffix_("@" + std::move(account)) {}

  int create(const std::filesystem::path& path, unsigned mode, int& fd) override {
    const int err = durable::Storage::create(path, mode, fd);
    const std::string name = path.filename().string();
    const size_t mark = name.rfind(".tmp-");
    if (err != 0 || mark == std::string::npos || !std::string_view(name).substr(0, mark).ends_with(item_suffix_))
      return err;
    MV_INFO("marvolt_lib::test_hooks", "test door: holding a keychain write", log::text("temporary", name));
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }

 private:
  std::string item_suffix_;
};

void hold_keychain_writes(std::string account) {
  static HeldKeychainWrite held(std::move(account));
  durable::use_storage(&held);
}
#endif

}  // namespace

LoggingHandles set_up_logging(std::FILE* console) {
  auto counter = std::make_shared<std::atomic<uint64_t>>(0);
  log::Filter filter = log::Filter::from_environment();
  auto slot = std::make_shared<log::LogFileSlot>();
  auto console_layer =
      std::make_shared<log::ConsoleLayer>(console, log::console_colours_from_environment(::fileno(console)), std::chrono::steady_clock::now());

  auto [sender, receiver] = diagnostic::SlowReportChannel::create();
  try {
    std::thread([receiver = receiver] {
      log::set_thread_name("perf-log");
      diagnostic::perf_log_loop(receiver);
    }).detach();
  } catch (const std::system_error& e) {
    fatal("spawn perf-log thread", e.what());
  }

  log::Pipeline pipeline;
  pipeline.filter = std::move(filter);
  pipeline.file_slot = slot;
  pipeline.layers.push_back(console_layer);
  pipeline.layers.push_back(std::make_shared<diagnostic::SlowCommandLayer>(sender, diagnostic::kSlowThreshold));
  pipeline.layers.push_back(std::make_shared<diagnostic::ErrorCountLayer>(counter));
  if (auto r = log::install(std::move(pipeline)); !r) fatal("failed to set global default subscriber");
  return LoggingHandles{slot, counter};
}

void run(int argc, char** argv, WindowHostLoader load_window_host) {
  platform::keep_freed_memory();  // before any other thread starts and takes an arena
  log::set_thread_name("main");
  runtime::mark_main_thread();
  shell::plugins::record_command_line(argc, argv);
#if MARVOLT_TEST_HOOKS
  // End-to-end tests sign sessions with a key pair of their own; builds without tests have no
  // such door.
  if (const char* pem = std::getenv("MARVOLT_TEST_SESSION_PUBLIC_KEY")) security::set_session_public_key_pem(pem);
  // They also talk to a server of their own on the loopback interface, with their own CA.
  if (const char* url = std::getenv("MARVOLT_TEST_SERVER_URL"))
    if (auto r = http::set_test_server_url(url); !r) fatal("MARVOLT_TEST_SERVER_URL", r.error().display());
  if (const char* ca = std::getenv("MARVOLT_TEST_CA_FILE")) http::set_test_ca_file(std::string(ca));
  // The Music app import may be pointed at a fixture library file.
  commands::enable_music_library_dev_fixture();
  // Package imports may be held at their start until the test lets them go.
  if (const char* release = std::getenv("MARVOLT_TEST_IMPORT_GATE")) hold_package_imports(release);
  // The file keychain's writes of one item may be held half-way, for good.
  if (const char* account = std::getenv("MARVOLT_TEST_HOLD_KEYCHAIN_WRITE")) hold_keychain_writes(account);
  // The save dialog answers a fixed path (an empty one cancels) instead of asking anyone.
  if (const char* path = std::getenv("MARVOLT_TEST_SAVE_DIALOG"))
    shell::plugins::set_save_dialog(shell::plugins::fixed_save_dialog(path));
  // The outside music services, each at a loopback server of the tests.
  for (const auto& [name, service] : {std::pair{"MARVOLT_TEST_MUSICBRAINZ_URL", external::Service::MusicBrainz},
                                      std::pair{"MARVOLT_TEST_COVERART_URL", external::Service::CoverArtArchive},
                                      std::pair{"MARVOLT_TEST_SPOTIFY_URL", external::Service::Spotify},
                                      std::pair{"MARVOLT_TEST_APPLE_MUSIC_URL", external::Service::AppleMusic}})
    if (const char* url = std::getenv(name))
      if (auto r = external::set_test_service_url(service, std::string(url)); !r) fatal(name, r.error().display());
  // And they sign catalogues with a key pair of their own.
  if (const char* key = std::getenv("MARVOLT_TEST_CATALOG_PUBLIC_KEY"))
    catalog_sync::set_catalog_public_key_override(std::string(key));
  // And they fix the clock behind timestamps and "today" at an instant of their choosing.
  if (const char* now = std::getenv("MARVOLT_TEST_NOW")) {
    const auto at = parse_iso_instant(now);
    if (!at) fatal("MARVOLT_TEST_NOW", now);
    set_fixed_clock(*at);
  }
  // And they run the device's own clock ahead of the system's (behind for a negative count of
  // seconds), as a computer whose clock is wrong.
  if (const char* ahead = std::getenv("MARVOLT_TEST_CLOCK_AHEAD")) {
    int64_t seconds = 0;
    const auto [end, ec] = std::from_chars(ahead, ahead + std::strlen(ahead), seconds);
    if (ec != std::errc() || *end != '\0') fatal("MARVOLT_TEST_CLOCK_AHEAD", ahead);
    set_device_clock_skew(std::chrono::seconds(seconds));
  }
  // And they play into the capture output, which needs no sound server.
  if (const char* output = std::getenv("MARVOLT_TEST_AUDIO_OUTPUT"); output && std::strcmp(output, "capture") == 0)
    platform::force_capture_output();
#endif
  build_command_table_in_background();
  // FFmpeg's own messages join the log once the media libraries are first opened.
  platform::on_lazy_libraries_loaded(platform::LazyLibraries::Media, audio::install_ffmpeg_log);
  bool headless = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--headless") == 0) headless = true;

  if (headless) {
    // Standard output carries the protocol, so the console log goes to standard error.
    LoggingHandles logging = set_up_logging(stderr);
    finish(shell::run_headless_host(shell::AppHooks{
        [logging](std::shared_ptr<shell::AppHandle> app) {
          set_started(app);
          return setup_app(SetupContext{std::move(app), logging.file_slot, logging.error_counter, false});
        },
        program_handler(), shut_down_started, interrupt_started}));
  }
  LoggingHandles logging = set_up_logging(stdout);
  const shell::window::ModuleEntry run_window_host = load_window_host();
  shell::AppHooks hooks{[logging](std::shared_ptr<shell::AppHandle> app) {
                          set_started(app);
                          return setup_app(SetupContext{std::move(app), logging.file_slot, logging.error_counter, true});
                        },
                        program_handler(), shut_down_started, interrupt_started};
  finish(run_window_host(&hooks, argc, argv));
}

}  // namespace marvolt::app
