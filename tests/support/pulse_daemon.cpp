/*
 * Runs a private PulseAudio daemon on a Unix socket in a temporary folder, steers it with pactl
 * and records what a sink plays. start() forks the daemon and polls it with pactl until it
 * answers; sinks are then added and removed as modules through the same helper. PulseRecorder
 * reads a sink's monitor on its own thread into a buffer guarded by a mutex, from which samples()
 * and heard() take copies.
 */
#include "support/pulse_daemon.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <pulse/simple.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/process.hpp"
#include "support/recording_app.hpp"

extern char** environ;

namespace marvolt::testing {

namespace {

constexpr const char* kDaemon = "/usr/bin/pulseaudio";
constexpr const char* kPactl = "/usr/bin/pactl";

}  // namespace

PulseDaemon::PulseDaemon() : socket_(dir_.path() / "native") {
  if (::access(kDaemon, X_OK) != 0 || ::access(kPactl, X_OK) != 0) {
    problem_ = "PulseAudio is not installed (scripts/setup installs pulseaudio and pulseaudio-utils)";
    return;
  }
  // These must exist before start(), which points the daemon's HOME and XDG_RUNTIME_DIR at them.
  std::filesystem::create_directories(dir_.path() / "run");
  std::filesystem::create_directories(dir_.path() / "home");
  ::chmod((dir_.path() / "run").c_str(), 0700);
  if (!start()) problem_ = "the PulseAudio daemon did not answer; its log is " + (dir_.path() / "pulse.log").string();
}

PulseDaemon::~PulseDaemon() { kill(); }

bool PulseDaemon::start() {
  if (pid_ > 0) return true;
  // A daemon ended with SIGKILL can't remove its socket file, and a leftover one would stand in
  // the way of the new one.
  std::filesystem::remove(socket_);
  const std::string module = "module-native-protocol-unix socket=" + socket_.string() + " auth-anonymous=1";
  // With -n the default startup script isn't loaded, so the daemon starts with just the module
  // given to -L; the idle time of -1 keeps it from leaving while no client is connected.
  std::vector<std::string> argv = {kDaemon,           "-n",          "--daemonize=no",   "--use-pid-file=no",
                                   "--exit-idle-time=-1", "--disable-shm=yes", "--realtime=no", "--high-priority=no",
                                   "--log-target=stderr", "--log-level=error", "-L",            module};
  // A home, runtime and configuration of its own, and no session bus or display to reach.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view kv = *e;
    // The "=" belongs to each prefix, so that only the exact name matches. HOME and the two XDG
    // folders are added again below with private values; dropping them first avoids duplicates.
    const auto dropped = {"HOME=", "XDG_RUNTIME_DIR=", "XDG_CONFIG_HOME=", "DBUS_SESSION_BUS_ADDRESS=",
                          "DISPLAY=", "PULSE_SERVER=", "PULSE_RUNTIME_PATH="};
    if (std::none_of(dropped.begin(), dropped.end(), [&](const char* d) { return kv.starts_with(d); }))
      env.emplace_back(kv);
  }
  env.push_back("HOME=" + (dir_.path() / "home").string());
  env.push_back("XDG_RUNTIME_DIR=" + (dir_.path() / "run").string());
  env.push_back("XDG_CONFIG_HOME=" + (dir_.path() / "home").string());
  std::vector<char*> argp, envp;
  for (auto& a : argv) argp.push_back(a.data());
  argp.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string log = (dir_.path() / "pulse.log").string();
  pid_ = ::fork();
  if (pid_ == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::setpgid(0, 0);
    ::execve(argp[0], argp.data(), envp.data());
    ::_exit(127);
  }
  if (pid_ < 0) return false;
  const bool up = eventually(
      [&] {
        int status;
        // An early exit ends the wait at once; the true only stops the polling, and pid_ at -1
        // marks the failure below.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          return true;
        }
        return pactl({"info"});
      },
      std::chrono::seconds(20), std::chrono::milliseconds(50));
  // Two failures meet here: no answer in 20 seconds, where the daemon still runs and must be
  // killed, and an early exit, where kill() finds nothing to do.
  if (!up || pid_ < 0) {
    kill();
    return false;
  }
  return true;
}

void PulseDaemon::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  // The wait reaps the child, so no zombie is left and the pid can't be signalled again after the
  // system reuses it.
  int status;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

// The output is handed over even when the command fails; the return value alone tells success.
bool PulseDaemon::pactl(const std::vector<std::string>& args, std::string* out) {
  std::vector<std::string> argv = {kPactl};
  argv.insert(argv.end(), args.begin(), args.end());
  // PULSE_SERVER leads the command to this daemon, and the private HOME keeps the user's own
  // PulseAudio settings out.
  const auto r = run_process(argv, "", {{"PULSE_SERVER", server()}, {"HOME", (dir_.path() / "home").string()}},
                             std::chrono::seconds(20));
  if (out) *out = r.out;
  return r.exit_status == 0;
}

std::optional<int> PulseDaemon::add_sink(const std::string& name, const std::string& description, uint32_t rate,
                                         uint16_t channels, const std::string& channel_map) {
  std::vector<std::string> args = {"load-module",
                                   "module-null-sink",
                                   "sink_name=" + name,
                                   "sink_properties=device.description=" + description,
                                   "format=float32le",
                                   "rate=" + std::to_string(rate),
                                   "channels=" + std::to_string(channels),
                                   // A sink that rewinds plays part of its past again, which its
                                   // monitor then hears twice or not at all.
                                   "norewinds=1"};
  if (!channel_map.empty()) args.push_back("channel_map=" + channel_map);
  std::string out;
  if (!pactl(args, &out)) return std::nullopt;
  try {
    // On success pactl prints the new module's index, such as "23" and a newline; stoi stops at
    // the newline and gives 23, the number remove_sink() takes.
    return std::stoi(out);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool PulseDaemon::remove_sink(int module) { return pactl({"unload-module", std::to_string(module)}); }

bool PulseDaemon::set_default_sink(const std::string& name) { return pactl({"set-default-sink", name}); }

PulseRecorder::PulseRecorder(const std::string& server, const std::string& sink, uint32_t rate, uint16_t channels,
                             const std::string& channel_map)
    : channels_(channels) {
  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, static_cast<uint8_t>(channels)};
  pa_channel_map map;
  const pa_channel_map* mapp = nullptr;
  // A map that is given and parses wins; otherwise the WAVEEX order for this number of channels is
  // used. If that fails too, mapp stays null and the library chooses.
  if (!channel_map.empty() && pa_channel_map_parse(&map, channel_map.c_str())) mapp = &map;
  else if (pa_channel_map_init_extend(&map, channels, PA_CHANNEL_MAP_WAVEEX)) mapp = &map;
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  // Fragments of 10 ms: at 48000 Hz in stereo that is 480 frames of 8 bytes, 3840 bytes. Small
  // fragments keep the delay short, both for new samples and for stopping.
  attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(10 * 1000, &spec));
  int error = 0;
  const std::string source = sink + ".monitor";
  stream_ = pa_simple_new(server.c_str(), "marvolt-tests", PA_STREAM_RECORD, source.c_str(), "record", &spec, mapp,
                          &attr, &error);
  // Without a stream no thread starts, so samples() stays empty and the destructor has nothing to
  // join or free.
  if (!stream_) return;
  thread_ = std::thread([this, bytes = pa_usec_to_bytes(10 * 1000, &spec)] {
    std::vector<float> buf(bytes / sizeof(float));
    while (!stop_.load()) {
      int err = 0;
      // The blocking read happens before the lock is taken, so samples() waits for a copy at most,
      // not for audio.
      if (pa_simple_read(stream_, buf.data(), buf.size() * sizeof(float), &err) < 0) break;
      std::lock_guard lock(mutex_);
      samples_.insert(samples_.end(), buf.begin(), buf.end());
    }
  });
}

PulseRecorder::~PulseRecorder() {
  // The order matters: ask the thread to stop, join it, then free the stream, which the thread may
  // be reading until it ends.
  stop_.store(true);
  // A read ends within one fragment, or at once when the daemon is gone.
  if (thread_.joinable()) thread_.join();
  if (stream_) pa_simple_free(stream_);
}

std::vector<float> PulseRecorder::samples() const {
  std::lock_guard lock(mutex_);
  return samples_;
}

// Drops each frame whose channels are all exactly zero, wherever it lies, so gaps inside the sound
// vanish too. In stereo, 0 0 0.5 0 0 0 becomes 0.5 0: the frame is kept whole, its silent channel
// included.
std::vector<float> PulseRecorder::heard() const {
  std::vector<float> all = samples();
  std::vector<float> out;
  out.reserve(all.size());
  // Steps by whole frames, and the bound leaves out an incomplete one at the end.
  for (size_t i = 0; i + channels_ <= all.size(); i += channels_) {
    bool zero = true;
    for (size_t c = 0; c < channels_; ++c) zero = zero && all[i + c] == 0.0f;
    if (!zero) out.insert(out.end(), all.begin() + static_cast<long>(i), all.begin() + static_cast<long>(i + channels_));
  }
  return out;
}

}  // namespace marvolt::testing
