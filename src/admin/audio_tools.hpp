// The administrator's audio tools over local files: the metadata extraction of a folder, run in
// the background with progress and completion events, and the track analysis that adds what
// AcoustID and MusicBrainz know of each file.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "admin/track_analysis.hpp"
#include "core/error.hpp"
#include "core/event_emitter.hpp"
#include "core/json_codec.hpp"
#include "import/scan_walk.hpp"
#include "runtime/clock.hpp"

namespace marvolt::admin {

inline constexpr const char* kAudioMetaProgress = "admin-audio-meta-progress";
inline constexpr const char* kAudioMetaComplete = "admin-audio-meta-complete";
inline constexpr const char* kAnalyzeProgress = "admin-analyze-progress";
inline constexpr std::chrono::milliseconds kProgressEvery{200};

// Lets progress through at most once per 200 ms (in whole milliseconds since the last one let
// through, or since the start), and always the one that reaches the total.
class ProgressThrottle {
 public:
  explicit ProgressThrottle(uint32_t total, std::shared_ptr<const runtime::Clock> clock = runtime::current_clock());

  // Whether the n-th finished file is reported; when it is, `while_held` runs before the lock is
  // released and the instant moves to now.
  bool admit(uint32_t n, const std::function<void()>& while_held = {});

 private:
  uint32_t total_;
  std::shared_ptr<const runtime::Clock> clock_;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point last_;
};

// The metadata object of one file: bpm, density, duration_seconds, energy, fingerprint, lufs and
// waveform, rounded as shown to the administrator; none when fingerprint or analysis fails.
struct AudioMetaRun {
  std::shared_ptr<EventEmitter> app;
  std::vector<import::AudioFileInfo> files;
};

// The background work of one extraction: every file on the shared pool, progress, then the
// completion event with the pretty-printed {"metadatos": [...]}.
void run_audio_meta_worker(const AudioMetaRun& run);

// Starts the extraction of a folder: Io "Not a directory: {}"; a folder without audio files
// completes at once with zeros and "{}".
Result<void> start_audio_metadata_extraction(std::shared_ptr<EventEmitter> app, const std::string& path);

struct AdminAnalyzeProgress {
  uint32_t processed = 0;
  uint32_t total = 0;
  std::string current_file;
  std::string phase;
};

// Phase 1 in parallel (fingerprints and tags), phase 2 one file after another (AcoustID, then
// MusicBrainz for a match), under the process-wide throttles of both services.
Result<std::vector<AdminTrackAnalysis>> analyze_tracks(EventEmitter& app,
                                                       const std::vector<import::AudioFileInfo>& files);

// The last component of a path as text, bytes that are not UTF-8 replaced.
std::string last_component(const std::string& path);

}  // namespace marvolt::admin

MV_RECORD(marvolt::admin::AdminAnalyzeProgress, processed, total, current_file, phase);
