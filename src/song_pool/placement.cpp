#include "song_pool/placement.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "audio/fingerprint.hpp"
#include "core/digest.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "db/queries/cancion_pool.hpp"
#include "db/queries/configuracion_local.hpp"
#include "db/queries/song_imports.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"

namespace marvolt::song_pool {

namespace fs = std::filesystem;

namespace {

bool exists_following_links(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec));
}

// Whether the folder is a directory, links followed; the wait on it makes room for other commands.
bool is_folder_directory(const fs::path& dir) {
  runtime::BlockingScope waiting;
  std::error_code ec;
  return fs::is_directory(dir, ec);
}

Result<void> make_dirs(const fs::path& dir, std::string_view text) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(AppError::io(fmt::format(fmt::runtime(text), dir.string(), ec.message())));
  return {};
}

// The stem and extension of a file name: the part after the last "." is the extension, unless
// that dot is the first character.
std::pair<std::string, std::optional<std::string>> split_name(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {is_valid_utf8(name) ? name : "file", std::nullopt};
  std::string stem = name.substr(0, dot);
  std::string ext = name.substr(dot + 1);
  if (!is_valid_utf8(stem)) stem = "file";
  if (!is_valid_utf8(ext)) return {stem, std::nullopt};
  return {stem, ext};
}

bool name_taken(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;  // links followed: a dangling one counts as free
}

// Whether the file's first bytes are those of the other, which is at least as long.
bool starts_like(const fs::path& part, const fs::path& whole, uint64_t length) {
  const int a = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
  if (a < 0) return false;
  const int b = ::open(whole.c_str(), O_RDONLY | O_CLOEXEC);
  if (b < 0) {
    ::close(a);
    return false;
  }
  std::vector<char> ba(1 << 16), bb(1 << 16);
  bool same = true;
  for (uint64_t done = 0; same && done < length;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(ba.size(), length - done));
    const ssize_t na = ::pread(a, ba.data(), want, static_cast<off_t>(done));
    const ssize_t nb = ::pread(b, bb.data(), want, static_cast<off_t>(done));
    same = na > 0 && na == nb && std::memcmp(ba.data(), bb.data(), static_cast<size_t>(na)) == 0;
    if (same) done += static_cast<uint64_t>(na);
  }
  ::close(a);
  ::close(b);
  return same;
}

}  // namespace

std::optional<std::string> file_name_extension(const fs::path& path) {
  const fs::path name = path.filename();
  const std::string& n = name.native();
  if (n.empty() || n == "." || n == "..") return std::nullopt;
  const size_t dot = n.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return n.substr(dot + 1);
}

bool is_audio_file(const fs::path& path) {
  const auto ext = file_name_extension(path);
  if (!ext || !is_valid_utf8(*ext)) return false;
  const std::string lower = to_lower_unicode(*ext);
  for (const char* known : {"mp3", "wav", "ogg", "m4a", "aac", "flac", "alac"})
    if (lower == known) return true;
  return false;
}

std::optional<fs::path> path_inside(const fs::path& path, const fs::path& root) {
  const fs::path p = path.lexically_normal();
  const fs::path r = root.lexically_normal();
  auto pi = p.begin();
  for (auto ri = r.begin(); ri != r.end(); ++ri) {
    if (ri->empty()) continue;  // the trailing "" of a root written with a final "/"
    if (pi == p.end() || *pi != *ri) return std::nullopt;
    ++pi;
  }
  fs::path rest;
  for (; pi != p.end(); ++pi) {
    if (*pi == "..") return std::nullopt;
    rest /= *pi;
  }
  return rest;
}

std::string numbered_name(const std::string& file_name, int n) {
  if (n == 0) return file_name;
  const auto [stem, ext] = split_name(file_name);
  return ext ? fmt::format("{} ({}).{}", stem, n, *ext) : fmt::format("{} ({})", stem, n);
}

Result<FolderCopy> copy_to_free_name(const fs::path& source, const fs::path& directory, const std::string& file_name,
                                     const CopyFailure& failure, const TakenName& taken, const PublishCopy& publish) {
  constexpr int kNumbered = 9999;
  // The copy waits on the folder's file system, which may be a share that stopped answering: on
  // a worker, other commands go on meanwhile.
  runtime::BlockingScope waiting;
  wait_for_leftover_sweep(directory);
  int n = 0;
  // The names other files have are passed by (or taken up) before anything is copied.
  for (; n <= kNumbered; ++n) {
    const fs::path candidate = directory / numbered_name(file_name, n);
    if (!name_taken(candidate)) break;
    if (taken)
      if (auto use = taken(candidate)) return FolderCopy{std::move(*use), false};
  }
  const fs::path first = directory / (n <= kNumbered ? numbered_name(file_name, n) : file_name);
  auto staged = durable::StagedCopy::make(source, directory);
  if (!staged) return fail(failure(first, staged.error().message()));
  const auto give_name = [&](const fs::path& candidate) -> Result<bool> {
    if (publish) return publish(*staged, candidate);
    return staged->publish(candidate.filename().string());
  };
  // A name taken meanwhile (another copy finished first) is passed by like the others.
  for (; n <= kNumbered; ++n) {
    const fs::path candidate = directory / numbered_name(file_name, n);
    auto given = give_name(candidate);
    if (!given) return fail(failure(candidate, given.error().message()));
    if (*given) return FolderCopy{candidate, true};
    if (taken)
      if (auto use = taken(candidate)) return FolderCopy{std::move(*use), false};
  }
  const auto [stem, ext] = split_name(file_name);
  const fs::path candidate =
      directory / (ext ? fmt::format("{}.{}.{}", stem, new_uuid_v4(), *ext) : fmt::format("{}.{}", stem, new_uuid_v4()));
  auto given = give_name(candidate);
  if (!given) return fail(failure(candidate, given.error().message()));
  if (!*given) return fail(failure(candidate, std::strerror(EEXIST)));
  return FolderCopy{candidate, true};
}

bool is_cut_copy_of(const fs::path& path, int64_t recorded_size, const fs::path& source) {
  std::error_code ec;
  const auto on_disk = fs::file_size(path, ec);
  if (ec || recorded_size <= 0 || on_disk >= static_cast<uint64_t>(recorded_size)) return false;
  const auto whole = fs::file_size(source, ec);
  if (ec || whole != static_cast<uint64_t>(recorded_size)) return false;
  return starts_like(path, source, on_disk);
}

Result<void> mend_cut_copy(const fs::path& source, const fs::path& path) {
  auto staged = MV_TRY(durable::StagedCopy::make(source, path.parent_path()));
  return staged.replace(path);
}

std::string relative_path_text(const fs::path& relative) {
  std::string out;
  for (const auto& part : relative) {
    const std::string text = part.string();
    if (text.empty() || text == "." || text == "/" || !is_valid_utf8(text)) continue;
    if (!out.empty()) out += '/';
    out += text;
  }
  return out;
}

Result<std::optional<std::string>> find_reusable_managed_file(db::DbPool& pool, const std::string& fingerprint,
                                                              const fs::path& root) {
  std::vector<std::string> paths;
  {
    auto conn = MV_TRY(pool.get());
    paths = MV_TRY(db::file_paths_with_fingerprint(*conn, fingerprint));
  }
  for (auto& p : paths)
    if (path_inside(p, root) && exists_following_links(p)) return std::optional<std::string>(std::move(p));
  return std::optional<std::string>{};
}

Result<PlacedAudioFile> place_audio_file_in_music_folder(db::DbPool& pool, const std::string& source_path) {
  std::error_code ec;
  if (!exists_following_links(source_path))
    return fail(AppError::validation(fmt::format("File not found: {}", source_path)));
  if (!is_audio_file(source_path))
    return fail(AppError::validation(fmt::format("Unsupported audio extension: {}", source_path)));

  PlacedAudioFile placed;
  std::optional<std::string> stored;
  {
    auto conn = MV_TRY(pool.get());
    stored = MV_TRY(db::get_config_value(*conn, MUSIC_FOLDER_KEY));
  }
  if (stored) {
    placed.music_folder_root = *stored;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home)
      return fail(AppError::validation(
          "Could not determine the OS default music directory; please configure one in Configuración"));
    const fs::path def = fs::path(home) / "Music";
    MV_TRYV(make_dirs(def, "Failed to create default music folder at {}: {}"));
    MV_TRYV(make_dirs(def / PRODUCT_SUBFOLDER, "Failed to create Marvolt subdir at {}: {}"));
    placed.music_folder_root = to_valid_utf8(def.string());
    {
      auto conn = MV_TRY(pool.get());
      MV_TRYV(db::set_config_value(*conn, MUSIC_FOLDER_KEY, placed.music_folder_root, utc_now_iso()));
    }
    MV_INFO("marvolt_lib::commands::cancion_pool", "music folder auto-configured from OS default",
            log::kv("path", placed.music_folder_root));
    placed.music_folder_auto_configured = true;
  }
  const fs::path root(placed.music_folder_root);
  if (placed.music_folder_root.empty() || !is_folder_directory(root))
    return fail(AppError::validation(fmt::format("Music folder path is not a directory: {}", placed.music_folder_root)));

  const audio::FingerprintResult fp = MV_TRY(audio::generate_fingerprint(source_path));
  placed.fingerprint = fp.fingerprint;
  placed.duration_secs = fp.duration_secs;

  fs::path relative;
  if (auto inside = path_inside(source_path, root)) {
    relative = *inside;
    placed.absolute_path = source_path;
  } else if (auto reused = MV_TRY(find_reusable_managed_file(pool, placed.fingerprint, root))) {
    // A copy of ours that a power cut cut short is made whole again from this source.
    if (path_inside(*reused, root / PRODUCT_SUBFOLDER)) {
      std::optional<int64_t> recorded;
      {
        auto conn = MV_TRY(pool.get());
        recorded = MV_TRY(db::recorded_local_file_size(*conn, *reused));
      }
      if (recorded && is_cut_copy_of(*reused, *recorded, source_path)) {
        if (auto mended = mend_cut_copy(source_path, *reused); !mended)
          return fail(AppError::io(fmt::format("Failed to copy {} → {}: {}", source_path, *reused, mended.error().message())));
        MV_WARN("cancion-pool::add", "a cut copy in the music folder was replaced with the whole file",
                log::kv("path", *reused));
      }
    }
    relative = *path_inside(*reused, root);
    placed.absolute_path = *reused;
    placed.file_managed_by_app = true;
  } else {
    const fs::path subfolder = root / PRODUCT_SUBFOLDER;
    MV_TRYV(make_dirs(subfolder, "Failed to ensure Marvolt subdir at {}: {}"));
    const fs::path name = fs::path(source_path).filename();
    if (name.empty() || name == "." || name == "..")
      return fail(AppError::validation(fmt::format("Source has no filename component: {}", source_path)));
    const FolderCopy copy = MV_TRY(copy_to_free_name(
        source_path, subfolder, name.string(), [&](const fs::path& destination, const std::string& why) {
          return AppError::io(fmt::format("Failed to copy {} → {}: {}", source_path, destination.string(), why));
        }));
    const fs::path& destination = copy.path;
    relative = *path_inside(destination, root);
    placed.absolute_path = destination.string();
    placed.file_managed_by_app = true;
  }
  placed.relative_path = relative_path_text(relative);

  if (auto tags = audio::read_tags(placed.absolute_path)) {
    placed.tags = std::move(*tags);
  } else {
    MV_WARN("cancion-pool::add", "ID3 tag read failed; continuing with fingerprint-only identity",
            log::kv("path", placed.absolute_path), log::text("error", tags.error().display()));
  }
  const auto size = fs::file_size(placed.absolute_path, ec);
  if (!ec) placed.file_size_bytes = size;
  return placed;
}

namespace {

struct LeftoverSweep {
  std::mutex mutex;
  std::condition_variable ended;
  std::optional<std::string> root;  // due or running
  bool taken = false;
};

// Never destroyed: the watcher's thread may end a sweep while the process ends.
LeftoverSweep& leftover_sweep() {
  static auto* sweep = new LeftoverSweep;
  return *sweep;
}

}  // namespace

void expect_leftover_sweep(std::string root) {
  LeftoverSweep& s = leftover_sweep();
  {
    std::lock_guard lock(s.mutex);
    s.root = std::move(root);
    s.taken = false;
  }
  s.ended.notify_all();
}

std::optional<std::string> take_leftover_sweep() {
  LeftoverSweep& s = leftover_sweep();
  std::lock_guard lock(s.mutex);
  if (!s.root || s.taken) return std::nullopt;
  s.taken = true;
  return s.root;
}

void end_leftover_sweep(const std::string& root) {
  LeftoverSweep& s = leftover_sweep();
  {
    std::lock_guard lock(s.mutex);
    // A sweep expected meanwhile stays due.
    if (!s.taken || s.root != root) return;
    s.root.reset();
    s.taken = false;
  }
  s.ended.notify_all();
}

void wait_for_leftover_sweep(const fs::path& directory) {
  LeftoverSweep& s = leftover_sweep();
  std::unique_lock lock(s.mutex);
  // The sweep waits on the folder as this copy would: the worker makes room for other commands.
  runtime::BlockingScope waiting;
  s.ended.wait(lock, [&] { return !s.root || !path_inside(directory, *s.root); });
}

}  // namespace marvolt::song_pool
