#include "audio/track.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include <pthread.h>

#include "audio/log_target.hpp"
#include "log/log.hpp"

namespace marvolt::audio {

namespace {

constexpr size_t kSilenceChunk = 32768;
// How long a turn waits for the output to make room. What still does not fit waits for the
// next turn; only an output that took nothing at all in that time (a stalled device) loses it.
constexpr auto kPushWait = std::chrono::milliseconds(100);
// How long the sound system may take to play out what it holds at the end of a track.
constexpr auto kDrainWait = std::chrono::seconds(2);
// The fades that keep pause, resume and seek from clicking.
constexpr double kEdgeFadeSecs = 0.008;
// Packets that fall wholly before the seek target are skipped several to a turn.
constexpr int kMaxSkippedPacketsPerTurn = 64;
// How long a turn waits for the feed's next packet or seek; the player applies its commands
// between turns.
constexpr auto kFeedWait = std::chrono::milliseconds(100);

AppError open_error(const std::string& path, const OpenError& e) {
  switch (e.kind) {
    case OpenFailure::Missing: return AppError::file_not_found(path);
    case OpenFailure::Open: return AppError::audio(fmt::format("Cannot open {}: {}", path, e.detail));
    case OpenFailure::Probe: {
      const auto ext = extension_hint(path);
      if (ext && (*ext == "aac" || *ext == "m4a"))
        return AppError::audio("Este archivo no se pudo reproducir. Prueba con formato MP3 o FLAC.");
      return AppError::audio(fmt::format("Cannot probe {}: {}", path, e.detail));
    }
    case OpenFailure::NoTrack: return AppError::audio(fmt::format("No audio track in {}", path));
    case OpenFailure::NoSampleRate: return AppError::audio("Unknown sample rate");
    case OpenFailure::NoDecoder: return AppError::audio(fmt::format("Cannot decode {}: {}", path, e.detail));
  }
  return AppError::audio(path);
}

}  // namespace

uint64_t secs_to_frames(double secs, uint32_t sample_rate) {
  const double f = secs * static_cast<double>(sample_rate);
  if (!(f > 0)) return 0;
  if (f >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(f);
}

std::string device_display_name(const std::optional<platform::OutputDevice>& device) {
  if (!device) return "No output device";
  return device->name.value_or("Unknown");
}

Result<void> check_decodes(const std::string& path) {
  auto reader = MediaReader::open(path);
  if (!reader) {
    AppError e = open_error(path, reader.error());
    if (e.kind() == AppError::Kind::FileNotFound) return fail(std::move(e));
    return fail(AppError::io(e.message()));
  }
  // Packets of other tracks and ones that do not decode are passed over, as playing does.
  for (int i = 0; i < kMaxSkippedPacketsPerTurn; ++i) {
    switch ((*reader)->next()) {
      case MediaReader::Step::Frames: return {};
      case MediaReader::Step::Skip: continue;
      case MediaReader::Step::End: return fail(AppError::io(fmt::format("Cannot decode {}: no audio in the file", path)));
    }
  }
  return fail(AppError::io(fmt::format("Cannot decode {}: no packet of its audio track decodes", path)));
}

Result<std::unique_ptr<LoadedTrack>> LoadedTrack::open(const std::string& path, const AudioPlaybackConfig& config,
                                                       double target_lufs, double volume,
                                                       platform::AudioOutput& output) {
  auto feed = TrackFeed::start(path);
  while (!feed->wait_opened(kFeedWait) && !feed->not_answering(std::chrono::steady_clock::now())) {
  }
  return open(std::move(feed), config, target_lufs, volume, output);
}

Result<std::unique_ptr<LoadedTrack>> LoadedTrack::open(std::unique_ptr<TrackFeed> feed,
                                                       const AudioPlaybackConfig& config, double target_lufs,
                                                       double volume, platform::AudioOutput& output) {
  const auto opened = feed->opened();
  if (!opened) return fail(not_answering_error(feed->path()));
  if (!*opened) return fail(open_error(feed->path(), opened->error()));
  const TrackFormat& file = **opened;
  const uint32_t rate = file.sample_rate;
  const uint16_t channels = file.channels;
  const size_t capacity = std::max<size_t>(static_cast<size_t>(channels) * rate / 5, 4096);
  std::unique_ptr<LoadedTrack> t(new LoadedTrack(std::move(feed), capacity));
  t->config_ = config;
  t->dips_ = DipCurve(config, std::nullopt);
  t->sample_rate_ = rate;
  t->channels_ = channels;
  t->format_ = platform::StreamFormat{rate, channels, file.speakers};
  t->edge_step_ = 1.0 / std::max(1.0, kEdgeFadeSecs * rate);
  const auto frames = file.frame_count;
  t->duration_secs_ = frames ? static_cast<double>(*frames) / rate : 300.0;
  t->start_frame_ = secs_to_frames(config.trim_start_secs, rate);
  if (config.trim_end_secs) t->end_frame_ = secs_to_frames(*config.trim_end_secs, rate);
  t->gain_.value = normalisation_gain(config.measured_lufs, target_lufs);
  t->volume = volume;
  // Frames before the trim start are skipped. Where a seek really lands shows in the first
  // decoded buffer; a failed seek leaves the reader at the start of the file, and is no error.
  t->play_from_frame_ = t->start_frame_;
  t->current_frame_ = 0;
  t->resync_ = true;
  if (config.trim_start_secs > 0.1) t->request_seek(0, false, true);

  const auto device = output.default_device();
  if (!device) return fail(AppError::audio("No audio output device available"));
  auto stream = output.open_stream(*device, t->format_, t.get());
  if (!stream) return fail(AppError::audio(fmt::format("Cannot create audio stream: {}", stream.error().message())));
  if (auto r = (*stream)->start(); !r)
    return fail(AppError::audio(fmt::format("Cannot start audio stream: {}", r.error().message())));
  t->stream_ = std::move(*stream);
  t->device_id_ = device->id;
  t->device_name_ = device_display_name(device);
  return t;
}

LoadedTrack::~LoadedTrack() { stream_.reset(); }

double LoadedTrack::position() const {
  if (current_frame_ < start_frame_) return 0.0;
  return static_cast<double>(current_frame_ - start_frame_) / sample_rate_;
}

double LoadedTrack::region_length() const {
  const double end = end_frame_ ? static_cast<double>(*end_frame_) / sample_rate_ : duration_secs_;
  return end - config_.trim_start_secs;
}

void LoadedTrack::push_shaped(size_t first, size_t stop) {
  const size_t n = (stop - first) * channels_;
  if (n == 0) return;
  const Deadline deadline = std::chrono::steady_clock::now() + kPushWait;
  const size_t read_before = ring_.read_position();
  // Shaped from the decoded buffer, which the feed's thread wrote and which is only read here,
  // into the track's own buffer, which stays in this core's cache, and only then written to the
  // ring, which the output's thread reads (see SampleRing::write).
  pending_at_ = first * channels_;
  pending_end_ = pending_at_ + n;
  shape(first, stop, scratch_.data() + pending_at_);
  // Only a stretch of at most half the ring waits for all its room at once, so that the output
  // always has plenty left to play meanwhile; larger ones go in as room comes.
  // Once the output is full, the writer waits for room for a good part of the ring rather than
  // for this stretch alone, so that it wakes once for several stretches, not for each.
  if (n <= ring_.capacity() / 2)
    while (ring_.free_space() < n && std::chrono::steady_clock::now() < deadline)
      wait_for_room(std::max(n, ring_.capacity() / 4), deadline);
  flush_pending(deadline, read_before);
}

void LoadedTrack::wait_for_room(size_t wanted, Deadline deadline) const {
  // The output frees room as it plays, so the room missing comes in about the time it takes
  // to play that many samples. A device that reads in bursts or not at all is looked at again
  // after a fiftieth of a second at the most.
  constexpr auto kShortest = std::chrono::microseconds(500);
  constexpr auto kLongest = std::chrono::milliseconds(20);
  const size_t room = ring_.free_space();
  const size_t missing = wanted > room ? wanted - room : 0;
  const auto playing_time = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(static_cast<double>(missing) / (static_cast<double>(sample_rate_) * channels_)));
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return;
  std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
      {std::max<std::chrono::steady_clock::duration>(playing_time, kShortest), kLongest, left}));
}

void LoadedTrack::flush_pending(Deadline deadline, size_t read_before) {
  for (;;) {
    pending_at_ += ring_.write(scratch_.data() + pending_at_, pending_end_ - pending_at_);
    if (!has_pending()) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      // A device that plays, however slowly, gets the rest on the next turn; one that took
      // nothing for the whole wait has stalled, and the player must not wait on it for ever.
      if (ring_.read_position() == read_before) break;
      return;
    }
    wait_for_room(std::min(pending_end_ - pending_at_, ring_.capacity() / 2), deadline);
  }
  pending_at_ = pending_end_ = 0;
}

size_t LoadedTrack::push_silence(size_t n) {
  const Deadline deadline = std::chrono::steady_clock::now() + kPushWait;
  size_t written = 0;
  for (;;) {
    written += ring_.write_zeros(n - written);
    if (written == n || std::chrono::steady_clock::now() >= deadline) return written;
    wait_for_room(std::min(n - written, ring_.capacity() / 2), deadline);
  }
}

void LoadedTrack::render_step() {
  // What waits for the output belongs before a seek that has not landed yet.
  if (seek_ && !await_seek(kFeedWait)) return;
  if (has_pending()) {
    flush_pending(std::chrono::steady_clock::now() + kPushWait, ring_.read_position());
    return;
  }
  if (finished_) return;
  if (silence_left_ > 0) {
    // Only what the output took counts, so the pause lasts as long as configured.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(silence_left_, kSilenceChunk));
    silence_left_ -= push_silence(n);
    if (silence_left_ == 0) seek_to(0);
    return;
  }
  for (int skipped = 0;; ++skipped) {
    const TrackFeed::Take got = feed_->take(decoded_, chunk_, skipped == 0 ? kFeedWait : std::chrono::milliseconds(0));
    if (got == TrackFeed::Take::Waiting) {
      if (skipped == 0) waited_for_feed();
      return;
    }
    if (got == TrackFeed::Take::End) {
      end_pass();
      return;
    }
    if (resync_ && chunk_.start_frame) current_frame_ = *chunk_.start_frame;
    resync_ = false;
    const size_t frames = chunk_.frames;
    if (!chunk_.converted) return;
    if (scratch_.size() < frames * channels_) scratch_.resize(frames * channels_);

    size_t first = 0;
    if (current_frame_ < play_from_frame_) first = static_cast<size_t>(std::min<uint64_t>(frames, play_from_frame_ - current_frame_));
    if (first == frames) {
      current_frame_ += frames;
      if (skipped < kMaxSkippedPacketsPerTurn) continue;
      return;
    }
    // The pass ends at the trim end, possibly inside this buffer.
    size_t stop = frames;
    bool pass_ends = false;
    if (end_frame_ && *end_frame_ < current_frame_ + frames) {
      stop = std::max<size_t>(first, *end_frame_ > current_frame_ ? static_cast<size_t>(*end_frame_ - current_frame_) : 0);
      pass_ends = true;
    }
    push_shaped(first, stop);
    if (pass_ends) {
      current_frame_ += stop;
      end_pass();
    } else {
      current_frame_ += frames;
    }
    return;
  }
}

bool LoadedTrack::factors_constant(double from, double to) const {
  const AudioPlaybackConfig& c = config_;
  if (c.fade_in_secs > 0 && from < c.fade_in_secs) return false;
  if (c.fade_out_secs > 0 && to > region_length() - c.fade_out_secs) return false;
  if (c.loop_active && c.loop_fades_between && pass_ >= 2 && from < std::max(c.fade_in_secs, 0.5)) return false;
  const double e_from = loop_offset_secs_ + from, e_to = loop_offset_secs_ + to;
  auto touches = [](double centre, double duration, double a, double b) {
    return !(b <= centre - duration / 2 || a >= centre + duration / 2);
  };
  if (live_dip_ && touches(live_dip_->center_secs, live_dip_->duration_secs, e_from, e_to)) return false;
  if (c.ducks.empty()) return true;
  double u_from = e_from, u_to = e_to;
  if (c.ducks_repeat_secs && *c.ducks_repeat_secs > 0) {
    u_from = std::fmod(e_from, *c.ducks_repeat_secs);
    u_to = std::fmod(e_to, *c.ducks_repeat_secs);
    if (u_to < u_from) return false;  // the span wraps round the period
  }
  for (const DuckWindow& w : c.ducks)
    if (!(w.duration_secs <= 0) && touches(w.center_secs, w.duration_secs, u_from, u_to)) return false;
  return true;
}

bool LoadedTrack::stretch_constant(size_t first, size_t stop) const {
  const PassTiming timing{start_frame_, sample_rate_, region_length(), loop_offset_secs_, pass_};
  return factors_constant(timing.position(current_frame_ + first), timing.position(current_frame_ + stop - 1));
}

void LoadedTrack::shape(size_t first, size_t stop, float* out) {
  const PassTiming timing{start_frame_, sample_rate_, region_length(), loop_offset_secs_, pass_};
  const uint64_t first_frame = current_frame_ + first;
  const float* in = decoded_.data() + first * channels_;
  const size_t frames = stop - first;
  // Outside fades and dips every factor is 1: the stretch is scaled as a whole.
  if (stretch_constant(first, stop)) {
    apply_gain_block(in, out, frames * channels_, gain_, volume, meter_);
    return;
  }
  apply_gain_curves(in, out, frames, channels_, first_frame, timing, config_, dips_, gain_, volume, meter_);
}

void LoadedTrack::end_pass() {
  const uint32_t limit = config_.loop_count.value_or(4294967295u);
  if (config_.loop_active && pass_ < limit) {
    pass_ += 1;
    loop_offset_secs_ += std::max(config_.loop_demora_between_secs, 0.0) + region_length();
    if (config_.loop_demora_between_secs > 0) {
      const double samples = config_.loop_demora_between_secs * sample_rate_ * channels_;
      silence_left_ = samples >= 1.8e19 ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(samples);
      if (silence_left_ == 0) seek_to(0);
    } else {
      seek_to(0);
    }
    return;
  }
  finished_ = true;
  end_phase_ = EndPhase::Writing;
}

void LoadedTrack::seek(double position_secs) { request_seek(position_secs, true, false); }

void LoadedTrack::seek_to(double position_secs) { request_seek(position_secs, false, false); }

void LoadedTrack::request_seek(double position_secs, bool edge, bool quiet) {
  double target = position_secs + config_.trim_start_secs;
  if (!(target >= 0)) target = 0;
  feed_->seek(target);
  PendingSeek asked{target, position_secs, edge, quiet, finished_};
  // A seek that replaces one not landed yet keeps its edge and what it found.
  if (seek_) {
    asked.edge = asked.edge || seek_->edge;
    asked.was_finished = seek_->was_finished;
  }
  seek_ = asked;
  finished_ = false;
}

bool LoadedTrack::await_seek(std::chrono::steady_clock::duration wait) {
  auto landed = feed_->take_seek_result(wait);
  if (!landed) {
    waited_for_feed();
    return false;
  }
  const PendingSeek asked = *seek_;
  seek_.reset();
  if (!*landed) {
    finished_ = asked.was_finished;
    if (!asked.quiet)
      MV_WARN(kPlayerLogTarget, "Seek failed", log::text("e", landed->error().message()),
              log::kv("position_secs", asked.position_secs));
    return true;
  }
  // Counted from where the reader really landed (known from the next buffer); the frames
  // up to the target are skipped.
  current_frame_ = secs_to_frames(asked.target_secs, sample_rate_);
  play_from_frame_ = current_frame_;
  resync_ = true;
  if (asked.edge) {
    // What waited for the output belongs before the jump; the output fades out where the old
    // audio ends and in where the new begins.
    pending_at_ = pending_end_ = 0;
    ring_.mark_edge();
  }
  return true;
}

void LoadedTrack::settle_seek() {
  if (seek_) await_seek(std::chrono::milliseconds(0));
}

void LoadedTrack::waited_for_feed() {
  if (feed_->not_answering(std::chrono::steady_clock::now())) not_answering_ = true;
}

void LoadedTrack::set_playing(bool playing) {
  playing_ = playing;
  holding_.store(!playing, std::memory_order_release);
}

bool LoadedTrack::played_out() {
  if (!finished_) return false;
  const auto now = std::chrono::steady_clock::now();
  switch (end_phase_) {
    case EndPhase::Writing:
      if (has_pending()) return false;
      end_phase_ = EndPhase::Emptying;
      // The ring's length and a little more: a device that plays empties it by then.
      end_deadline_ = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(
                                static_cast<double>(ring_.capacity()) / (static_cast<double>(sample_rate_) * channels_) + 0.1));
      [[fallthrough]];
    case EndPhase::Emptying:
      if (ring_.size() != 0 && now < end_deadline_) return false;
      if (!stream_) return true;
      stream_->drain();
      end_phase_ = EndPhase::Draining;
      end_deadline_ = now + kDrainWait;
      [[fallthrough]];
    case EndPhase::Draining: return !stream_ || stream_->drained() || now >= end_deadline_;
  }
  return true;
}

void LoadedTrack::update_config(const AudioPlaybackConfig& c) {
  config_.fade_in_secs = c.fade_in_secs;
  config_.fade_out_secs = c.fade_out_secs;
  config_.loop_active = c.loop_active;
  config_.loop_fades_between = c.loop_fades_between;
  config_.loop_count = c.loop_count;
  config_.loop_demora_between_secs = c.loop_demora_between_secs;
  config_.ducks = c.ducks;
  config_.ducks_repeat_secs = c.ducks_repeat_secs;
  dips_ = DipCurve(config_, live_dip_);
}

void LoadedTrack::duck_now(double depth, double duration_secs) {
  live_dip_ = LiveDip{elapsed() + duration_secs / 2.0, duration_secs, depth};
  dips_ = DipCurve(config_, live_dip_);
}

bool LoadedTrack::needs_new_output(platform::AudioOutput& output) const {
  if (!stream_ || stream_failed_.load()) return true;
  const auto device = output.default_device();
  return device && device->id != device_id_;
}

Result<void> LoadedTrack::reopen_output(platform::AudioOutput& output) {
  stream_.reset();
  const auto device = output.default_device();
  if (!device) return fail(AppError::audio("No audio output device available"));
  auto stream = output.open_stream(*device, format_, this);
  if (!stream) return fail(AppError::audio(fmt::format("Cannot create audio stream: {}", stream.error().message())));
  if (auto r = (*stream)->start(); !r)
    return fail(AppError::audio(fmt::format("Cannot start audio stream: {}", r.error().message())));
  stream_ = std::move(*stream);
  stream_failed_.store(false);
  device_id_ = device->id;
  device_name_ = device_display_name(device);
  return {};
}

size_t LoadedTrack::render(float* out, size_t n) noexcept {
  // Paused, nothing more comes after what the ring holds now.
  const bool holding = holding_.load(std::memory_order_acquire);
  const size_t end = ring_.write_position();
  const size_t from = ring_.read_position();
  const size_t got = ring_.read(out, n);
  std::fill(out + got, out + n, 0.0f);
  smooth_edges(out, got, from, holding, end);
  return got;
}

// The gain falls to 0 over the last frames before an edge (a seek's jump, or the end of what a
// paused track left) and rises again by the same steps after it; elsewhere it is 1 and the
// samples pass untouched.
void LoadedTrack::smooth_edges(float* out, size_t n, size_t from, bool holding, size_t end) noexcept {
  const size_t ch = channels_;
  const double fade_frames = 1.0 / edge_step_;
  const auto reach = static_cast<size_t>(fade_frames) * ch + ch;
  std::optional<size_t> edge = ring_.next_edge();
  while (edge && *edge <= from) {
    ring_.pass_edge();
    edge = ring_.next_edge();
  }
  if (edge_gain_ >= 1.0 && (!edge || *edge >= from + n + reach) && (!holding || end >= from + n + reach)) return;
  for (size_t i = 0; i < n; i += ch) {
    const size_t at = from + i;
    while (edge && *edge <= at) {
      ring_.pass_edge();
      edge = ring_.next_edge();
    }
    double desired = 1.0;
    if (edge) desired = std::min(desired, static_cast<double>((*edge - at) / ch) / fade_frames);
    if (holding) desired = std::min(desired, static_cast<double>((end - at) / ch) / fade_frames);
    edge_gain_ = std::min(desired, edge_gain_ + edge_step_);
    if (edge_gain_ < 1.0)
      for (size_t c = 0; c < ch && i + c < n; ++c) out[i + c] = static_cast<float>(out[i + c] * edge_gain_);
  }
}

void LoadedTrack::stream_error(std::string_view text) noexcept {
  stream_failed_.store(true);
  MV_ERROR(kPlayerLogTarget, "Audio output stream error", log::text("err", std::string(text)));
}

// ---- the feed ---------------------------------------------------------------------------------

namespace {

using FeedClock = TrackFeed::Clock;

// How much decoded audio the feed keeps ready ahead of the taker: more than the output's ring
// holds, so that a file system that answers slowly is not heard. The thread, once it has that
// much, waits until the taker has taken it, and a taker that found nothing is woken once a
// quarter of it is there (or the end), less than the ring plays meanwhile: each side is woken
// once for several packets, not for each.
constexpr double kDecodedAheadSecs = 0.5;
// Sample buffers kept for reuse, so that decoding allocates none while a track plays.
constexpr size_t kSpareBuffers = 64;

}  // namespace

struct TrackFeed::Shared {
  using DecodedChunk = TrackFeed::Decoded;

  std::mutex mutex;
  std::condition_variable for_taker;  // the opening, decoded audio, the end or a seek's result came
  std::condition_variable for_feed;   // room, a seek or the end was asked for
  std::function<void()> news;         // set before the thread starts, never changed
  size_t ahead_frames = 1;            // how much the thread decodes ahead (set once opened)
  bool taker_waiting = false;         // a taker waits on an empty feed
  bool feed_waiting = false;          // the thread waits for room or for a request

  // Written by the thread.
  std::optional<std::expected<TrackFormat, OpenError>> opened;
  std::deque<DecodedChunk> chunks;
  size_t chunk_frames = 0;  // the frames of `chunks`
  bool ended = false;       // the stream ended after the last of `chunks`
  uint64_t seek_made = 0;   // the number of the latest seek made, whose result follows
  std::optional<Result<void>> seek_result;
  std::vector<std::vector<float>> spares;  // storage of buffers taken, for the thread to reuse

  // Written by the taker.
  std::optional<double> seek_to;
  uint64_t seek_asked = 0;
  bool cancelled = false;

  // When the thread's current step on the file began, in ticks of the clock; 0 while it waits.
  std::atomic<FeedClock::rep> step_since{0};

  void begin_step() { step_since.store(std::max<FeedClock::rep>(FeedClock::now().time_since_epoch().count(), 1)); }
  void end_step() { step_since.store(0); }
  // Wakes the takers that wait, in the feed and outside it.
  void tell() {
    for_taker.notify_all();
    if (news) news();
  }
  // Whether a taker that waits on an empty feed has enough to go on with.
  bool enough_for_taker() const { return ended || chunk_frames >= std::max<size_t>(ahead_frames / 4, 1); }
  void keep_spare(std::vector<float>&& samples) {
    if (samples.capacity() > 0 && spares.size() < kSpareBuffers) spares.push_back(std::move(samples));
  }
};

namespace {

// The thread's work: opens the file, then decodes ahead of the taker and seeks when asked, until
// the feed is dropped.
void feed_track(TrackFeed::Shared& s, const std::string& path) {
  auto opening = MediaReader::open(path);
  s.end_step();
  std::unique_ptr<MediaReader> reader;
  {
    std::lock_guard lock(s.mutex);
    if (opening) {
      reader = std::move(*opening);
      s.opened = TrackFormat{reader->sample_rate(), reader->channels(), reader->speakers(), reader->frame_count()};
    } else {
      s.opened = std::unexpected(std::move(opening.error()));
    }
    if (s.cancelled) return;
  }
  s.tell();
  if (!reader) return;

  const int channels = reader->channels();
  {
    std::lock_guard lock(s.mutex);
    s.ahead_frames = std::max<size_t>(static_cast<size_t>(reader->sample_rate() * kDecodedAheadSecs), 1);
  }
  std::vector<float> samples;
  for (;;) {
    std::optional<double> seek;
    uint64_t seek_number = 0;
    {
      std::unique_lock lock(s.mutex);
      s.feed_waiting = true;
      s.for_feed.wait(lock, [&] { return s.cancelled || s.seek_to || (!s.ended && s.chunk_frames < s.ahead_frames); });
      s.feed_waiting = false;
      if (s.cancelled) return;
      if (s.seek_to) {
        seek = std::exchange(s.seek_to, std::nullopt);
        seek_number = s.seek_asked;
      } else if (samples.capacity() == 0 && !s.spares.empty()) {
        samples = std::move(s.spares.back());
        s.spares.pop_back();
      }
      s.begin_step();
    }
    if (seek) {
      Result<void> landed = reader->seek(*seek);
      s.end_step();
      {
        std::lock_guard lock(s.mutex);
        if (landed) {
          for (auto& c : s.chunks) s.keep_spare(std::move(c.samples));
          s.chunks.clear();
          s.chunk_frames = 0;
          s.ended = false;
        }
        s.seek_made = seek_number;
        s.seek_result = std::move(landed);
      }
      s.tell();
      continue;
    }
    const MediaReader::Step step = reader->next();
    if (step == MediaReader::Step::Skip) {
      s.end_step();
      continue;
    }
    TrackFeed::Shared::DecodedChunk chunk;
    if (step == MediaReader::Step::Frames) {
      const DecodedBuffer& b = reader->buffer();
      chunk.info.frames = static_cast<size_t>(std::max(b.frames, 0));
      chunk.info.start_frame = b.start_frame;
      samples.resize(chunk.info.frames * static_cast<size_t>(channels));
      chunk.info.converted = to_float_interleaved(b, channels, samples.data()) != 0;
      chunk.samples = std::move(samples);
      samples = {};
    }
    s.end_step();
    bool wake_taker = false;
    {
      std::lock_guard lock(s.mutex);
      if (step == MediaReader::Step::End) {
        s.ended = true;
      } else {
        s.chunk_frames += chunk.info.frames;
        s.chunks.push_back(std::move(chunk));
      }
      wake_taker = s.taker_waiting && s.enough_for_taker();
    }
    if (wake_taker) s.for_taker.notify_all();
  }
}

}  // namespace

AppError not_answering_error(const std::string& path) {
  return AppError::io(fmt::format("{} did not answer within {} s", path, TRACK_READ_ANSWER_WAIT.count() / 1000));
}

std::unique_ptr<TrackFeed> TrackFeed::start(std::string path, std::function<void()> news) {
  auto shared = std::make_shared<Shared>();
  shared->news = std::move(news);
  // The opening is the first step on the file.
  shared->begin_step();
  try {
    std::thread([shared, path] {
      log::set_thread_name("marvolt-feed");
      pthread_setname_np(pthread_self(), "marvolt-feed");
      feed_track(*shared, path);
      shared->end_step();
    }).detach();
  } catch (const std::system_error&) {
    shared->end_step();
    shared->opened = std::unexpected(OpenError{OpenFailure::Open, "no thread to read it"});
  }
  return std::unique_ptr<TrackFeed>(new TrackFeed(std::move(path), std::move(shared)));
}

TrackFeed::~TrackFeed() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->cancelled = true;
  }
  shared_->for_feed.notify_all();
}

std::optional<std::expected<TrackFormat, OpenError>> TrackFeed::opened() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->opened;
}

std::optional<std::expected<TrackFormat, OpenError>> TrackFeed::wait_opened(Clock::duration at_most) const {
  std::unique_lock lock(shared_->mutex);
  shared_->for_taker.wait_for(lock, at_most, [&] { return shared_->opened.has_value(); });
  return shared_->opened;
}

TrackFeed::Take TrackFeed::take(std::vector<float>& samples, FeedChunk& chunk, Clock::duration at_most) {
  if (ready_.empty()) {
    Shared& s = *shared_;
    std::unique_lock lock(s.mutex);
    if (s.chunks.empty() && !s.ended && at_most > Clock::duration::zero()) {
      s.taker_waiting = true;
      s.for_taker.wait_for(lock, at_most, [&] { return s.enough_for_taker(); });
      s.taker_waiting = false;
    }
    if (s.chunks.empty()) return s.ended ? Take::End : Take::Waiting;
    for (auto& spent : spent_) s.keep_spare(std::move(spent));
    spent_.clear();
    ready_.swap(s.chunks);
    s.chunk_frames = 0;
    const bool room = s.feed_waiting;
    lock.unlock();
    if (room) s.for_feed.notify_all();
  }
  // The storage of the buffer handed back goes to the thread with the next batch.
  if (samples.capacity() > 0 && spent_.size() < kSpareBuffers) spent_.push_back(std::move(samples));
  samples = std::move(ready_.front().samples);
  chunk = ready_.front().info;
  ready_.pop_front();
  return Take::Chunk;
}

void TrackFeed::seek(double seconds) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->seek_to = seconds;
    ++shared_->seek_asked;
    shared_->seek_result.reset();
  }
  shared_->for_feed.notify_all();
}

std::optional<Result<void>> TrackFeed::take_seek_result(Clock::duration at_most) {
  Shared& s = *shared_;
  std::unique_lock lock(s.mutex);
  const auto landed = [&] { return s.seek_asked > 0 && s.seek_made == s.seek_asked && s.seek_result.has_value(); };
  if (!landed() && at_most > Clock::duration::zero()) s.for_taker.wait_for(lock, at_most, landed);
  if (!landed()) return std::nullopt;
  auto result = std::exchange(s.seek_result, std::nullopt);
  // What was taken before a seek that landed belongs before it.
  if (*result) {
    for (auto& d : ready_) s.keep_spare(std::move(d.samples));
    ready_.clear();
  }
  return result;
}

bool TrackFeed::not_answering(Clock::time_point now) const {
  const auto due = answer_due();
  return due && now > *due;
}

std::optional<TrackFeed::Clock::time_point> TrackFeed::answer_due() const {
  const FeedClock::rep since = shared_->step_since.load();
  if (since == 0) return std::nullopt;
  return FeedClock::time_point(FeedClock::duration(since)) + TRACK_READ_ANSWER_WAIT;
}

}  // namespace marvolt::audio
