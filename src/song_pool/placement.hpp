// Where an added audio file lives: inside the user's music folder, used in place, as an earlier
// copy with the same fingerprint, or as a new copy in the folder's "Marvolt" subfolder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "audio/tags.hpp"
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

// The n-th name tried for `file_name`: the name itself for 0, then "stem (n).ext".
std::string numbered_name(const std::string& file_name, int n);

// Creates a new empty file in `directory` for `file_name` (the next free "name (n)" on a clash,
// a UUID-suffixed name after 9999) without ever opening an existing one, and answers its path;
// the file's descriptor is left in `fd`.
Result<std::filesystem::path> create_unique_destination(const std::filesystem::path& directory,
                                                        const std::string& file_name, int& fd);

// The relative path as "/"-joined text; ill-formed UTF-8 components are dropped.
std::string relative_path_text(const std::filesystem::path& relative);

}  // namespace marvolt::song_pool
