// The arguments of the plan and start commands: what the user chose, how they answered the
// plan's questions, and the texts the job writes into gap notes. Every field is required; a
// record may also come as an array of its fields; answers with a "kind" name their variant
// exactly and ignore members they do not use.
#pragma once

#include <string>
#include <vector>

#include "core/json_codec.hpp"

namespace marvolt::music_library {

struct MusicLibrarySelection {
  std::vector<std::string> playlist_ids;
  std::vector<std::string> root_folder_ids;
};

struct FlattenDecision {
  std::string folder_id;
  bool accept = false;
};

struct ExistingCollectionDecision {
  std::string collection_key;
  bool import_missing = false;
};

struct SessionNameChoice {
  enum class Kind { Rename, Skip };
  Kind kind = Kind::Skip;
  std::string title;  // Rename only
  bool operator==(const SessionNameChoice&) const = default;
};

struct SessionNameDecision {
  std::string playlist_id;
  SessionNameChoice choice;
};

struct LooseDestination {
  enum class Kind { NewCollection, Existing, NoCollection };
  Kind kind = Kind::NoCollection;
  std::string coleccion_id;  // Existing only
  bool operator==(const LooseDestination&) const = default;
};

struct LooseDestinationDecision {
  std::string group_key;
  LooseDestination destination;
};

struct MusicImportDecisions {
  std::vector<FlattenDecision> flatten;
  std::vector<ExistingCollectionDecision> existing_collections;
  std::vector<SessionNameDecision> session_names;
  std::vector<LooseDestinationDecision> loose_destinations;
};

struct MusicImportLabels {
  std::string gap_note;
  std::string reason_cloud_only;
  std::string reason_drm;
  std::string reason_not_in_apple_music;
  std::string reason_failed;
};

}  // namespace marvolt::music_library

namespace marvolt::codec {

// A member of an object that must appear once: none when absent, an error text when repeated.
ReadResult<const json*> unique_member(const json& obj, std::string_view key);

template <>
struct Codec<music_library::SessionNameChoice> {
  static ReadResult<music_library::SessionNameChoice> read(const json& v);
  static json write(const music_library::SessionNameChoice& c);
};

template <>
struct Codec<music_library::LooseDestination> {
  static ReadResult<music_library::LooseDestination> read(const json& v);
  static json write(const music_library::LooseDestination& d);
};

}  // namespace marvolt::codec

MV_RECORD(marvolt::music_library::MusicLibrarySelection, playlist_ids, root_folder_ids);
MV_RECORD(marvolt::music_library::FlattenDecision, folder_id, accept);
MV_RECORD(marvolt::music_library::ExistingCollectionDecision, collection_key, import_missing);
MV_RECORD(marvolt::music_library::SessionNameDecision, playlist_id, choice);
MV_RECORD(marvolt::music_library::LooseDestinationDecision, group_key, destination);
MV_RECORD(marvolt::music_library::MusicImportDecisions, flatten, existing_collections, session_names,
          loose_destinations);
MV_RECORD(marvolt::music_library::MusicImportLabels, gap_note, reason_cloud_only, reason_drm,
          reason_not_in_apple_music, reason_failed);
