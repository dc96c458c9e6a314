// Where an added audio file lives: inside the user's music folder, used in place, as an earlier
// copy with the same fingerprint, or as a new copy in the folder's "Marvolt" subfolder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "audio/tags.hpp"
#include "core/durable.hpp"
#include "core/error.hpp"
#include "db/pool.hpp"

namespace marvolt::song_pool {

inline constexpr const char* MUSIC_FOLDER_KEY = "carpeta_musica_raiz";
inline constexpr const char* PRODUCT_SUBFOLDER = "Marvolt";

// The text after the last "." of the file name, unless that dot starts the name; none for a
// name without one, an empty name, "." and "..".
std::optional<std::string> file_name_extension(const std::filesystem::path& path);

// Whether the path names an audio file the system handles, by its extension.
bool is_audio_file(const std::filesystem::path& path);

struct PlacedAudioFile {
  std::optional<uint64_t> file_size_bytes;
  std::string absolute_path;
  std::string relative_path;
  std::string fingerprint;
  std::string music_folder_root;
  audio::AudioTags tags;
  double duration_secs = 0;
  bool file_managed_by_app = false;
  bool music_folder_auto_configured = false;
};

// Places the file: checks it, resolves (or configures) the music folder, fingerprints it and
// reads its tags. A copy never replaces an existing file.
Result<PlacedAudioFile> place_audio_file_in_music_folder(db::DbPool& pool, const std::string& source_path);

// The path below `root` when `path` lies inside it, both taken lexically normalised, so a path
// that climbs out with ".." is outside; none otherwise.
std::optional<std::filesystem::path> path_inside(const std::filesystem::path& path, const std::filesystem::path& root);

// The earliest registered file of any song with this fingerprint that lies in the root and
// still exists.
Result<std::optional<std::string>> find_reusable_managed_file(db::DbPool& pool, const std::string& fingerprint,
                                                              const std::filesystem::path& root);

// What names a folder's file system holds: at most `max_bytes` bytes (its own limit, 255 where it
// names none), and under the Windows rules of FAT, exFAT and NTFS (kernel drivers, and FUSE
// drivers of those formats) no " * : < > ? \ | or control character, no final space or dot,
// and at most 255 UTF-16 code units. `kind` names such a file system for messages.
struct NameRules {
  size_t max_bytes = 255;
  bool windows = false;
  std::string kind;
  // The drive refused a name with other characters than ASCII ones (a FAT driver that takes
  // no others): each of them becomes "_" too.
  bool ascii_only = false;
};
NameRules name_rules_of(const std::filesystem::path& directory);

// The n-th name tried for `file_name` in a folder with these rules: the name itself for 0, then
// "stem (n).ext". Characters the rules refuse become "_"; a name too long loses the end of its
// stem, whole characters at a time, never its number or extension. A name the rules hold as it
// is stays as it is. None when the extension and number leave no room for the stem.
std::optional<std::string> numbered_name(const std::string& file_name, int n, const NameRules& rules = {});

// What a copy does with a name another file has: none passes the name by; a path is used
// in place of a copy (a re-import meeting its own earlier copy, or a copy it mended).
using TakenName = std::function<std::optional<std::filesystem::path>(const std::filesystem::path& taken)>;
// Gives the staged copy the name when it is free (see durable::StagedCopy::publish).
using PublishCopy = std::function<Result<bool>(durable::StagedCopy& copy, const std::filesystem::path& name)>;
// The error of a failed copy, from the destination tried and the system's text.
using CopyFailure = std::function<AppError(const std::filesystem::path& destination, const std::string& why)>;

struct FolderCopy {
  std::filesystem::path path;
  bool copied = false;  // false: `taken` gave an existing file
};

// Copies the source into `directory` as `file_name`, or the first free "name (n)" on a clash (a
// UUID-suffixed name after 9999), never replacing a file; each name as the directory's file
// system holds it (see numbered_name). A name whose probe fails for another reason than "no
// such file" is an error, never taken for free. The copy is durable before this
// answers: it is written under a temporary name in the directory, synced, given the free name
// and the directory synced (core/durable.hpp), so a crash or power cut never leaves a part of
// it under a name, and whoever records the path afterwards records a whole file.
Result<FolderCopy> copy_to_free_name(const std::filesystem::path& source, const std::filesystem::path& directory,
                                     const std::string& file_name, const CopyFailure& failure,
                                     const TakenName& taken = {}, const PublishCopy& publish = {});

// Whether the file at `path`, recorded with `recorded_size` bytes, is a cut copy of `source`: it
// holds fewer bytes than recorded (a power cut kept only part of it), the source has exactly the
// recorded size, and what is left is the source's beginning.
bool is_cut_copy_of(const std::filesystem::path& path, int64_t recorded_size, const std::filesystem::path& source);

// Puts a whole copy of the source in place of the cut file at `path`, durably.
Result<void> mend_cut_copy(const std::filesystem::path& source, const std::filesystem::path& path);

// The relative path as "/"-joined text; ill-formed UTF-8 components are dropped.
std::string relative_path_text(const std::filesystem::path& relative);

// The sweep of what copies a stopped run left in the music folder. Start-up names the folder
// from the setting alone, never touching it, since a folder on a share that stopped answering
// would hold the start; the watcher's thread, which owns the work on the folder, takes the
// sweep and ends it. Until it has ended, a copy into that folder waits (copy_to_free_name), so
// this run's copies find the folder as the sweep leaves it. Each call of expect_ replaces the
// sweep due before.
void expect_leftover_sweep(std::string root);
// The folder whose sweep is due and not yet taken; the taker calls end_leftover_sweep with it.
std::optional<std::string> take_leftover_sweep();
void end_leftover_sweep(const std::string& root);
// Waits while a sweep is due or running on a folder that holds `directory`.
void wait_for_leftover_sweep(const std::filesystem::path& directory);

}  // namespace marvolt::song_pool
