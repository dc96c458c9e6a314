// The audio player: a handle that the commands queue work on, and the thread
// "marvolt-audio" that owns the loaded track, applies the queued commands in order, publishes
// the player state and emits "audio-state" and "track-finished". The thread never reads a file
// itself: each track's feed opens, reads and decodes it on a thread of its own. A file whose
// opening does not answer within PLAY_FILE_ANSWER_WAIT fails as one that cannot be opened does;
// a loaded track whose packet or seek does not answer within it is dropped, logged as a playback
// error, and "audio-state" tells that nothing plays.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "audio/playback.hpp"
#include "core/error.hpp"
#include "platform/path_probe.hpp"

namespace marvolt {
class EventEmitter;
}
namespace marvolt::platform {
class AudioOutput;
}

namespace marvolt::audio {

namespace player_command {
// Told once what the check of a Play's file found: nothing wrong, FileNotFound with the path as
// given, or an Io error for a file that does not decode or whose file system did not answer in
// time. Answers false when nobody waits for the result any more: the Play is then dropped.
using PlayChecked = std::move_only_function<bool(Result<void>)>;
struct Play {
  std::string path;
  AudioPlaybackConfig config;
  double target_lufs = 0;
  PlayChecked checked;  // none: the file was checked before the Play was queued
};
struct Pause {};
struct Resume {};
struct Stop {};
struct Seek {
  double position_secs = 0;  // from the trim start
};
struct SetVolume {
  double volume = 1.0;
};
struct UpdateConfig {
  AudioPlaybackConfig config;
};
struct DuckNow {
  double depth = 0;
  double duration_secs = 0;
};
}  // namespace player_command

using PlayerCommand = std::variant<player_command::Play, player_command::Pause, player_command::Resume,
                                   player_command::Stop, player_command::Seek, player_command::SetVolume,
                                   player_command::UpdateConfig, player_command::DuckNow>;

// What the commands and the thread share, behind one mutex.
struct PlayerShared {
  std::vector<PlayerCommand> commands;
  std::string output_device;
  double position_secs = 0;
  double duration_secs = 0;
  double volume = 1.0;
  double instantaneous_lufs = -100.0;
  double trim_start_secs = 0;
  uint32_t current_loop = 0;
  bool is_playing = false;
  bool track_finished = false;
};

struct PlayerInner {
  std::mutex mutex;
  std::condition_variable probed;  // the output's device name is known
  PlayerShared shared;
  bool poisoned = false;  // the thread died while it held the state
  std::condition_variable wake;  // the thread rests on it until it has work
  std::atomic<bool> pending{false};
  std::atomic<bool> stop{false};

  // Tells the thread it has work (set under the lock, so that no rest misses it).
  void wake_thread() {
    {
      std::lock_guard lock(mutex);
      pending.store(true);
    }
    wake.notify_one();
  }
};

class AudioPlayerHandle {
 public:
  static constexpr const char* kStateName = "player";

  explicit AudioPlayerHandle(std::shared_ptr<PlayerInner> inner) : inner_(std::move(inner)) {}
  // Ends the thread.
  ~AudioPlayerHandle();
  AudioPlayerHandle(const AudioPlayerHandle&) = delete;
  AudioPlayerHandle& operator=(const AudioPlayerHandle&) = delete;

  Result<void> queue_command(PlayerCommand command);
  // Queues the Play; its `checked` is told at once when the player cannot take it.
  void queue_play(player_command::Play play);
  Result<AudioState> snapshot_state();
  Result<bool> take_track_finished();

 private:
  std::shared_ptr<PlayerInner> inner_;
};

// How long the player waits for the file system to answer the check of a Play's file. The check
// runs on a thread of its own; the commands queued after the Play wait behind it, in order, while
// the loaded track plays on. A file that gives no answer in time is not played: its Play answers
// an Io error and the commands behind it are applied.
inline constexpr std::chrono::milliseconds PLAY_FILE_ANSWER_WAIT = platform::FILE_SYSTEM_ANSWER_WAIT;

// Queues Play, whose file the player checks in its own queue (never on the caller's thread):
// that it exists (links followed; FileNotFound carries the path as given) and that its first
// audio frames decode. `checked` is told the result; only a file that passed is played.
void queue_play_file(AudioPlayerHandle& player, std::string path, AudioPlaybackConfig config, double target_lufs,
                     player_command::PlayChecked checked);

// The same check made before the Play is queued, waiting for it (on a worker, never the main
// thread) at most PLAY_FILE_ANSWER_WAIT; the Play is queued only for a file that passed.
Result<void> play_file(AudioPlayerHandle& player, const std::string& path, AudioPlaybackConfig config,
                       double target_lufs);

// Starts the thread "marvolt-audio". Without an output, the thread chooses one itself when it
// starts (PulseAudio, else the capture output).
Result<std::shared_ptr<AudioPlayerHandle>> spawn_audio_player(
    std::shared_ptr<EventEmitter> app, std::shared_ptr<platform::AudioOutput> output = nullptr);

}  // namespace marvolt::audio
