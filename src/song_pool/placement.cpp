#include "song_pool/placement.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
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

// The file system types (statfs f_type) of the Windows formats and of FUSE, whose mount table
// entry names the driver.
constexpr unsigned long kMsdosMagic = 0x4d44;
constexpr unsigned long kExfatMagic = 0x2011BAB0;
constexpr unsigned long kNtfsMagic = 0x5346544e;
constexpr unsigned long kFuseMagic = 0x65735546;
// The longest name of FAT, exFAT and NTFS, in UTF-16 code units.
constexpr size_t kWindowsNameUnits = 255;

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

// Whether a file has the name: links followed, so a dangling one counts as free. Only "no such
// file" is free; any other answer (no right to look, an I/O error) is the probe's failure.
Result<bool> name_taken(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return fail(AppError::io(errno_text(errno)));
}

// The file system type of a FUSE mount, from the mount table line whose device is `dev`
// ("fuseblk", "fuse.exfat", ...); empty when not found.
std::string fuse_mount_type(dev_t dev) {
  std::ifstream table("/proc/self/mountinfo");
  const std::string wanted = fmt::format("{}:{}", major(dev), minor(dev));
  std::string type;
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, field;
    if (!(fields >> id >> parent >> device) || device != wanted) continue;
    // The optional fields end with a lone "-"; the file system type follows it.
    while (fields >> field && field != "-") {
    }
    if (fields >> field) type = field;  // the last line for the device wins: it is mounted last
  }
  return type;
}

// Whether a FUSE file system of this type serves a Windows format: the block-device drivers
// (exfat-fuse and ntfs-3g mount as "fuseblk"), and the FAT, exFAT and NTFS drivers by name.
bool fuse_type_is_windows_format(std::string_view type) {
  if (type == "fuseblk") return true;
  if (!type.starts_with("fuse.")) return false;
  const std::string sub = ascii_lower(type.substr(5));
  return sub.find("fat") != std::string::npos || sub.find("ntfs") != std::string::npos;
}

// The byte length of a valid UTF-8 sequence from its lead byte.
size_t sequence_length(unsigned char lead) { return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

// Whether the text is short enough for a name: in bytes, and under Windows rules in UTF-16 code
// units too.
bool fits(std::string_view text, const NameRules& rules) {
  if (text.size() > rules.max_bytes) return false;
  if (!rules.windows) return true;
  size_t units = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t n = sequence_length(static_cast<unsigned char>(text[i]));
    units += n == 4 ? 2 : 1;
    i += n;
  }
  return units <= kWindowsNameUnits;
}

// A character that a Windows format refuses in a name.
bool refused_by_windows(unsigned char c) {
  return c < 0x20 || std::string_view("\"*:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos;
}

// The text with each character that the rules refuse in a name replaced by "_".
std::string held_text(std::string text, const NameRules& rules) {
  if (rules.windows)
    for (char& c : text)
      if (refused_by_windows(static_cast<unsigned char>(c))) c = '_';
  if (!rules.ascii_only) return text;
  std::string ascii;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    ascii += c < 0x80 ? static_cast<char>(c) : '_';
    i += std::min(sequence_length(c), text.size() - i);
  }
  return ascii;
}

// `stem` + `middle` + "." + `ext` as the rules hold it: refused characters replaced, the stem cut
// after its last whole character that leaves room for the rest, and under Windows rules a final
// space or dot replaced. None when not one character of the stem has room.
std::optional<std::string> fitted_name(const std::string& stem, std::string_view middle,
                                       const std::optional<std::string>& ext, const NameRules& rules) {
  const std::string tail = std::string(middle) + (ext ? "." + held_text(*ext, rules) : std::string());
  std::string kept = held_text(stem, rules);
  while (!kept.empty() && !fits(kept + tail, rules)) {
    size_t cut = kept.size() - 1;
    while (cut > 0 && (static_cast<unsigned char>(kept[cut]) & 0xC0) == 0x80) --cut;
    kept.resize(cut);
  }
  if (kept.empty() && !stem.empty()) return std::nullopt;
  std::string name = kept + tail;
  if (rules.windows)
    for (auto it = name.rbegin(); it != name.rend() && (*it == ' ' || *it == '.'); ++it) *it = '_';
  return name;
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

NameRules name_rules_of(const fs::path& directory) {
  NameRules rules;
  errno = 0;
  const long limit = ::pathconf(directory.c_str(), _PC_NAME_MAX);
  if (limit > 0) rules.max_bytes = static_cast<size_t>(limit);
  struct statfs info {};
  if (::statfs(directory.c_str(), &info) != 0) return rules;
  switch (static_cast<unsigned long>(info.f_type)) {
    case kMsdosMagic: rules.windows = true; rules.kind = "FAT"; break;
    case kExfatMagic: rules.windows = true; rules.kind = "exFAT"; break;
    case kNtfsMagic: rules.windows = true; rules.kind = "NTFS"; break;
    case kFuseMagic: {
      struct stat st {};
      if (::stat(directory.c_str(), &st) != 0) break;
      const std::string type = fuse_mount_type(st.st_dev);
      if (fuse_type_is_windows_format(type)) {
        rules.windows = true;
        rules.kind = type;
      }
      break;
    }
    default: break;
  }
  return rules;
}

std::optional<std::string> numbered_name(const std::string& file_name, int n, const NameRules& rules) {
  if (n == 0 && !rules.windows && !rules.ascii_only && fits(file_name, rules)) return file_name;
  const auto [stem, ext] = split_name(file_name);
  return fitted_name(stem, n == 0 ? std::string() : fmt::format(" ({})", n), ext, rules);
}

Result<FolderCopy> copy_to_free_name(const fs::path& source, const fs::path& directory, const std::string& file_name,
                                     const CopyFailure& failure, const TakenName& taken, const PublishCopy& publish) {
  constexpr int kNumbered = 9999;
  // The copy waits on the folder's file system, which may be a share that stopped answering: on
  // a worker, other commands go on meanwhile.
  runtime::BlockingScope waiting;
  wait_for_leftover_sweep(directory);
  NameRules rules = name_rules_of(directory);
  // A name whose extension leaves no room for even one character of its stem cannot be made.
  const auto too_long = [&] {
    return failure(directory / file_name,
                   fmt::format("the folder's file system{} allows names of {} at most, too short for this name "
                               "with its extension and number",
                               rules.kind.empty() ? "" : " (" + rules.kind + ")",
                               rules.windows ? fmt::format("{} characters and {} bytes", kWindowsNameUnits, rules.max_bytes)
                                             : fmt::format("{} bytes", rules.max_bytes)));
  };
  const auto candidate_at = [&](int n) -> Result<fs::path> {
    if (auto name = numbered_name(file_name, n, rules)) return directory / *name;
    return fail(too_long());
  };
  int n = 0;
  // The names other files have are passed by (or taken up) before anything is copied.
  for (; n <= kNumbered; ++n) {
    const fs::path candidate = MV_TRY(candidate_at(n));
    auto is_taken = name_taken(candidate);
    if (!is_taken) return fail(failure(candidate, is_taken.error().message()));
    if (!*is_taken) break;
    if (taken)
      if (auto use = taken(candidate)) return FolderCopy{std::move(*use), false};
  }
  const fs::path first = MV_TRY(candidate_at(n <= kNumbered ? n : 0));
  auto staged = durable::StagedCopy::make(source, directory);
  if (!staged) return fail(failure(first, staged.error().message()));
  const auto give_name = [&](const fs::path& candidate) -> Result<bool> {
    if (publish) return publish(*staged, candidate);
    return staged->publish(candidate.filename().string());
  };
  // A name taken meanwhile (another copy finished first) is passed by like the others.
  for (; n <= kNumbered; ++n) {
    const fs::path candidate = MV_TRY(candidate_at(n));
    auto given = give_name(candidate);
    if (!given) {
      // A drive whose driver takes only ASCII names refuses the others as a Windows format
      // refuses its characters: the names are tried once more from the first, without them.
      if (!rules.ascii_only && durable::is_refused_name(given.error()) && !is_ascii(candidate.filename().native())) {
        rules.ascii_only = true;
        n = -1;
        continue;
      }
      return fail(failure(candidate, given.error().message()));
    }
    if (*given) return FolderCopy{candidate, true};
    if (taken)
      if (auto use = taken(candidate)) return FolderCopy{std::move(*use), false};
  }
  const auto [stem, ext] = split_name(file_name);
  const auto unique = fitted_name(stem, "." + new_uuid_v4(), ext, rules);
  if (!unique) return fail(too_long());
  const fs::path candidate = directory / *unique;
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
