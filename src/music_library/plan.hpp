// The import plan: which collections the import makes or reuses, which sessions it creates
// under which titles, and the questions the user still has to answer. Pure and deterministic:
// the same inputs give the same plan, byte for byte once written.
//
// Collections are at most two levels deep, so deeper folders are flattened into the first
// folder below the chosen root (their names become session tags), and no new session takes a
// title already used in the collection it goes into unless the user leaves the conflict open.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json_codec.hpp"
#include "db/connection.hpp"
#include "db/queries/music_library_plan.hpp"
#include "music_library/selection.hpp"
#include "music_library/tree.hpp"

namespace marvolt::music_library {

using db::ExistingCollectionRow;
using db::OwnedSessionRow;

struct PlannedCollection {
  std::string key;
  std::string name;
  std::optional<std::string> parent_key;
  std::optional<std::string> existing_id;
  uint32_t new_sessions = 0;
};

struct PlannedSession {
  std::string playlist_id;
  std::string title;
  std::optional<std::string> collection_key;
  std::vector<std::string> tags;
  uint32_t track_count = 0;
};

struct DepthFlattenWarning {
  std::string folder_id;
  std::string folder_name;
  std::vector<std::string> flattened_folders;
  std::vector<std::string> into_subcollections;
  uint32_t session_count = 0;
  std::optional<bool> decision;
  bool resolved = false;
};

struct LooseGroupWarning {
  std::string group_key;
  std::optional<std::string> folder_name;
  uint32_t playlist_count = 0;
  LooseDestination destination;
};

struct ExistingCollectionWarning {
  std::string collection_key;
  std::string name;
  uint32_t total = 0;
  uint32_t already_imported = 0;
  uint32_t missing = 0;
  std::optional<bool> decision;
  bool resolved = false;
};

struct SessionNameConflictWarning {
  std::string playlist_id;
  std::string title;
  std::optional<std::string> container_name;
  std::string suggested_title;
  std::optional<SessionNameChoice> decision;
  bool resolved = false;
};

using PlanWarning =
    std::variant<DepthFlattenWarning, LooseGroupWarning, ExistingCollectionWarning, SessionNameConflictWarning>;

struct MusicImportPlan {
  std::vector<PlannedCollection> collections;
  std::vector<PlannedSession> sessions;
  std::vector<PlanWarning> warnings;
  uint32_t already_imported = 0;
  bool ready = false;
};

MusicImportPlan build_import_plan(const std::vector<MusicLibraryNode>& tree, const MusicLibrarySelection& selection,
                                  const MusicImportDecisions& decisions,
                                  const std::vector<ExistingCollectionRow>& existing,
                                  const std::vector<OwnedSessionRow>& owned);

}  // namespace marvolt::music_library

namespace marvolt::codec {
template <>
struct Codec<music_library::PlanWarning> {
  static json write(const music_library::PlanWarning& w);
};
}  // namespace marvolt::codec

MV_RECORD(marvolt::music_library::PlannedCollection, key, name, parent_key, existing_id, new_sessions);
MV_RECORD(marvolt::music_library::PlannedSession, playlist_id, title, collection_key, tags, track_count);
MV_RECORD(marvolt::music_library::DepthFlattenWarning, folder_id, folder_name, flattened_folders, into_subcollections,
          session_count, decision, resolved);
MV_RECORD(marvolt::music_library::LooseGroupWarning, group_key, folder_name, playlist_count, destination);
MV_RECORD(marvolt::music_library::ExistingCollectionWarning, collection_key, name, total, already_imported, missing,
          decision, resolved);
MV_RECORD(marvolt::music_library::SessionNameConflictWarning, playlist_id, title, container_name, suggested_title,
          decision, resolved);
MV_RECORD(marvolt::music_library::MusicImportPlan, collections, sessions, warnings, already_imported, ready);
