/*
 * Walks the music folder recursively and lists its audio files, and clears away what interrupted
 * copies left there. One state object travels through the recursion with the results, the time of
 * the last progress report and the directories already entered. The walk sweeps each directory
 * before listing it. Apart from a scan, the sweep of the folder's top level and the program's
 * subfolder runs in two steps: one call notes the configured folder, and a later one takes that
 * note, removes the leftovers and reports the end.
 */
#include "import/scan_walk.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <utility>

#include <dirent.h>
#include <sys/stat.h>

#include "core/durable.hpp"
#include "core/event_emitter.hpp"
#include "db/queries/configuracion_local.hpp"
#include "core/text.hpp"
#include "import/log_target.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "song_pool/placement.hpp"

namespace marvolt::import {

namespace {
constexpr std::string_view kOwnSubfolder = "Marvolt";
constexpr auto kScanProgressEvery = std::chrono::milliseconds(100);
using Clock = std::chrono::steady_clock;

// Lives for one walk. Root and sink are references to the caller's arguments, so the state must
// not outlive the call.
struct WalkState {
  const std::string& root;
  const ScanSink& sink;
  MusicFolderScanResult result;
  Clock::time_point last_event = Clock::now();
  // Directories entered so far, so that a link back to one of them is not followed again.
  std::set<std::pair<dev_t, ino_t>> entered;
};

// Adds a slash only where one is needed: "/music" and "/music/" both give "/music/a.mp3".
std::string join(const std::string& dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// The directory relative to the root; the whole path when it is not below the root.
std::string relative_to_root(const std::string& dir, const std::string& root) {
  if (dir == root) return {};
  std::string_view rest = dir;
  if (!rest.starts_with(root)) return dir;
  rest.remove_prefix(root.size());
  if (!root.empty() && root.back() != '/') {
    // The prefix must end at a component border: with root "/music", "/music2/x" leaves "2/x" and
    // is returned whole, while "/music/x" gives "x".
    if (!rest.starts_with('/')) return dir;
  }
  while (rest.starts_with('/')) rest.remove_prefix(1);
  return std::string(rest);
}

std::string listed_extension(std::string_view name) {
  const size_t dot = name.find_last_of('.');
  // A name whose only dot comes first, such as ".mp3", has no extension; "a.b.MP3" gives "mp3".
  if (dot == std::string_view::npos || dot == 0) return {};
  const std::string_view ext = name.substr(dot + 1);
  if (!is_valid_utf8(ext)) return {};
  return to_lower_unicode(ext);
}

// Called after each regular file, audio or not, so a long stretch of empty folders reports
// nothing. The interval is measured from the end of the previous report.
void maybe_progress(WalkState& s, const std::string& dir) {
  if (!s.sink) return;
  if (Clock::now() - s.last_event < kScanProgressEvery) return;
  s.sink(ScanProgress{s.result.total_examined, static_cast<uint32_t>(s.result.audio_files.size()),
                      relative_to_root(dir, s.root)});
  s.last_event = Clock::now();
}

void walk_music_folder(const std::string& dir, bool at_root, WalkState& s) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    MV_WARN(kLogTarget, "Skipping unreadable directory", log::kv("path", to_valid_utf8(dir)),
            log::text("e", std::strerror(errno)));
    return;
  }
  // What a copy stopped in the middle left here goes; a copy at work is passed by.
  if (const size_t swept = durable::remove_leftover_copies(dir))
    MV_INFO(kLogTarget, "Removed unfinished copies", log::kv("path", to_valid_utf8(dir)), log::kv("removed", swept));
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    // Left out at the top level only; a folder of the same name deeper down is walked like the
    // others.
    if (at_root && name == kOwnSubfolder) continue;
    // Passes by copies still being written, which the sweep above left in place; they are not
    // counted as examined.
    if (durable::is_copy_leftover(name)) continue;
    std::string path = join(dir, name);
    if (!is_valid_utf8(name)) {
      MV_WARN(kLogTarget, "Skipping entry whose name is not valid UTF-8", log::kv("path", to_valid_utf8(path)));
      continue;
    }
    // Follows links, so a linked folder is walked and a linked file listed under the link's own
    // path.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;  // a dangling link, or gone since the listing
    if (S_ISDIR(st.st_mode)) {
      // Marked before descending, which ends cycles: a link inside the folder that points back to
      // the root finds the root's pair in the set and is skipped. A folder reachable by two routes
      // is listed under the first one met.
      if (!s.entered.emplace(st.st_dev, st.st_ino).second) {
        MV_DEBUG(kLogTarget, "Skipping directory already walked", log::kv("path", path));
        continue;
      }
      walk_music_folder(path, false, s);
      continue;
    }
    // Pipes, sockets and devices are neither counted nor listed.
    if (!S_ISREG(st.st_mode)) continue;
    ++s.result.total_examined;
    if (song_pool::is_audio_file(std::string(name))) {
      uint64_t size = static_cast<uint64_t>(st.st_size);
      // A link is listed with its own size; anything else already has it from stat.
      if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
        // Some file systems do not report the entry type; asking lstat then covers the case of a
        // link. For a plain file it gives the same size as stat.
        struct stat own {};
        size = ::lstat(path.c_str(), &own) == 0 ? static_cast<uint64_t>(own.st_size) : 0;
      }
      // The name points into the directory entry, not into path, so it is still valid after path
      // has been moved; the entry holds until the next readdir on this stream.
      s.result.audio_files.push_back(AudioFileInfo{std::move(path), listed_extension(name), size});
    }
    maybe_progress(s, dir);
  }
  ::closedir(d);
}

}  // namespace

// A root that cannot be listed gives an empty success, not an error, so callers that must tell the
// two apart check the folder first.
Result<MusicFolderScanResult> run_scan_phase(const std::string& root, const ScanSink& progress) {
  runtime::BlockingScope waiting;  // on the folder, however long it takes to answer
  WalkState s{root, progress, {}, Clock::now(), {}};
  // The root is entered by hand because the walk marks only the subdirectories it descends into.
  if (struct stat st {}; ::stat(root.c_str(), &st) == 0) s.entered.emplace(st.st_dev, st.st_ino);
  // The program's own subfolder is not walked, but its unfinished copies go too.
  durable::remove_leftover_copies(std::filesystem::path(root) / kOwnSubfolder);
  walk_music_folder(root, true, s);
  if (progress)
    progress(ScanProgress{s.result.total_examined, static_cast<uint32_t>(s.result.audio_files.size()), ""});
  MV_INFO(kLogTarget, "Scan phase complete", log::kv("audio_files_found", s.result.audio_files.size()),
          log::kv("total_examined", s.result.total_examined));
  // The result is a member, which a plain return would copy; the move hands over the file list
  // instead.
  return std::move(s.result);
}

void emit_scan_progress(EventEmitter& app, std::string_view event, const ScanProgress& progress) {
  app.emit(event, codec::write(progress));
}

// The sink owns the event name but only refers to the emitter, which must outlive it.
ScanSink scan_progress_sink(EventEmitter& app, std::string event) {
  return [&app, event = std::move(event)](const ScanProgress& p) { emit_scan_progress(app, event, p); };
}

json serialize_scan_result(const MusicFolderScanResult& result) { return codec::write(result); }

void expect_music_folder_leftovers_sweep(db::DbPool& pool) {
  std::optional<std::string> root;
  {
    // The connection is needed for the one setting and goes back to the pool at the end of this
    // block.
    auto conn = pool.get();
    if (!conn) {
      MV_WARN(kLogTarget, "Music folder leftovers: no DB connection", log::text("error", conn.error().display()));
      return;
    }
    auto stored = db::get_config_value(**conn, song_pool::MUSIC_FOLDER_KEY);
    if (!stored) {
      MV_WARN(kLogTarget, "Music folder leftovers: the setting could not be read",
              log::text("error", stored.error().display()));
      return;
    }
    root = std::move(*stored);
  }
  // With no folder configured, or an empty setting, no sweep is marked as due.
  if (root && !root->empty()) song_pool::expect_leftover_sweep(std::move(*root));
}

void remove_music_folder_leftovers() {
  const std::optional<std::string> root = song_pool::take_leftover_sweep();
  // No sweep is due, so there is nothing to remove and no end to report.
  if (!root) return;
  const size_t removed =
      durable::remove_leftover_copies(*root) + durable::remove_leftover_copies(std::filesystem::path(*root) / kOwnSubfolder);
  // Reported even when nothing was removed, since copies into the folder wait for the end of the
  // sweep and not for its result.
  song_pool::end_leftover_sweep(*root);
  if (removed > 0) MV_INFO(kLogTarget, "Removed unfinished copies from the music folder", log::kv("removed", removed));
}

bool is_accessible_directory(const std::string& path) {
  // A folder on a share that stopped answering holds the caller: on a worker, others go on.
  runtime::BlockingScope waiting;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace marvolt::import
