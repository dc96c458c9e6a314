#include "platform/capture_output.hpp"

#include <chrono>
#include <thread>

#include "log/log.hpp"

namespace marvolt::platform {

struct CaptureOutput::Shared {
  std::atomic<double> pace{1.0};
  std::atomic<bool> recording{false};
  std::atomic<bool> recording_silence{false};
  std::atomic<uint64_t> consumed{0};
  std::atomic<int> streams_opened{0};
  std::atomic<uint64_t> error_generation{0};

  mutable std::mutex mutex;
  std::optional<std::string> device{CaptureOutput::kDeviceName};
  std::optional<std::string> fail_next;
  std::string error_text;
  std::vector<float> recorded;
  std::string last_device;
  StreamFormat last_format;
};

namespace {

class CaptureStream : public OutputStream {
 public:
  CaptureStream(std::shared_ptr<CaptureOutput::Shared> shared, uint32_t rate, uint16_t channels, StreamCallbacks* cb)
      : shared_(std::move(shared)), rate_(rate), channels_(channels), cb_(cb) {}
  ~CaptureStream() override {
    running_.store(false);
    if (thread_.joinable()) thread_.join();
  }

  Result<void> start() override {
    if (thread_.joinable()) return {};
    running_.store(true);
    seen_errors_ = shared_->error_generation.load();
    thread_ = std::thread([this] { loop(); });
    return {};
  }

 private:
  void loop() {
    log::set_thread_name("capture-output");
    using clock = std::chrono::steady_clock;
    constexpr auto kPeriod = std::chrono::milliseconds(5);
    std::vector<float> buf(8192);
    double owed = 0;  // samples due at the current pace but not yet pulled
    auto last = clock::now();
    bool idle = false;
    clock::time_point idle_since{};
    while (running_.load()) {
      if (const uint64_t g = shared_->error_generation.load(); g != seen_errors_) {
        seen_errors_ = g;
        std::string text;
        {
          std::lock_guard lock(shared_->mutex);
          text = shared_->error_text;
        }
        cb_->stream_error(text);
      }
      const double pace = shared_->pace.load();
      const auto now = clock::now();
      const double dt = std::chrono::duration<double>(now - last).count();
      last = now;
      if (pace == 0) {
        owed = 0;
        std::this_thread::sleep_for(kPeriod);
        continue;
      }
      size_t want;
      if (pace < 0) {
        want = buf.size();
      } else {
        owed = std::min(owed + dt * pace * rate_ * channels_, static_cast<double>(buf.size()));
        want = static_cast<size_t>(owed) / channels_ * channels_;
        if (want == 0) {
          std::this_thread::sleep_for(kPeriod);
          continue;
        }
      }
      const size_t real = cb_->render(buf.data(), want);
      const size_t kept = pace > 0 && shared_->recording_silence.load() ? want : real;
      if (shared_->recording.load() && kept > 0) {
        std::lock_guard lock(shared_->mutex);
        shared_->recorded.insert(shared_->recorded.end(), buf.begin(), buf.begin() + static_cast<long>(kept));
      }
      if (pace < 0) {
        shared_->consumed.fetch_add(real);
        // Keep up with a writer that is producing, so it never waits on a full buffer; back
        // off once nothing has come for a while.
        if (real > 0) {
          idle = false;
        } else if (!idle) {
          idle = true;
          idle_since = clock::now();
        } else if (clock::now() - idle_since < std::chrono::milliseconds(2)) {
          std::this_thread::yield();
        } else {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      } else {
        // A device plays silence when nothing is there; only real samples are recorded.
        shared_->consumed.fetch_add(want);
        owed -= static_cast<double>(want);
        std::this_thread::sleep_for(kPeriod);
      }
    }
  }

  std::shared_ptr<CaptureOutput::Shared> shared_;
  uint32_t rate_;
  uint16_t channels_;
  StreamCallbacks* cb_;
  std::atomic<bool> running_{false};
  uint64_t seen_errors_ = 0;
  std::thread thread_;
};

}  // namespace

CaptureOutput::CaptureOutput(double pace) : shared_(std::make_shared<Shared>()) { shared_->pace.store(pace); }
CaptureOutput::~CaptureOutput() = default;

std::optional<OutputDevice> CaptureOutput::default_device() {
  std::lock_guard lock(shared_->mutex);
  if (!shared_->device) return std::nullopt;
  return OutputDevice{*shared_->device, *shared_->device};
}

Result<std::unique_ptr<OutputStream>> CaptureOutput::open_stream(const OutputDevice& device, const StreamFormat& format,
                                                                 StreamCallbacks* callbacks) {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->fail_next) {
      std::string text = std::move(*shared_->fail_next);
      shared_->fail_next.reset();
      return fail(AppError::audio(std::move(text)));
    }
    if (format.sample_rate == 0 || format.channels == 0) return fail(AppError::audio("invalid stream format"));
    shared_->last_device = device.id;
    shared_->last_format = format;
  }
  shared_->streams_opened.fetch_add(1);
  return std::make_unique<CaptureStream>(shared_, format.sample_rate, format.channels, callbacks);
}

void CaptureOutput::set_pace(double pace) { shared_->pace.store(pace); }
void CaptureOutput::set_recording(bool on, bool with_silence) {
  shared_->recording_silence.store(with_silence);
  shared_->recording.store(on);
}
uint64_t CaptureOutput::consumed() const { return shared_->consumed.load(); }
int CaptureOutput::streams_opened() const { return shared_->streams_opened.load(); }

void CaptureOutput::set_default_device(std::optional<std::string> name) {
  std::lock_guard lock(shared_->mutex);
  shared_->device = std::move(name);
}

void CaptureOutput::fail_next_open(std::string text) {
  std::lock_guard lock(shared_->mutex);
  shared_->fail_next = std::move(text);
}

void CaptureOutput::raise_stream_error(std::string text) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->error_text = std::move(text);
  }
  shared_->error_generation.fetch_add(1);
}

std::vector<float> CaptureOutput::recorded() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->recorded;
}

void CaptureOutput::clear_recorded() {
  std::lock_guard lock(shared_->mutex);
  shared_->recorded.clear();
}

std::string CaptureOutput::last_stream_device() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->last_device;
}

StreamFormat CaptureOutput::last_stream_format() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->last_format;
}

}  // namespace marvolt::platform
