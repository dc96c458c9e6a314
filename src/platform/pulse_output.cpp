// PulseAudio output through the threaded main loop of libpulse. Streams ask for a short
// target latency, so pause, seek, volume and dips are heard within a few tens of
// milliseconds, and are pinned to their device: when it goes away the stream fails and
// reports it instead of moving elsewhere. A lost connection (the server stopped or restarted)
// is made again at the next question asked of the output.
#include <dlfcn.h>
#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "log/log.hpp"
#include "platform/audio_output.hpp"
#include "platform/capture_output.hpp"

namespace marvolt::platform {

namespace {

// libpulse is opened by the first probe of the sound server rather than loaded with the
// program: it and the libraries behind it cost a start that never plays a sound. Every
// function of it used here goes through this table; a library that is missing, or lacks one
// of them, reads as no server answering.
#define MV_PULSE_FUNCTIONS(X) \
  X(pa_channel_map_init_extend) \
  X(pa_channel_map_valid) \
  X(pa_context_connect) \
  X(pa_context_disconnect) \
  X(pa_context_errno) \
  X(pa_context_get_server_info) \
  X(pa_context_get_sink_info_by_name) \
  X(pa_context_get_state) \
  X(pa_context_new) \
  X(pa_context_set_state_callback) \
  X(pa_context_unref) \
  X(pa_operation_get_state) \
  X(pa_operation_unref) \
  X(pa_sample_spec_valid) \
  X(pa_stream_begin_write) \
  X(pa_stream_cancel_write) \
  X(pa_stream_connect_playback) \
  X(pa_stream_disconnect) \
  X(pa_stream_drain) \
  X(pa_stream_get_state) \
  X(pa_stream_new) \
  X(pa_stream_set_state_callback) \
  X(pa_stream_set_write_callback) \
  X(pa_stream_unref) \
  X(pa_stream_write) \
  X(pa_strerror) \
  X(pa_threaded_mainloop_free) \
  X(pa_threaded_mainloop_get_api) \
  X(pa_threaded_mainloop_lock) \
  X(pa_threaded_mainloop_new) \
  X(pa_threaded_mainloop_signal) \
  X(pa_threaded_mainloop_start) \
  X(pa_threaded_mainloop_stop) \
  X(pa_threaded_mainloop_unlock) \
  X(pa_threaded_mainloop_wait) \
  X(pa_usec_to_bytes)
struct PulseLibrary {
#define MV_PULSE_MEMBER(f) decltype(&::f) f = nullptr;
  MV_PULSE_FUNCTIONS(MV_PULSE_MEMBER)
#undef MV_PULSE_MEMBER
  bool loaded = false;
};

const PulseLibrary& libpulse() {
  static const PulseLibrary library = [] {
    PulseLibrary l;
    void* handle = ::dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return l;
    bool all = true;
#define MV_PULSE_RESOLVE(f)                                              \
  l.f = reinterpret_cast<decltype(&::f)>(::dlsym(handle, #f)); \
  all = all && l.f != nullptr;
    MV_PULSE_FUNCTIONS(MV_PULSE_RESOLVE)
#undef MV_PULSE_RESOLVE
    l.loaded = all;
    return l;
  }();
  return library;
}
#undef MV_PULSE_FUNCTIONS

constexpr const char* kTarget = "marvolt_lib::platform::audio_output";
// A connection that could not be made is not tried again sooner than this (unless the user
// asks to play), so that the state checks of a paused track do not knock at an absent server
// ten times a second.
constexpr auto kRetryAfter = std::chrono::seconds(1);

class MainloopLock {
 public:
  explicit MainloopLock(pa_threaded_mainloop* ml) : ml_(ml) { libpulse().pa_threaded_mainloop_lock(ml_); }
  ~MainloopLock() { libpulse().pa_threaded_mainloop_unlock(ml_); }

 private:
  pa_threaded_mainloop* ml_;
};

pa_channel_position_t pulse_position(Speaker s, unsigned& aux) {
  switch (s) {
    case Speaker::Mono: return PA_CHANNEL_POSITION_MONO;
    case Speaker::FrontLeft: return PA_CHANNEL_POSITION_FRONT_LEFT;
    case Speaker::FrontRight: return PA_CHANNEL_POSITION_FRONT_RIGHT;
    case Speaker::FrontCenter: return PA_CHANNEL_POSITION_FRONT_CENTER;
    case Speaker::LowFrequency: return PA_CHANNEL_POSITION_LFE;
    case Speaker::BackLeft: return PA_CHANNEL_POSITION_REAR_LEFT;
    case Speaker::BackRight: return PA_CHANNEL_POSITION_REAR_RIGHT;
    case Speaker::FrontLeftOfCenter: return PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER;
    case Speaker::FrontRightOfCenter: return PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER;
    case Speaker::BackCenter: return PA_CHANNEL_POSITION_REAR_CENTER;
    case Speaker::SideLeft: return PA_CHANNEL_POSITION_SIDE_LEFT;
    case Speaker::SideRight: return PA_CHANNEL_POSITION_SIDE_RIGHT;
    case Speaker::TopCenter: return PA_CHANNEL_POSITION_TOP_CENTER;
    case Speaker::TopFrontLeft: return PA_CHANNEL_POSITION_TOP_FRONT_LEFT;
    case Speaker::TopFrontCenter: return PA_CHANNEL_POSITION_TOP_FRONT_CENTER;
    case Speaker::TopFrontRight: return PA_CHANNEL_POSITION_TOP_FRONT_RIGHT;
    case Speaker::TopBackLeft: return PA_CHANNEL_POSITION_TOP_REAR_LEFT;
    case Speaker::TopBackCenter: return PA_CHANNEL_POSITION_TOP_REAR_CENTER;
    case Speaker::TopBackRight: return PA_CHANNEL_POSITION_TOP_REAR_RIGHT;
    case Speaker::Other: break;
  }
  return static_cast<pa_channel_position_t>(PA_CHANNEL_POSITION_AUX0 + std::min(aux++, 31u));
}

// The stream's channel map: the speakers the source names, else the order of the WAVE format
// (front left, front right, centre, LFE, back, …), which is the order decoders hand out for a
// count alone.
pa_channel_map channel_map(const StreamFormat& f) {
  pa_channel_map map;
  if (f.speakers.size() == f.channels && f.channels <= PA_CHANNELS_MAX) {
    map.channels = static_cast<uint8_t>(f.channels);
    unsigned aux = 0;
    for (size_t i = 0; i < f.speakers.size(); ++i) map.map[i] = pulse_position(f.speakers[i], aux);
    if (libpulse().pa_channel_map_valid(&map)) return map;
  }
  libpulse().pa_channel_map_init_extend(&map, f.channels, PA_CHANNEL_MAP_WAVEEX);
  return map;
}

// One connection to the server: its main loop thread and its context. Streams keep the
// connection they were made on alive, so a connection that failed is let go only when the
// last of its streams is.
class PulseConnection {
 public:
  ~PulseConnection() {
    if (ml_) libpulse().pa_threaded_mainloop_stop(ml_);
    if (ctx_) {
      libpulse().pa_context_disconnect(ctx_);
      libpulse().pa_context_unref(ctx_);
    }
    if (ml_) libpulse().pa_threaded_mainloop_free(ml_);
  }

  // None when no server answers.
  static std::shared_ptr<PulseConnection> open() {
    if (!libpulse().loaded) return nullptr;
    auto c = std::shared_ptr<PulseConnection>(new PulseConnection());
    c->ml_ = libpulse().pa_threaded_mainloop_new();
    if (!c->ml_) return nullptr;
    c->ctx_ = libpulse().pa_context_new(libpulse().pa_threaded_mainloop_get_api(c->ml_), "Marvolt");
    if (!c->ctx_) return nullptr;
    libpulse().pa_context_set_state_callback(
        c->ctx_, [](pa_context*, void* ml) { libpulse().pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(ml), 0); },
        c->ml_);
    if (libpulse().pa_context_connect(c->ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return nullptr;
    if (libpulse().pa_threaded_mainloop_start(c->ml_) < 0) return nullptr;
    MainloopLock lock(c->ml_);
    for (;;) {
      const pa_context_state_t st = libpulse().pa_context_get_state(c->ctx_);
      if (st == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(st)) return nullptr;
      libpulse().pa_threaded_mainloop_wait(c->ml_);
    }
    return c;
  }

  bool ready() {
    MainloopLock lock(ml_);
    return libpulse().pa_context_get_state(ctx_) == PA_CONTEXT_READY;
  }

  std::optional<OutputDevice> default_device() {
    MainloopLock lock(ml_);
    if (libpulse().pa_context_get_state(ctx_) != PA_CONTEXT_READY) return std::nullopt;
    struct Query {
      pa_threaded_mainloop* ml;
      std::string sink;
      std::optional<std::string> description;
      bool done = false;
      bool listed = false;  // the server described the sink
    } q{ml_, {}, {}, false, false};
    pa_operation* op = libpulse().pa_context_get_server_info(
        ctx_,
        [](pa_context*, const pa_server_info* info, void* p) {
          auto* q = static_cast<Query*>(p);
          if (info && info->default_sink_name) q->sink = info->default_sink_name;
          q->done = true;
          libpulse().pa_threaded_mainloop_signal(q->ml, 0);
        },
        &q);
    if (!wait(op, q.done) || q.sink.empty()) return std::nullopt;
    q.done = false;
    op = libpulse().pa_context_get_sink_info_by_name(
        ctx_, q.sink.c_str(),
        [](pa_context*, const pa_sink_info* info, int eol, void* p) {
          auto* q = static_cast<Query*>(p);
          if (eol == 0 && info) {
            q->listed = true;
            if (info->description && !q->description) q->description = info->description;
          }
          if (eol != 0) {
            q->done = true;
            libpulse().pa_threaded_mainloop_signal(q->ml, 0);
          }
        },
        &q);
    // A sink the server no longer describes (it went, or the server did, between the two
    // questions) is no device, not a device without a name.
    if (!wait(op, q.done) || !q.listed) return std::nullopt;
    return OutputDevice{q.sink, q.description};
  }

  pa_threaded_mainloop* mainloop() const { return ml_; }
  pa_context* context() const { return ctx_; }
  // What went wrong last, in the sound system's words (called with the main loop locked).
  std::string error_text() const { return libpulse().pa_strerror(libpulse().pa_context_errno(ctx_)); }

 private:
  PulseConnection() = default;

  bool wait(pa_operation* op, const bool& done) {
    if (!op) return false;
    while (!done && libpulse().pa_operation_get_state(op) == PA_OPERATION_RUNNING) libpulse().pa_threaded_mainloop_wait(ml_);
    libpulse().pa_operation_unref(op);
    return done;
  }

  pa_threaded_mainloop* ml_ = nullptr;
  pa_context* ctx_ = nullptr;
};

class PulseStream : public OutputStream {
 public:
  PulseStream(std::shared_ptr<PulseConnection> conn, std::string device, pa_sample_spec format, StreamCallbacks* cb)
      : conn_(std::move(conn)), device_(std::move(device)), format_(format), cb_(cb) {}

  ~PulseStream() override {
    MainloopLock lock(conn_->mainloop());
    if (drain_op_) libpulse().pa_operation_unref(drain_op_);
    if (stream_) {
      libpulse().pa_stream_set_write_callback(stream_, nullptr, nullptr);
      libpulse().pa_stream_set_state_callback(stream_, nullptr, nullptr);
      libpulse().pa_stream_disconnect(stream_);
      libpulse().pa_stream_unref(stream_);
    }
  }

  Result<void> create(const pa_channel_map& map) {
    MainloopLock lock(conn_->mainloop());
    stream_ = libpulse().pa_stream_new(conn_->context(), "Marvolt playback", &format_, &map);
    if (!stream_) return fail(AppError::audio(conn_->error_text()));
    libpulse().pa_stream_set_write_callback(stream_, on_write, this);
    libpulse().pa_stream_set_state_callback(stream_, on_state, this);
    return {};
  }

  Result<void> start() override {
    MainloopLock lock(conn_->mainloop());
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(libpulse().pa_usec_to_bytes(40 * 1000, &format_));
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(libpulse().pa_usec_to_bytes(10 * 1000, &format_));
    attr.fragsize = static_cast<uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (libpulse().pa_stream_connect_playback(stream_, device_.c_str(), &attr, flags, nullptr, nullptr) < 0)
      return fail(AppError::audio(conn_->error_text()));
    for (;;) {
      const pa_stream_state_t st = libpulse().pa_stream_get_state(stream_);
      if (st == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(st)) return fail(AppError::audio(conn_->error_text()));
      libpulse().pa_threaded_mainloop_wait(conn_->mainloop());
    }
    started_ = true;
    return {};
  }

  void drain() override {
    MainloopLock lock(conn_->mainloop());
    if (draining_ || libpulse().pa_stream_get_state(stream_) != PA_STREAM_READY) return;
    draining_ = true;
    drain_op_ = libpulse().pa_stream_drain(
        stream_,
        [](pa_stream*, int, void* p) {
          auto* self = static_cast<PulseStream*>(p);
          self->drained_.store(true);
        },
        this);
  }

  bool drained() override {
    if (drained_.load()) return true;
    MainloopLock lock(conn_->mainloop());
    // A stream that failed, or a drain the server refused, has nothing more to play.
    return !drain_op_ || libpulse().pa_stream_get_state(stream_) != PA_STREAM_READY ||
           libpulse().pa_operation_get_state(drain_op_) != PA_OPERATION_RUNNING;
  }

 private:
  static void on_write(pa_stream* s, size_t nbytes, void* p) {
    auto* self = static_cast<PulseStream*>(p);
    while (nbytes >= sizeof(float)) {
      void* data = nullptr;
      size_t len = nbytes;
      if (libpulse().pa_stream_begin_write(s, &data, &len) < 0 || !data) return;
      size_t n = len / sizeof(float) / self->format_.channels * self->format_.channels;
      if (n == 0) {
        libpulse().pa_stream_cancel_write(s);
        return;
      }
      const size_t real = self->cb_->render(static_cast<float*>(data), n);
      // While draining, silence is not written: it would only lengthen what must be played out.
      if (self->draining_) n = real;
      if (n == 0) {
        libpulse().pa_stream_cancel_write(s);
        return;
      }
      libpulse().pa_stream_write(s, data, n * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
      nbytes -= std::min(nbytes, n * sizeof(float));
    }
  }

  static void on_state(pa_stream* s, void* p) {
    auto* self = static_cast<PulseStream*>(p);
    const pa_stream_state_t st = libpulse().pa_stream_get_state(s);
    if (self->started_ && (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED)) self->cb_->stream_error(self->failure_text());
    libpulse().pa_threaded_mainloop_signal(self->conn_->mainloop(), 0);
  }

  // A stream the server ends (its sink was removed) carries no error code of its own.
  std::string failure_text() const {
    const int code = libpulse().pa_context_errno(conn_->context());
    if (!PA_CONTEXT_IS_GOOD(libpulse().pa_context_get_state(conn_->context())))
      return fmt::format("the connection to the sound server was lost ({})", libpulse().pa_strerror(code));
    if (code != PA_OK) return fmt::format("{} (device {})", libpulse().pa_strerror(code), device_);
    return fmt::format("the sound server ended the stream on device {}", device_);
  }

  std::shared_ptr<PulseConnection> conn_;
  std::string device_;
  pa_sample_spec format_;
  StreamCallbacks* cb_;
  pa_stream* stream_ = nullptr;
  pa_operation* drain_op_ = nullptr;
  bool started_ = false;
  bool draining_ = false;  // read and written with the main loop locked
  std::atomic<bool> drained_{false};
};

class PulseOutput : public AudioOutput {
 public:
  std::optional<OutputDevice> default_device() override {
    auto conn = connection();
    if (!conn) return std::nullopt;
    return conn->default_device();
  }

  void retry_now() override {
    std::lock_guard lock(mutex_);
    tried_ = false;
  }

  Result<std::unique_ptr<OutputStream>> open_stream(const OutputDevice& device, const StreamFormat& f,
                                                    StreamCallbacks* callbacks) override {
    auto conn = connection();
    if (!conn) return fail(AppError::audio("no sound server answers"));
    pa_sample_spec format{PA_SAMPLE_FLOAT32LE, f.sample_rate, static_cast<uint8_t>(std::min<uint16_t>(f.channels, 255))};
    if (f.channels == 0 || f.channels > PA_CHANNELS_MAX || !libpulse().pa_sample_spec_valid(&format))
      return fail(AppError::audio("unsupported stream format"));
    auto stream = std::make_unique<PulseStream>(conn, device.id, format, callbacks);
    MV_TRYV(stream->create(channel_map(f)));
    return stream;
  }

 private:
  // The live connection, made again when the last one was lost.
  std::shared_ptr<PulseConnection> connection() {
    std::lock_guard lock(mutex_);
    if (conn_ && conn_->ready()) return conn_;
    const auto now = std::chrono::steady_clock::now();
    if (tried_ && now - last_try_ < kRetryAfter) return nullptr;
    const bool had = conn_ != nullptr;
    conn_ = PulseConnection::open();
    tried_ = !conn_;
    last_try_ = now;
    if (conn_ && had) MV_INFO(kTarget, "connected to the sound server again");
    return conn_;
  }

  std::mutex mutex_;
  std::shared_ptr<PulseConnection> conn_;
  bool tried_ = false;  // the latest attempt failed
  std::chrono::steady_clock::time_point last_try_{};
};

std::atomic<bool> capture_forced{false};

}  // namespace

std::shared_ptr<AudioOutput> connect_pulse_output() { return std::make_shared<PulseOutput>(); }

void force_capture_output() { capture_forced.store(true); }

std::shared_ptr<AudioOutput> choose_audio_output() {
  if (capture_forced.load()) return std::make_shared<CaptureOutput>();
  return connect_pulse_output();
}

}  // namespace marvolt::platform
