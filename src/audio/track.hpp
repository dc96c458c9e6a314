// One loaded track: the open file, its decoder, the output stream on the default device and
// the playback position. The player thread owns it; the output's callback only reads the
// sample ring.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/decoder.hpp"
#include "audio/gain.hpp"
#include "audio/playback.hpp"
#include "audio/sample_ring.hpp"
#include "core/error.hpp"
#include "platform/audio_output.hpp"

namespace marvolt::audio {

// Seconds to frames: truncated; negative gives 0, beyond the range the largest value.
uint64_t secs_to_frames(double secs, uint32_t sample_rate);

// The text shown for a device: "No output device" without one, "Unknown" when it has no name.
std::string device_display_name(const std::optional<platform::OutputDevice>& device);

// Whether the file plays: it opens and its first audio frames decode. A missing file is
// FileNotFound; any other failure an Io error with the reason, so that a player never answers
// ok for a file it could only play as silence.
Result<void> check_decodes(const std::string& path);

class LoadedTrack final : public platform::StreamCallbacks {
 public:
  static Result<std::unique_ptr<LoadedTrack>> open(const std::string& path, const AudioPlaybackConfig& config,
                                                   double target_lufs, double volume, platform::AudioOutput& output);
  ~LoadedTrack() override;

  // One turn's work: what the last turn could not hand to the output, a chunk of the silence
  // between passes, or one decoded packet.
  void render_step();
  // A seek asked for by the user: seconds from the trim start; a target before the start of
  // the file is its start. The output fades across the jump.
  void seek(double position_secs);
  // Replaces fades, loop settings and dips; trims and loudness stay.
  void update_config(const AudioPlaybackConfig& config);
  void duck_now(double depth, double duration_secs);

  // Rebuilds the output stream on the current default device, after the device changed or
  // the stream failed. The error is the one opening would give.
  Result<void> reopen_output(platform::AudioOutput& output);
  bool needs_new_output(platform::AudioOutput& output) const;
  bool stream_failed() const { return stream_failed_.load(); }

  // Paused, the output plays out what it holds and fades at its end; resumed, it fades in.
  bool playing() const { return playing_; }
  void set_playing(bool playing);

  double position() const;
  double elapsed() const { return loop_offset_secs_ + position(); }
  double duration_secs() const { return duration_secs_; }
  double trim_start_secs() const { return config_.trim_start_secs; }
  bool loop_active() const { return config_.loop_active; }
  uint32_t pass() const { return pass_; }
  // The last pass has been rendered.
  bool finished() const { return finished_; }
  // After the last pass: true once every sample has gone out and the output has played what it
  // held (each wait bounded, so a stalled device ends the track too). Called once a turn.
  bool played_out();
  const std::string& device_id() const { return device_id_; }
  const std::string& device_name() const { return device_name_; }
  double take_loudness_reading() { return take_meter_reading(meter_); }
  double gain() const { return gain_.value; }

  double volume = 1.0;

  // Output side.
  size_t render(float* out, size_t n) noexcept override;
  void stream_error(std::string_view text) noexcept override;

 private:
  using Deadline = std::chrono::steady_clock::time_point;
  LoadedTrack(std::unique_ptr<MediaReader> reader, size_t ring_capacity) : reader_(std::move(reader)), ring_(ring_capacity) {}
  // Runs frames [first, stop) of the scratch buffer through the gain pipeline to the output.
  void push_shaped(size_t first, size_t stop);
  // Writes what waits in `scratch_` for the output, until the deadline; what does not fit waits
  // for the next turn, unless the output took nothing at all meanwhile (a stalled device).
  void flush_pending(Deadline deadline, size_t read_before);
  bool has_pending() const { return pending_at_ < pending_end_; }
  // Sleeps about as long as the output takes to make room for `wanted` samples, never past
  // the deadline.
  void wait_for_room(size_t wanted, Deadline deadline) const;
  size_t push_silence(size_t n);
  // Moves the reader to the time without marking an edge (the start of the next pass); false
  // when the reader could not seek, and then nothing changed.
  bool seek_to(double position_secs);
  void end_pass();
  // The reader's side of the fades at edges and at the end of what a paused track left.
  void smooth_edges(float* out, size_t n, size_t from, bool holding, size_t end) noexcept;
  // Whether fades and dips leave every factor at 1 over the span of positions.
  bool factors_constant(double from, double to) const;
  // The same for frames [first, stop) of the scratch buffer.
  bool stretch_constant(size_t first, size_t stop) const;
  void shape(size_t first, size_t stop, float* out);
  double region_length() const;

  std::unique_ptr<MediaReader> reader_;
  AudioPlaybackConfig config_;
  std::optional<LiveDip> live_dip_;
  DipCurve dips_;  // the planned and live dips, ready to read
  std::optional<uint64_t> end_frame_;
  double duration_secs_ = 0;
  uint64_t start_frame_ = 0;
  uint64_t current_frame_ = 0;
  // Frames before this one (the target of the latest seek) are decoded but not played, since
  // the reader's seeks land early.
  uint64_t play_from_frame_ = 0;
  bool resync_ = false;  // take the position of the next decoded buffer as the real one
  NormalisationGain gain_;
  uint64_t silence_left_ = 0;
  double loop_offset_secs_ = 0;
  Meter meter_;
  uint32_t sample_rate_ = 0;
  uint32_t pass_ = 1;
  uint16_t channels_ = 2;
  bool finished_ = false;
  // The decoded buffer as floats, shaped there in place; scratch_[pending_at_, pending_end_)
  // still waits for the output.
  std::vector<float> scratch_;
  size_t pending_at_ = 0;
  size_t pending_end_ = 0;
  bool playing_ = true;
  std::atomic<bool> holding_{false};  // paused: nothing more is written until resumed
  enum class EndPhase { Writing, Emptying, Draining } end_phase_ = EndPhase::Writing;
  Deadline end_deadline_{};
  // Reader side: the gain of the fades at edges, and their length in frames.
  double edge_gain_ = 1.0;
  double edge_step_ = 1.0;
  platform::StreamFormat format_;
  std::string device_id_;
  std::string device_name_;
  std::atomic<bool> stream_failed_{false};
  SampleRing ring_;
  // Declared last: destroyed first, so the callback never sees a dead ring.
  std::unique_ptr<platform::OutputStream> stream_;
};

}  // namespace marvolt::audio
