// The library tree: the flat listing of folders and playlists assembled under their folders,
// siblings in one fixed order, and the text key by which names and titles are compared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json_codec.hpp"
#include "music_library/library.hpp"

namespace marvolt::music_library {

struct MusicLibraryNode {
  std::string persistent_id;
  std::string name;
  MusicLibraryKind kind = MusicLibraryKind::Playlist;
  uint32_t track_count = 0;
  std::vector<MusicLibraryNode> children;
};

// Compatibility decomposition, combining marks removed, full lower case, white space runs
// joined by one blank and trimmed: "Ágape  Música " and "agape musica" have one key.
std::string name_key(std::string_view text);

// Rows grouped by the folder that holds them ("" for the top of the library).
struct TreeGrouping {
  std::unordered_map<std::string, std::vector<const MusicLibraryRow*>> by_parent;
  std::vector<const MusicLibraryRow*> roots;
};

// Sibling order: folders before playlists of either kind; then by name key as bytes (a prefix
// first); then by persistent id.
bool tree_order(const MusicLibraryRow& a, const MusicLibraryRow& b);

// The nodes under `parent` (none: the top of the library), in tree order, each folder with its
// children.
std::vector<MusicLibraryNode> assemble_tree_nodes(const TreeGrouping& grouping,
                                                  const std::optional<std::string>& parent);

// The root nodes of the listing. Rows whose parent is unknown, not a folder, themselves, or on
// a loop become roots; the tree never fails.
std::vector<MusicLibraryNode> build_library_tree(const std::vector<MusicLibraryRow>& rows);

}  // namespace marvolt::music_library

MV_RECORD(marvolt::music_library::MusicLibraryNode, persistent_id, name, kind, track_count, children);
