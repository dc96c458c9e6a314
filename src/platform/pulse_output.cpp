// PulseAudio output through the threaded main loop of libpulse. Streams ask for a short
// target latency, so pause, seek, volume and dips are heard within a few tens of
// milliseconds, and are pinned to their device: when it goes away the stream fails and
// reports it instead of moving elsewhere.
#include <dlfcn.h>
#include <pulse/pulseaudio.h>

#include <cstdlib>
#include <cstring>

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
  X(pa_channel_map_init_auto) \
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

}  // namespace

namespace {

constexpr const char* kTarget = "marvolt_lib::platform::audio_output";

class MainloopLock {
 public:
  explicit MainloopLock(pa_threaded_mainloop* ml) : ml_(ml) { libpulse().pa_threaded_mainloop_lock(ml_); }
  ~MainloopLock() { libpulse().pa_threaded_mainloop_unlock(ml_); }

 private:
  pa_threaded_mainloop* ml_;
};

class PulseOutput : public AudioOutput, public std::enable_shared_from_this<PulseOutput> {
 public:
  ~PulseOutput() override {
    if (ml_) libpulse().pa_threaded_mainloop_stop(ml_);
    if (ctx_) {
      libpulse().pa_context_disconnect(ctx_);
      libpulse().pa_context_unref(ctx_);
    }
    if (ml_) libpulse().pa_threaded_mainloop_free(ml_);
  }

  static std::shared_ptr<PulseOutput> connect() {
    if (!libpulse().loaded) return nullptr;
    auto out = std::shared_ptr<PulseOutput>(new PulseOutput());
    out->ml_ = libpulse().pa_threaded_mainloop_new();
    if (!out->ml_) return nullptr;
    out->ctx_ = libpulse().pa_context_new(libpulse().pa_threaded_mainloop_get_api(out->ml_), "Marvolt");
    if (!out->ctx_) return nullptr;
    libpulse().pa_context_set_state_callback(
        out->ctx_, [](pa_context*, void* ml) { libpulse().pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(ml), 0); },
        out->ml_);
    if (libpulse().pa_context_connect(out->ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return nullptr;
    if (libpulse().pa_threaded_mainloop_start(out->ml_) < 0) return nullptr;
    MainloopLock lock(out->ml_);
    for (;;) {
      const pa_context_state_t st = libpulse().pa_context_get_state(out->ctx_);
      if (st == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(st)) return nullptr;
      libpulse().pa_threaded_mainloop_wait(out->ml_);
    }
    return out;
  }

  std::optional<OutputDevice> default_device() override {
    MainloopLock lock(ml_);
    if (libpulse().pa_context_get_state(ctx_) != PA_CONTEXT_READY) return std::nullopt;
    struct Query {
      pa_threaded_mainloop* ml;
      std::string sink;
      std::optional<std::string> description;
      bool done = false;
    } q{ml_, {}, {}, false};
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
          if (eol == 0 && info && info->description && !q->description) q->description = info->description;
          if (eol != 0) {
            q->done = true;
            libpulse().pa_threaded_mainloop_signal(q->ml, 0);
          }
        },
        &q);
    wait(op, q.done);
    return OutputDevice{q.sink, q.description};
  }

  Result<std::unique_ptr<OutputStream>> open_stream(const OutputDevice& device, uint32_t sample_rate,
                                                    uint16_t channels, StreamCallbacks* callbacks) override;

  pa_threaded_mainloop* mainloop() const { return ml_; }
  pa_context* context() const { return ctx_; }
  std::string error_text() const { return libpulse().pa_strerror(libpulse().pa_context_errno(ctx_)); }

 private:
  PulseOutput() = default;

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
  PulseStream(std::shared_ptr<PulseOutput> owner, std::string device, pa_sample_spec format, StreamCallbacks* cb)
      : owner_(std::move(owner)), device_(std::move(device)), format_(format), cb_(cb) {}

  ~PulseStream() override {
    MainloopLock lock(owner_->mainloop());
    if (stream_) {
      libpulse().pa_stream_set_write_callback(stream_, nullptr, nullptr);
      libpulse().pa_stream_set_state_callback(stream_, nullptr, nullptr);
      libpulse().pa_stream_disconnect(stream_);
      libpulse().pa_stream_unref(stream_);
    }
  }

  Result<void> create() {
    MainloopLock lock(owner_->mainloop());
    pa_channel_map map;
    libpulse().pa_channel_map_init_auto(&map, format_.channels, PA_CHANNEL_MAP_DEFAULT);
    stream_ = libpulse().pa_stream_new(owner_->context(), "Marvolt playback", &format_, libpulse().pa_channel_map_valid(&map) ? &map : nullptr);
    if (!stream_) return fail(AppError::audio(owner_->error_text()));
    libpulse().pa_stream_set_write_callback(stream_, on_write, this);
    libpulse().pa_stream_set_state_callback(stream_, on_state, this);
    return {};
  }

  Result<void> start() override {
    MainloopLock lock(owner_->mainloop());
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(libpulse().pa_usec_to_bytes(40 * 1000, &format_));
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(libpulse().pa_usec_to_bytes(10 * 1000, &format_));
    attr.fragsize = static_cast<uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (libpulse().pa_stream_connect_playback(stream_, device_.c_str(), &attr, flags, nullptr, nullptr) < 0)
      return fail(AppError::audio(owner_->error_text()));
    for (;;) {
      const pa_stream_state_t st = libpulse().pa_stream_get_state(stream_);
      if (st == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(st)) return fail(AppError::audio(owner_->error_text()));
      libpulse().pa_threaded_mainloop_wait(owner_->mainloop());
    }
    started_ = true;
    return {};
  }

 private:
  static void on_write(pa_stream* s, size_t nbytes, void* p) {
    auto* self = static_cast<PulseStream*>(p);
    while (nbytes >= sizeof(float)) {
      void* data = nullptr;
      size_t len = nbytes;
      if (libpulse().pa_stream_begin_write(s, &data, &len) < 0 || !data) return;
      const size_t n = len / sizeof(float);
      if (n == 0) {
        libpulse().pa_stream_cancel_write(s);
        return;
      }
      self->cb_->render(static_cast<float*>(data), n);
      libpulse().pa_stream_write(s, data, n * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
      nbytes -= n * sizeof(float);
    }
  }

  static void on_state(pa_stream* s, void* p) {
    auto* self = static_cast<PulseStream*>(p);
    const pa_stream_state_t st = libpulse().pa_stream_get_state(s);
    if (self->started_ && st == PA_STREAM_FAILED) self->cb_->stream_error(self->owner_->error_text());
    libpulse().pa_threaded_mainloop_signal(self->owner_->mainloop(), 0);
  }

  std::shared_ptr<PulseOutput> owner_;
  std::string device_;
  pa_sample_spec format_;
  StreamCallbacks* cb_;
  pa_stream* stream_ = nullptr;
  bool started_ = false;
};

Result<std::unique_ptr<OutputStream>> PulseOutput::open_stream(const OutputDevice& device, uint32_t sample_rate,
                                                               uint16_t channels, StreamCallbacks* callbacks) {
  pa_sample_spec format{PA_SAMPLE_FLOAT32LE, sample_rate, static_cast<uint8_t>(channels)};
  if (channels == 0 || channels > PA_CHANNELS_MAX || !libpulse().pa_sample_spec_valid(&format))
    return fail(AppError::audio("unsupported stream format"));
  auto stream = std::make_unique<PulseStream>(shared_from_this(), device.id, format, callbacks);
  MV_TRYV(stream->create());
  return stream;
}

}  // namespace

std::shared_ptr<AudioOutput> connect_pulse_output() { return PulseOutput::connect(); }

std::shared_ptr<AudioOutput> choose_audio_output() {
  const char* forced = std::getenv("MARVOLT_AUDIO_OUTPUT");
  if (forced && std::strcmp(forced, "capture") == 0) return std::make_shared<CaptureOutput>();
  if (auto pulse = connect_pulse_output()) return pulse;
  MV_WARN(kTarget, "no sound server answered; playing into the capture output");
  return std::make_shared<CaptureOutput>();
}

}  // namespace marvolt::platform
