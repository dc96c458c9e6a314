#include "admin/audio_tools.hpp"

#include <atomic>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "admin/log_target.hpp"
#include "audio/analysis.hpp"
#include "audio/fingerprint.hpp"
#include "audio/tags.hpp"
#include "core/digest.hpp"
#include "core/text.hpp"
#include "external/acoustid.hpp"
#include "external/external_client.hpp"
#include "external/musicbrainz.hpp"
#include "external/rate_limiter.hpp"
#include "import/folder_workers.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"

namespace marvolt::admin {

namespace {

json rounded(double value, int decimals) {
  const auto r = round_to(value, decimals);
  return r ? json(*r) : json(nullptr);
}

// Keys in alphabetical order, as the metadata objects are written.
json metadata_object(const audio::FingerprintResult& fp, const audio::AudioAnalysis& a) {
  const std::string waveform(reinterpret_cast<const char*>(a.waveform_data.data()), a.waveform_data.size());
  return json{{"bpm", a.bpm ? rounded(*a.bpm, 1) : json(nullptr)},
              {"density", rounded(a.densidad, 3)},
              {"duration_seconds", rounded(a.duration_secs, 1)},
              {"energy", rounded(a.energia, 3)},
              {"fingerprint", fp.fingerprint},
              {"lufs", rounded(a.lufs, 2)},
              {"waveform", base64_encode(waveform)}};
}

struct MetaProgress {
  std::atomic<uint32_t> errors{0};
  std::atomic<uint32_t> processed{0};
  uint32_t total = 0;
  ProgressThrottle throttle;
  explicit MetaProgress(uint32_t n) : total(n), throttle(n) {}
};

std::optional<json> audio_meta_for_file(EventEmitter& app, const import::AudioFileInfo& file, MetaProgress& p) {
  auto fp = audio::generate_fingerprint(file.path);
  if (!fp) {
    MV_WARN(kLogTarget, "Fingerprint failed", log::kv("path", file.path), log::kv("e", fp.error().display()));
    ++p.errors;
    ++p.processed;
    return std::nullopt;
  }
  auto analysis = audio::analyze(file.path);
  if (!analysis) {
    MV_WARN(kLogTarget, "Audio analysis failed", log::kv("path", file.path), log::kv("e", analysis.error().display()));
    ++p.errors;
    ++p.processed;
    return std::nullopt;
  }
  const uint32_t n = ++p.processed;
  // Emitted under the throttle's lock, so the events of one run never overlap.
  p.throttle.admit(n, [&] {
    app.emit(kAudioMetaProgress, json{{"current", last_component(file.path)}, {"processed", n}, {"total", p.total}});
  });
  return metadata_object(*fp, *analysis);
}

void emit_analyze(EventEmitter& app, uint32_t processed, uint32_t total, std::string current, const char* phase) {
  app.emit(kAnalyzeProgress, codec::write(AdminAnalyzeProgress{processed, total, std::move(current), phase}));
}

struct PhaseOne {
  std::optional<audio::FingerprintResult> fingerprint;
  std::optional<AppError> error;
  std::optional<audio::AudioTags> tags;
};

}  // namespace

ProgressThrottle::ProgressThrottle(uint32_t total, std::shared_ptr<const runtime::Clock> clock)
    : total_(total), clock_(std::move(clock)), last_(clock_->now()) {}

bool ProgressThrottle::admit(uint32_t n, const std::function<void()>& while_held) {
  std::lock_guard lock(mutex_);
  const auto now = clock_->now();
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_);
  if (waited < kProgressEvery && n != total_) return false;
  if (while_held) while_held();
  last_ = now;
  return true;
}

std::string last_component(const std::string& path) {
  const std::filesystem::path p(path);
  const std::string name = p.filename().string();
  if (name.empty() || name == "." || name == "..") return "";
  return to_valid_utf8(name);
}

void run_audio_meta_worker(const AudioMetaRun& run) {
  const auto total = static_cast<uint32_t>(run.files.size());
  MetaProgress progress(total);
  std::vector<std::optional<json>> answers(run.files.size());
  import::for_each_parallel(run.files.size(), [&](size_t i) {
    answers[i] = audio_meta_for_file(*run.app, run.files[i], progress);
  });
  json metadatos = json::array();
  for (auto& a : answers)
    if (a) metadatos.push_back(std::move(*a));
  const auto analyzed = static_cast<uint32_t>(metadatos.size());
  std::string text;
  try {
    text = json{{"metadatos", std::move(metadatos)}}.dump(2);
  } catch (const std::exception&) {
    text.clear();
  }
  const uint32_t errors = progress.errors.load();
  run.app->emit(kAudioMetaComplete,
                json{{"analyzed", analyzed}, {"errors", errors}, {"json", std::move(text)}, {"total", total}});
  MV_INFO(kLogTarget, "Audio metadata extraction complete", log::kv("total", total), log::kv("analyzed", analyzed),
          log::kv("errors", errors));
}

Result<void> start_audio_metadata_extraction(std::shared_ptr<EventEmitter> app, const std::string& path) {
  if (!import::is_accessible_directory(path)) return fail(AppError::io(fmt::format("Not a directory: {}", path)));
  import::MusicFolderScanResult scan = MV_TRY(import::run_scan_phase(path));
  if (scan.audio_files.empty()) {
    app->emit(kAudioMetaComplete, json{{"analyzed", 0}, {"errors", 0}, {"json", "{}"}, {"total", 0}});
    return {};
  }
  try {
    // Nothing waits for the thread: the command answers at once and the events carry the rest.
    std::thread([run = AudioMetaRun{std::move(app), std::move(scan.audio_files)}] {
      import::name_this_thread("marvolt-audio-meta");
      run_audio_meta_worker(run);
    }).detach();
  } catch (const std::system_error& e) {
    return fail(AppError::io(fmt::format("Cannot spawn audio metadata thread: {}", e.what())));
  }
  return {};
}

Result<std::vector<AdminTrackAnalysis>> analyze_tracks(EventEmitter& app,
                                                       const std::vector<import::AudioFileInfo>& files) {
  const auto total = static_cast<uint32_t>(files.size());
  MV_INFO(kLogTarget, "Starting fingerprint + tag reading phase", log::kv("total", total));

  std::vector<PhaseOne> phase_one(files.size());
  {
    std::atomic<uint32_t> processed{0};
    ProgressThrottle throttle(total);
    // The pool does the decoding; this worker only waits, and says so to the runtime.
    runtime::BlockingScope waiting;
    import::for_each_parallel(files.size(), [&](size_t i) {
      PhaseOne& out = phase_one[i];
      auto fp = audio::generate_fingerprint(files[i].path);
      if (fp) {
        out.fingerprint = std::move(*fp);
        if (auto tags = audio::read_tags(files[i].path)) out.tags = std::move(*tags);
      } else {
        out.error = std::move(fp).error();
      }
      const uint32_t n = ++processed;
      if (throttle.admit(n)) emit_analyze(app, n, total, last_component(files[i].path), "fingerprinting");
    });
  }

  std::vector<AdminTrackAnalysis> records(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    AdminTrackAnalysis& r = records[i];
    r.file_path = files[i].path;
    r.file_format = files[i].format;
    r.file_size_bytes = files[i].size_bytes;
    const PhaseOne& one = phase_one[i];
    if (one.fingerprint) {
      r.fingerprint = one.fingerprint->fingerprint;
      r.duration_seconds = one.fingerprint->duration_secs;
      if (one.tags) {
        r.tag_title = one.tags->title;
        r.tag_artist = one.tags->artist;
        r.tag_album = one.tags->album;
        r.tag_year = one.tags->year;
        r.has_cover_art = one.tags->picture.has_value();
      }
    } else if (one.error) {
      r.error = fmt::format("Fingerprint: {}", one.error->display());
    }
  }
  emit_analyze(app, total, total, "", "fingerprinting_complete");

  MV_INFO(kLogTarget, "Starting AcoustID/MusicBrainz lookup phase");
  const http::Client client = MV_TRY(external::build_external_api_client());
  // The throttles of the whole process: two analyses at once share each service's budget.
  external::ServiceLimiters& limiters = external::process_limiters();
  for (size_t i = 0; i < records.size(); ++i) {
    AdminTrackAnalysis& r = records[i];
    emit_analyze(app, static_cast<uint32_t>(i), total, last_component(r.file_path), "acoustid_lookup");
    if (!phase_one[i].fingerprint) continue;
    const auto& fp = *phase_one[i].fingerprint;
    auto ids = external::acoustid_lookup(client, limiters.acoustid, fp.fingerprint_compressed, fp.duration_secs);
    if (!ids) {
      MV_WARN(kLogTarget, fmt::format("AcoustID lookup failed for {}", r.file_path), log::kv("error", ids.error().display()));
      continue;
    }
    if (ids->empty()) continue;
    r.acoustid_matched = true;
    const std::string& recording = ids->front();
    auto mb = external::musicbrainz_lookup(client, limiters.musicbrainz, recording);
    if (!mb) {
      MV_WARN(kLogTarget, fmt::format("MusicBrainz lookup failed for recording {}", recording),
              log::kv("error", mb.error().display()));
      r.musicbrainz_recording_id = recording;
      continue;
    }
    r.musicbrainz_recording_id = mb->recording_id;
    r.mb_title = mb->title;
    r.mb_artist = mb->artist;
    r.mb_artist_id = mb->artist_id;
    for (const auto& a : mb->artists) r.mb_artists.push_back(MbTrackArtist{a.name, a.id});
    for (const auto& c : mb->composers) r.mb_composers.push_back(MbTrackArtist{c.name, c.id});
    r.isrc = mb->isrc;
    r.mb_album = mb->release_title;
    r.mb_year = mb->release_year;
    r.mb_has_cover = mb->has_front_cover;
    if (!r.tag_artist) r.tag_artist = mb->artist;
  }
  emit_analyze(app, total, total, "", "lookup_complete");
  const auto matched = std::count_if(records.begin(), records.end(), [](const auto& r) { return r.acoustid_matched; });
  MV_INFO(kLogTarget, "Analysis complete", log::kv("total", total), log::kv("acoustid_matched", matched));
  return records;
}

}  // namespace marvolt::admin
