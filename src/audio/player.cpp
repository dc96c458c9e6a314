#include "audio/player.hpp"

#include <chrono>
#include <deque>
#include <optional>
#include <system_error>
#include <thread>

#include <pthread.h>
#include <sys/stat.h>

#include "audio/log_target.hpp"
#include "audio/track.hpp"
#include "core/event_emitter.hpp"
#include "log/log.hpp"
#include "platform/audio_output.hpp"
#include "runtime/runtime.hpp"

namespace marvolt::audio {

namespace {

using Clock = std::chrono::steady_clock;

// How often a loaded track's device and position are looked at.
constexpr auto kStateCheckEvery = std::chrono::milliseconds(100);

AudioState copy_state(const PlayerShared& s) {
  return AudioState{s.is_playing, s.position_secs, s.duration_secs,  s.volume,
                    s.output_device, s.current_loop, s.instantaneous_lufs, s.trim_start_secs};
}

struct LastTrack {
  std::string path;
  AudioPlaybackConfig config;
  double target_lufs = 0;
};

// Whether the file can be played: it is there (links followed) and its first frames decode.
Result<void> check_playable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(AppError::file_not_found(path));
  return check_decodes(path);
}

// One file's check, made on a thread of its own, since a file system that stopped answering
// would hold whichever thread asked: the result is written there, and `answered` then runs.
struct FileCheck {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<Result<void>> result;

  std::optional<Result<void>> take() {
    std::lock_guard lock(mutex);
    return std::exchange(result, std::nullopt);
  }
};

// A check that does not come back goes on in the background, and its result is dropped.
std::shared_ptr<FileCheck> start_file_check(const std::string& path, std::function<void()> answered) {
  auto check = std::make_shared<FileCheck>();
  const auto finish = [](FileCheck& c, Result<void> r) {
    {
      std::lock_guard lock(c.mutex);
      c.result = std::move(r);
    }
    c.done.notify_all();
  };
  try {
    std::thread([check, path, answered = std::move(answered), finish] {
      finish(*check, check_playable(path));
      if (answered) answered();
    }).detach();
  } catch (const std::system_error&) {
    finish(*check, check_playable(path));  // no thread to spare: checked here
  }
  return check;
}

// A Play whose file is being checked; the commands queued after it wait behind it.
struct CheckedPlay {
  player_command::Play play;
  std::shared_ptr<FileCheck> check;
  Clock::time_point given_until;
};

// A track whose file its feed is opening; the commands queued after it wait behind it.
struct OpeningTrack {
  std::unique_ptr<TrackFeed> feed;
  AudioPlaybackConfig config;
  double target_lufs = 0;
};

class PlayerThread {
 public:
  PlayerThread(std::shared_ptr<PlayerInner> inner, std::shared_ptr<EventEmitter> app,
               std::shared_ptr<platform::AudioOutput> output)
      : in_(std::move(inner)), app_(std::move(app)), out_(std::move(output)) {}

  void run() {
    try {
      loop();
    } catch (const std::exception& e) {
      {
        std::lock_guard lock(in_->mutex);
        in_->poisoned = true;
      }
      MV_ERROR(kPlayerLogTarget, "audio player mutex poisoned", log::text("error", e.what()));
    }
  }

 private:
  // The sound server is probed on first use, not at start: the first command, or the first
  // look at the state (which waits for it), wakes the thread for it. An output given at spawn
  // is read at once.
  void probe_output() {
    if (!out_) out_ = platform::choose_audio_output();
    last_check_ = Clock::now();
    const auto device = out_->default_device();
    device_id_ = device ? device->id : std::string();
    const std::string name = device_display_name(device);
    {
      std::lock_guard lock(in_->mutex);
      in_->shared.output_device = name;
    }
    in_->probed.notify_all();
  }

  void loop() {
    bool probed = out_ != nullptr;
    if (probed) probe_output();
    while (!in_->stop.load()) {
      if (in_->pending.exchange(false)) {
        if (!probed) {
          probe_output();
          probed = true;
        }
        std::vector<PlayerCommand> commands;
        {
          std::lock_guard lock(in_->mutex);
          commands.swap(in_->shared.commands);
        }
        for (auto& c : commands) held_.push_back(std::move(c));
      }
      if (checking_) settle_check();
      if (opening_) settle_open();
      apply_held();
      if (!track_) {
        // A check or an opening under way is looked at again when it answers (its thread wakes
        // this one) or when its time is up.
        if (checking_)
          rest(std::max<Clock::duration>(checking_->given_until - Clock::now(), Clock::duration::zero()));
        else if (opening_)
          rest(std::max<Clock::duration>(opening_->feed->answer_due().value_or(Clock::now() + kStateCheckEvery) -
                                             Clock::now(),
                                         Clock::duration::zero()));
        else
          rest(std::nullopt);
        continue;
      }
      if (track_->playing())
        track_->render_step();
      else
        track_->settle_seek();
      if (track_->not_answering()) {
        give_up_track();
        continue;
      }
      // The track ends once the output has played all of it, so that its tail is heard.
      if (track_->finished() && track_->played_out()) {
        end_of_track();
        continue;
      }
      const auto now = Clock::now();
      if (now >= last_check_ && now - last_check_ >= kStateCheckEvery) state_check();
      // Playing, the next turn comes at once: a turn that finds the output full waits in the
      // track for its room. Emptying at the end, the output is looked at again soon; paused,
      // nothing is due before the next look at the device.
      if (track_->finished())
        rest(std::chrono::milliseconds(2));
      else if (!track_->playing())
        rest(std::max<Clock::duration>(last_check_ + kStateCheckEvery - Clock::now(), Clock::duration::zero()));
    }
    track_.reset();
    opening_.reset();
    // Plays still waiting are told that the player has ended.
    if (checking_) (void)checking_->play.checked(fail(AppError::audio("The audio player has stopped")));
    for (auto& c : held_)
      if (auto* play = std::get_if<player_command::Play>(&c); play && play->checked)
        (void)play->checked(fail(AppError::audio("The audio player has stopped")));
  }

  // Applies the commands taken, in order, up to a Play whose file must be checked first (the
  // check starts, and the commands after it wait for its result) or one whose file is being
  // opened (the commands after it wait for the opening).
  void apply_held() {
    while (!checking_ && !opening_ && !held_.empty()) {
      PlayerCommand c = std::move(held_.front());
      held_.pop_front();
      if (auto* play = std::get_if<player_command::Play>(&c); play && play->checked) {
        start_check(std::move(*play));
        continue;
      }
      std::visit([this](auto& cmd) { apply(cmd); }, c);
    }
  }

  // The file is asked about on a thread of its own, since a file system that stopped answering
  // would hold this one, and with it every command behind the Play; the thread wakes this one
  // when it has the answer.
  void start_check(player_command::Play play) {
    auto check = start_file_check(play.path, [inner = in_] { inner->wake_thread(); });
    checking_ = CheckedPlay{std::move(play), std::move(check), Clock::now() + PLAY_FILE_ANSWER_WAIT};
  }

  // Plays the checked file once its check has passed, answers its result, or gives up on a
  // file system that has not answered in time.
  void settle_check() {
    std::optional<Result<void>> result = checking_->check->take();
    if (!result) {
      if (Clock::now() < checking_->given_until) return;
      MV_WARN(kPlayerLogTarget, "Audio file does not answer; not played", log::kv("path", checking_->play.path));
      result = fail(not_answering_error(checking_->play.path));
    }
    CheckedPlay done = std::move(*checking_);
    checking_.reset();
    const bool ok = result->has_value();
    const bool wanted = done.play.checked(std::move(*result));
    if (ok && wanted) apply(done.play);
  }

  // Waits until a command or the end comes, or for `at_most`.
  void rest(std::optional<Clock::duration> at_most) {
    std::unique_lock lock(in_->mutex);
    const auto woken = [&] { return in_->pending.load() || in_->stop.load(); };
    if (at_most)
      in_->wake.wait_for(lock, *at_most, woken);
    else
      in_->wake.wait(lock, woken);
  }

  // The file is opened by the track's feed, on a thread of its own, since a file system that
  // stopped answering would hold this one; the feed wakes this one when it has opened it. The
  // commands queued after the opening wait behind it, at most until the feed's step on the
  // file counts as not answering.
  void open(const std::string& path, const AudioPlaybackConfig& config, double target_lufs) {
    track_.reset();
    opening_ = OpeningTrack{TrackFeed::start(path, [inner = in_] { inner->wake_thread(); }), config, target_lufs};
  }

  // Loads the track once its feed has opened the file, or gives it up as a file that does not
  // answer.
  void settle_open() {
    if (!opening_->feed->opened() && !opening_->feed->not_answering(Clock::now())) return;
    OpeningTrack done = std::move(*opening_);
    opening_.reset();
    out_->retry_now();
    auto t = LoadedTrack::open(std::move(done.feed), done.config, done.target_lufs, player_volume_, *out_);
    if (!t) {
      playback_failed(t.error());
      return;
    }
    track_ = std::move(*t);
    published_device(*track_);
  }

  void playback_failed(const AppError& e) {
    MV_ERROR(kPlayerLogTarget, "Audio playback error", log::text("err", e.display()));
    std::lock_guard lock(in_->mutex);
    in_->shared.is_playing = false;
  }

  // A loaded track whose file stopped answering is dropped as a stopped one is, and the front
  // end hears that nothing plays.
  void give_up_track() {
    const AppError e = not_answering_error(track_->path());
    track_.reset();
    playback_failed(e);
    clear_published_track();
    emit_state();
  }

  void clear_published_track() {
    std::lock_guard lock(in_->mutex);
    PlayerShared& s = in_->shared;
    s.is_playing = false;
    s.current_loop = 0;
    s.position_secs = 0;
    s.duration_secs = 0;
    s.instantaneous_lufs = -100.0;
    s.trim_start_secs = 0;
  }

  // The device the track plays on is the one the checks compare with, so that an earlier
  // change seen while idle does not pause a new track at its first check.
  void published_device(const LoadedTrack& track) {
    device_id_ = track.device_id();
    std::lock_guard lock(in_->mutex);
    in_->shared.output_device = track.device_name();
  }

  void apply(player_command::Play& c) {
    MV_INFO(kPlayerLogTarget, "Audio play requested", log::kv("path", c.path));
    open(c.path, c.config, c.target_lufs);
    last_ = LastTrack{std::move(c.path), std::move(c.config), c.target_lufs};
  }
  void apply(player_command::Pause&) {
    MV_DEBUG(kPlayerLogTarget, "Audio paused");
    if (track_) track_->set_playing(false);
  }
  void apply(player_command::Resume&) {
    if (track_) {
      MV_DEBUG(kPlayerLogTarget, "Audio resumed");
      // After a device change or a failed stream the old stream plays nowhere: move to the
      // current default device first.
      out_->retry_now();
      if (track_->needs_new_output(*out_)) {
        if (auto r = track_->reopen_output(*out_); !r) {
          MV_ERROR(kPlayerLogTarget, "Audio playback error", log::text("err", r.error().display()));
          return;
        }
        published_device(*track_);
      }
      track_->set_playing(true);
    } else if (last_) {
      MV_INFO(kPlayerLogTarget, "Audio resume with no stream: replaying the last track", log::kv("path", last_->path));
      open(last_->path, last_->config, last_->target_lufs);
    } else {
      MV_DEBUG(kPlayerLogTarget, "Audio resume with nothing to resume");
    }
  }
  void apply(player_command::Stop&) {
    MV_INFO(kPlayerLogTarget, "Audio stopped");
    track_.reset();
    clear_published_track();
  }
  void apply(player_command::Seek& c) {
    MV_DEBUG(kPlayerLogTarget, "Audio seek", log::kv("position_secs", c.position_secs));
    if (!track_) return;
    track_->seek(c.position_secs);
  }
  void apply(player_command::SetVolume& c) {
    if (track_) track_->volume = c.volume;
    player_volume_ = c.volume;
  }
  void apply(player_command::UpdateConfig& c) {
    if (track_) track_->update_config(c.config);
  }
  void apply(player_command::DuckNow& c) {
    if (track_ && track_->playing()) track_->duck_now(c.depth, c.duration_secs);
  }

  void state_check() {
    last_check_ = Clock::now();
    const auto device = out_->default_device();
    const std::string name = device_display_name(device);
    // Devices are told apart by what identifies them, not by their names, which two devices
    // can share; a stream that failed plays nowhere, whatever the default is now.
    std::string id = device ? device->id : std::string();
    const bool device_changed = id != device_id_;
    device_id_ = std::move(id);
    std::string old;
    bool paused_now = false;
    {
      std::lock_guard lock(in_->mutex);
      PlayerShared& s = in_->shared;
      s.is_playing = track_->playing();
      s.position_secs = track_->position();
      s.trim_start_secs = track_->trim_start_secs();
      s.duration_secs = track_->duration_secs();
      s.volume = player_volume_;
      s.current_loop = track_->loop_active() ? track_->pass() : 0;
      s.instantaneous_lufs = track_->take_loudness_reading();
      old = std::move(s.output_device);
      s.output_device = name;
      if (!old.empty() && (device_changed || track_->stream_failed()) && track_->playing()) {
        track_->set_playing(false);
        s.is_playing = false;
        paused_now = true;
      }
    }
    if (paused_now) MV_WARN(kPlayerLogTarget, "Device changed, auto-pausing", log::kv("old", old), log::kv("new", name));
    emit_state();
  }

  void emit_state() {
    AudioState state;
    {
      std::lock_guard lock(in_->mutex);
      state = copy_state(in_->shared);
    }
    if (app_) app_->emit("audio-state", codec::write(state));
  }

  void end_of_track() {
    {
      std::lock_guard lock(in_->mutex);
      PlayerShared& s = in_->shared;
      s.track_finished = true;
      s.is_playing = false;
      s.position_secs = track_->position();
      s.trim_start_secs = track_->trim_start_secs();
    }
    emit_state();
    if (app_) app_->emit("track-finished", nullptr);
    last_check_ = Clock::now();
    track_.reset();
  }

  std::shared_ptr<PlayerInner> in_;
  std::shared_ptr<EventEmitter> app_;
  std::shared_ptr<platform::AudioOutput> out_;
  std::unique_ptr<LoadedTrack> track_;
  std::deque<PlayerCommand> held_;       // taken from the list, not yet applied
  std::optional<CheckedPlay> checking_;  // the Play whose file is being checked
  std::optional<OpeningTrack> opening_;  // the track whose file is being opened
  std::optional<LastTrack> last_;
  double player_volume_ = 1.0;
  Clock::time_point last_check_;
  std::string device_id_;  // the device of the latest check, or of the track when it opened
};

AppError poisoned() { return AppError::audio("Audio player mutex poisoned"); }

}  // namespace

AudioPlayerHandle::~AudioPlayerHandle() {
  inner_->stop.store(true);
  inner_->wake_thread();
}

Result<void> AudioPlayerHandle::queue_command(PlayerCommand command) {
  {
    std::lock_guard lock(inner_->mutex);
    if (inner_->poisoned) return fail(poisoned());
    inner_->shared.commands.push_back(std::move(command));
  }
  inner_->wake_thread();
  return {};
}

Result<AudioState> AudioPlayerHandle::snapshot_state() {
  std::unique_lock lock(inner_->mutex);
  if (inner_->poisoned) return fail(poisoned());
  // The device's name is there once the output is probed (it is never empty then): before,
  // the thread is woken to probe it and the state waits for it, a few seconds at the most.
  if (inner_->shared.output_device.empty()) {
    inner_->pending.store(true);
    inner_->wake.notify_one();
    inner_->probed.wait_for(lock, std::chrono::seconds(5), [&] {
      return !inner_->shared.output_device.empty() || inner_->poisoned || inner_->stop.load();
    });
    if (inner_->poisoned) return fail(poisoned());
  }
  return copy_state(inner_->shared);
}

Result<bool> AudioPlayerHandle::take_track_finished() {
  std::lock_guard lock(inner_->mutex);
  if (inner_->poisoned) return fail(poisoned());
  const bool v = inner_->shared.track_finished;
  inner_->shared.track_finished = false;
  return v;
}

void AudioPlayerHandle::queue_play(player_command::Play play) {
  {
    std::lock_guard lock(inner_->mutex);
    if (!inner_->poisoned) {
      inner_->shared.commands.push_back(std::move(play));
      play.checked = nullptr;
    }
  }
  if (play.checked) {
    (void)play.checked(fail(poisoned()));
    return;
  }
  inner_->wake_thread();
}

void queue_play_file(AudioPlayerHandle& player, std::string path, AudioPlaybackConfig config, double target_lufs,
                     player_command::PlayChecked checked) {
  player.queue_play(player_command::Play{std::move(path), std::move(config), target_lufs, std::move(checked)});
}

Result<void> play_file(AudioPlayerHandle& player, const std::string& path, AudioPlaybackConfig config,
                       double target_lufs) {
  {
    const auto check = start_file_check(path, nullptr);
    // The wait on the file system makes room for other commands on the workers.
    runtime::BlockingScope waiting;
    std::unique_lock lock(check->mutex);
    if (!check->done.wait_for(lock, PLAY_FILE_ANSWER_WAIT, [&] { return check->result.has_value(); }))
      return fail(not_answering_error(path));
    MV_TRYV(std::move(*check->result));
  }
  return player.queue_command(player_command::Play{path, std::move(config), target_lufs, nullptr});
}

Result<std::shared_ptr<AudioPlayerHandle>> spawn_audio_player(
    std::shared_ptr<EventEmitter> app, std::shared_ptr<platform::AudioOutput> output) {
  auto inner = std::make_shared<PlayerInner>();
  try {
    std::thread([inner, app = std::move(app), output = std::move(output)]() mutable {
      log::set_thread_name("marvolt-audio");
      pthread_setname_np(pthread_self(), "marvolt-audio");
      PlayerThread(std::move(inner), std::move(app), std::move(output)).run();
    }).detach();
  } catch (const std::system_error&) {
    return fail(AppError::audio("failed to spawn audio thread"));
  }
  return std::make_shared<AudioPlayerHandle>(inner);
}

}  // namespace marvolt::audio
