// The answer of every playlist import: where the songs went, how the user's pool changed, and
// which tracks were left out or failed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_codec.hpp"

namespace marvolt::song_pool {
struct PoolAddOutcome;
}

namespace marvolt::streaming {

struct ImportDestination {
  enum class Kind { Elenco, Sesion };
  Kind kind = Kind::Sesion;
  std::string id;

  static ImportDestination elenco(std::string id) { return {Kind::Elenco, std::move(id)}; }
  static ImportDestination sesion(std::string id) { return {Kind::Sesion, std::move(id)}; }
};

// Why a track was not attempted; `unknown_error` carries a text of its own.
struct UnimportableReason {
  enum class Kind {
    cloud_only_not_downloaded,
    drm_protected_apple_music,
    am_not_connected,
    no_catalog_id,
    library_local_without_catalog,
    no_isrc,
    isrc_no_match_in_apple_music,
    unknown_error,
  };
  Kind kind = Kind::cloud_only_not_downloaded;
  std::string text;  // unknown_error only

  static UnimportableReason unknown_error(std::string text) { return {Kind::unknown_error, std::move(text)}; }
  bool operator==(const UnimportableReason&) const = default;
};

struct UnimportableTrack {
  std::string title;
  std::optional<std::string> artist;
  UnimportableReason reason;
};

struct CreatedReviewTrack {
  std::string title;
  std::optional<std::string> artist;
  std::string cancion_id;
  std::string match_step;
};

struct ImportOutcome {
  ImportDestination destination;
  uint32_t linked_existing = 0;
  uint32_t created_new = 0;
  uint32_t already_in_destination = 0;
  std::vector<UnimportableTrack> unimportable;
  std::vector<std::string> errors;
  std::vector<CreatedReviewTrack> created_review;

  // Counts one track the pool core took: a new pool link, else a revived one, else a song
  // already in the pool; a song the core created is also listed for review.
  void count_pool_add(const std::string& title, const std::optional<std::string>& artist,
                      const song_pool::PoolAddOutcome& added);
  // "Track \"{title}\": {error}".
  void add_track_error(const std::string& title, const std::string& error_text);
};

}  // namespace marvolt::streaming

MV_ENUM_TEXTS(marvolt::streaming::ImportDestination::Kind, (Elenco, "Elenco"), (Sesion, "Sesion"));

MV_RECORD(marvolt::streaming::ImportDestination, kind, id);

template <>
struct marvolt::codec::Codec<marvolt::streaming::UnimportableReason> {
  static ReadResult<marvolt::streaming::UnimportableReason> read(const json& v);
  static json write(const marvolt::streaming::UnimportableReason& r);
};

MV_RECORD(marvolt::streaming::UnimportableTrack, title, artist, reason);
MV_RECORD(marvolt::streaming::CreatedReviewTrack, title, artist, cancion_id, match_step);
MV_RECORD(marvolt::streaming::ImportOutcome, destination, linked_existing, created_new, already_in_destination,
          unimportable, errors, created_review);
