// One loaded track: the feed that reads and decodes its file on a thread of its own, the output
// stream on the default device and the playback position. The player thread owns it and never
// waits on the file; the output's callback only reads the sample ring.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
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
#include "platform/path_probe.hpp"

namespace marvolt::audio {

// Seconds to frames: truncated; negative gives 0, beyond the range the largest value.
uint64_t secs_to_frames(double secs, uint32_t sample_rate);

// The text shown for a device: "No output device" without one, "Unknown" when it has no name.
std::string device_display_name(const std::optional<platform::OutputDevice>& device);

// Whether the file plays: it opens and its first audio frames decode. A missing file is
// FileNotFound; any other failure an Io error with the reason, so that a player never answers
// ok for a file it could only play as silence.
Result<void> check_decodes(const std::string& path);

// How long one step of the feed on its file (opening it, a packet, a seek) may take before the
// file counts as not answering: the wait of any question to a file system.
inline constexpr std::chrono::milliseconds TRACK_READ_ANSWER_WAIT = platform::FILE_SYSTEM_ANSWER_WAIT;

// What a file that did not answer in time is reported as.
AppError not_answering_error(const std::string& path);

// What the file and its audio track state.
struct TrackFormat {
  uint32_t sample_rate = 0;
  uint16_t channels = 2;
  std::vector<platform::Speaker> speakers;
  std::optional<uint64_t> frame_count;
};

// The reading side of a track: its file, the container reader and the decoder, on a thread of
// their own. A file on a share that stops answering holds whichever thread reads it; the player
// thread takes the decoded audio from here and never waits on the file itself. The feed opens the
// file, decodes a little ahead of what was taken, seeks when asked, and tells how long its
// current step on the file has been out, so that a file that stops answering can be given up.
// One decoded buffer, beside the samples taken with it.
struct FeedChunk {
  size_t frames = 0;
  std::optional<uint64_t> start_frame;  // where the buffer sits in the track, when known
  bool converted = true;                // false: a sample format the conversion does not handle
};

class TrackFeed {
 public:
  using Clock = std::chrono::steady_clock;
  struct Shared;

  // Starts the feed's thread, which opens the file at once. `news` is called on that thread once
  // the opening's result or a seek's result has come; it must not call back into the feed.
  static std::unique_ptr<TrackFeed> start(std::string path, std::function<void()> news = {});
  // Tells the thread to end. It ends once its current step returns, which is never waited for:
  // a step held by a file system that stopped answering goes on in the background.
  ~TrackFeed();
  TrackFeed(const TrackFeed&) = delete;
  TrackFeed& operator=(const TrackFeed&) = delete;

  const std::string& path() const { return path_; }

  // The opening's result once it has come: the file's format, or why it could not be opened.
  std::optional<std::expected<TrackFormat, OpenError>> opened() const;
  // The same, waiting at most `at_most` for it.
  std::optional<std::expected<TrackFormat, OpenError>> wait_opened(Clock::duration at_most) const;

  enum class Take { Chunk, End, Waiting };
  // The next decoded buffer, as interleaved floats for the track's channels, into `samples`
  // (whose old storage goes back to the feed for a later buffer); End once the stream has ended;
  // Waiting when nothing came within `at_most`. Only the feed's own lock is waited for, never the
  // file: the buffers decoded since the last time are taken from the thread together.
  Take take(std::vector<float>& samples, FeedChunk& chunk, Clock::duration at_most);

  // Asks for a coarse seek to the time on the track (seconds from the first decoded sample, as
  // MediaReader::seek). Once it has landed, the buffers decoded before it are dropped; a later
  // request replaces one not yet made.
  void seek(double seconds);
  // The latest seek's result (the reader's error when it failed) once it has come, waiting at
  // most `at_most`; none while it is under way.
  std::optional<Result<void>> take_seek_result(Clock::duration at_most);

  // Whether the feed's current step on the file has been out longer than
  // TRACK_READ_ANSWER_WAIT: the file's file system does not answer.
  bool not_answering(Clock::time_point now) const;
  // When the current step will count as not answering; none while the feed is not at work.
  std::optional<Clock::time_point> answer_due() const;

 private:
  struct Decoded {
    std::vector<float> samples;
    FeedChunk info;
  };
  TrackFeed(std::string path, std::shared_ptr<Shared> shared) : path_(std::move(path)), shared_(std::move(shared)) {}

  std::string path_;
  std::shared_ptr<Shared> shared_;
  // The taker's side, never touched by the thread: buffers taken from the thread and not handed
  // out yet, and the storage of those handed back, to return to the thread.
  std::deque<Decoded> ready_;
  std::vector<std::vector<float>> spent_;
};

class LoadedTrack final : public platform::StreamCallbacks {
 public:
  // The track of a feed that has opened its file (one whose opening has not come is a file that
  // does not answer).
  static Result<std::unique_ptr<LoadedTrack>> open(std::unique_ptr<TrackFeed> feed, const AudioPlaybackConfig& config,
                                                   double target_lufs, double volume, platform::AudioOutput& output);
  // The same for a file, whose opening is waited for as long as it makes progress.
  static Result<std::unique_ptr<LoadedTrack>> open(const std::string& path, const AudioPlaybackConfig& config,
                                                   double target_lufs, double volume, platform::AudioOutput& output);
  ~LoadedTrack() override;

  // One turn's work: what the last turn could not hand to the output, a chunk of the silence
  // between passes, or one decoded packet. A turn whose packet or seek has not come from the
  // feed waits for it at most a tenth of a second.
  void render_step();
  // A seek asked for by the user: seconds from the trim start; a target before the start of
  // the file is its start. The output fades across the jump once the feed has landed there.
  void seek(double position_secs);
  // Takes the result of a seek that has landed meanwhile, without waiting (a paused track).
  void settle_seek();
  // The track waited for its file while the feed's step on it had been out longer than a file
  // system is waited for: the file does not answer, and the track is to be given up.
  bool not_answering() const { return not_answering_; }
  const std::string& path() const { return feed_->path(); }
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
  LoadedTrack(std::unique_ptr<TrackFeed> feed, size_t ring_capacity) : feed_(std::move(feed)), ring_(ring_capacity) {}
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
  // Moves the reader to the time without marking an edge (the start of the next pass); when the
  // reader could not seek, nothing changes.
  void seek_to(double position_secs);
  // Asks the feed for the seek; until it has landed the track renders nothing and counts as
  // not finished. `edge`: the output fades across the jump; `quiet`: a failure is not logged.
  void request_seek(double position_secs, bool edge, bool quiet);
  // Applies the pending seek's result once the feed has it, waiting at most `wait`; false while
  // it has not come.
  bool await_seek(std::chrono::steady_clock::duration wait);
  // Notes a wait on the feed, which counts as the file not answering once its step has been
  // out too long.
  void waited_for_feed();
  void end_pass();
  // The reader's side of the fades at edges and at the end of what a paused track left.
  void smooth_edges(float* out, size_t n, size_t from, bool holding, size_t end) noexcept;
  // Whether fades and dips leave every factor at 1 over the span of positions.
  bool factors_constant(double from, double to) const;
  // The same for frames [first, stop) of the scratch buffer.
  bool stretch_constant(size_t first, size_t stop) const;
  void shape(size_t first, size_t stop, float* out);
  double region_length() const;

  std::unique_ptr<TrackFeed> feed_;
  // A seek asked of the feed that has not landed yet.
  struct PendingSeek {
    double target_secs = 0;    // of the file
    double position_secs = 0;  // as asked, from the trim start
    bool edge = false;
    bool quiet = false;
    bool was_finished = false;  // restored when the seek fails
  };
  std::optional<PendingSeek> seek_;
  FeedChunk chunk_;
  bool not_answering_ = false;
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
  // The decoded buffer as floats, taken from the feed (which gets its storage back with the next
  // one), and what it became, shaped; scratch_[pending_at_, pending_end_) still waits for the
  // output.
  std::vector<float> decoded_;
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
