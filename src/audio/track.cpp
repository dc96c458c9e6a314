#include "audio/track.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include <fmt/format.h>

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
  auto reader = MediaReader::open(path);
  if (!reader) return fail(open_error(path, reader.error()));
  const uint32_t rate = (*reader)->sample_rate();
  const uint16_t channels = (*reader)->channels();
  const size_t capacity = std::max<size_t>(static_cast<size_t>(channels) * rate / 5, 4096);
  std::unique_ptr<LoadedTrack> t(new LoadedTrack(std::move(*reader), capacity));
  t->config_ = config;
  t->dips_ = DipCurve(config, std::nullopt);
  t->sample_rate_ = rate;
  t->channels_ = channels;
  t->format_ = platform::StreamFormat{rate, channels, t->reader_->speakers()};
  t->edge_step_ = 1.0 / std::max(1.0, kEdgeFadeSecs * rate);
  const auto frames = t->reader_->frame_count();
  t->duration_secs_ = frames ? static_cast<double>(*frames) / rate : 300.0;
  t->start_frame_ = secs_to_frames(config.trim_start_secs, rate);
  if (config.trim_end_secs) t->end_frame_ = secs_to_frames(*config.trim_end_secs, rate);
  t->gain_.value = normalisation_gain(config.measured_lufs, target_lufs);
  t->volume = volume;
  // Frames before the trim start are skipped. Where a seek really lands shows in the first
  // decoded buffer; a failed seek leaves the reader at the start of the file.
  t->play_from_frame_ = t->start_frame_;
  t->current_frame_ = 0;
  t->resync_ = true;
  if (config.trim_start_secs > 0.1 && t->reader_->seek(config.trim_start_secs)) t->current_frame_ = t->start_frame_;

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
  // Shaped in place in the decoded buffer, where the samples are still in this core's cache,
  // and only then written to the ring, which the output's thread reads (see SampleRing::write).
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
    const MediaReader::Step step = reader_->next();
    if (step == MediaReader::Step::End) {
      end_pass();
      return;
    }
    if (step == MediaReader::Step::Skip) return;
    const DecodedBuffer& buf = reader_->buffer();
    if (resync_ && buf.start_frame) current_frame_ = *buf.start_frame;
    resync_ = false;
    const size_t frames = static_cast<size_t>(std::max(buf.frames, 0));
    if (scratch_.size() < frames * channels_) scratch_.resize(frames * channels_);
    if (to_float_interleaved(buf, channels_, scratch_.data()) == 0) return;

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
  const float* in = scratch_.data() + first * channels_;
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

void LoadedTrack::seek(double position_secs) {
  if (!seek_to(position_secs)) return;
  // What waited for the output belongs before the jump; the output fades out where the old
  // audio ends and in where the new begins.
  pending_at_ = pending_end_ = 0;
  ring_.mark_edge();
}

bool LoadedTrack::seek_to(double position_secs) {
  double target = position_secs + config_.trim_start_secs;
  if (!(target >= 0)) target = 0;
  if (auto r = reader_->seek(target); !r) {
    MV_WARN(kPlayerLogTarget, "Seek failed", log::text("e", r.error().message()), log::kv("position_secs", position_secs));
    return false;
  }
  // Counted from where the reader really landed (known from the next buffer); the frames
  // up to the target are skipped.
  current_frame_ = secs_to_frames(target, sample_rate_);
  play_from_frame_ = current_frame_;
  resync_ = true;
  finished_ = false;
  return true;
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

}  // namespace marvolt::audio
