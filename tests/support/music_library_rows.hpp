// Small library listings for the import's tests, written row by row.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "music_library/library.hpp"

namespace marvolt::testing {

// Fills the row's fields by position, so the order here must follow the struct's; a folder's track
// count is fixed at 0.
inline music_library::MusicLibraryRow folder_row(std::string id, std::string name,
                                                 std::optional<std::string> parent = std::nullopt) {
  return {std::move(id), std::move(name), music_library::MusicLibraryKind::Folder, 0, std::move(parent)};
}

// The parent comes before the count, so a playlist without a parent but with 12 tracks is
// playlist_row("p", "Mix", std::nullopt, 12).
inline music_library::MusicLibraryRow playlist_row(std::string id, std::string name,
                                                   std::optional<std::string> parent = std::nullopt,
                                                   uint32_t tracks = 1) {
  return {std::move(id), std::move(name), music_library::MusicLibraryKind::Playlist, tracks, std::move(parent)};
}

}  // namespace marvolt::testing
