// The MusicBrainz web service: a recording searched by title and artist, and one recording
// read by id and condensed into what the callers store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "external/rate_limiter.hpp"
#include "http/transport.hpp"

namespace marvolt::external {

struct MbSearchRecording {
  std::string id;
  uint32_t score = 0;
};
struct MbSearchResponse {
  std::vector<MbSearchRecording> recordings;
};

struct MbArtistRef {
  std::string id;
};
struct MbArtistCredit {
  std::optional<std::string> name;
  std::optional<MbArtistRef> artist;
};
struct MbCoverArtArchive {
  bool front = false;
};
struct MbRelease {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> date;
  std::optional<MbCoverArtArchive> cover_art_archive;
};
struct MbWorkArtist {
  std::string id;
  std::optional<std::string> name;
};
struct MbWorkRelation {
  std::optional<std::string> type;
  std::optional<MbWorkArtist> artist;
};
struct MbWork {
  std::vector<MbWorkRelation> relations;
};
struct MbRelation {
  std::optional<std::string> type;
  std::optional<MbWork> work;
};
struct MbRecordingResponse {
  std::string id;
  std::optional<std::string> title;
  std::vector<MbArtistCredit> artist_credit;
  std::vector<std::string> isrcs;
  std::vector<MbRelease> releases;
  std::vector<MbRelation> relations;
};

struct MbNameId {
  std::string name;
  std::string id;
  bool operator==(const MbNameId&) const = default;
};

// One recording as the callers use it.
struct MbRecordingInfo {
  std::string recording_id;
  std::optional<std::string> title;
  std::optional<std::string> artist;     // the usable credits' names joined by ", "
  std::optional<std::string> artist_id;  // of the first usable credit
  std::vector<MbNameId> artists;
  std::optional<std::string> isrc;  // the first
  std::optional<std::string> release_id;
  std::optional<std::string> release_title;
  std::optional<std::string> release_year;
  bool has_front_cover = false;
  std::vector<std::string> release_ids;
  std::vector<MbNameId> composers;
};

// The first release with a front cover, else the first release; credits that carry both a
// name and an artist; composers of performed works, each once.
MbRecordingInfo condense_recording(const MbRecordingResponse& response);

// `recording:"{title}" AND artist:"{artist}"`, percent-encoded.
std::string musicbrainz_search_url(std::string_view title, std::string_view artist);

// The id of the search's top hit when it scores at least `min_score`. A reply outside 2xx finds
// nothing. Network "MusicBrainz search parse error: {}".
Result<std::optional<std::string>> musicbrainz_search_recording(const http::Client& client, const RateLimiter& limiter,
                                                                std::string_view title, std::string_view artist,
                                                                uint32_t min_score);

// Network "MusicBrainz error ({status}): {body}", "MusicBrainz parse error: {}".
Result<MbRecordingInfo> musicbrainz_lookup(const http::Client& client, const RateLimiter& limiter,
                                           std::string_view recording_id);

}  // namespace marvolt::external

MV_RECORD(marvolt::external::MbSearchRecording, id, score);
MV_RECORD(marvolt::external::MbSearchResponse, recordings);
MV_RECORD(marvolt::external::MbArtistRef, id);
MV_RECORD(marvolt::external::MbArtistCredit, name, artist);
MV_RECORD(marvolt::external::MbWorkArtist, id, name);
MV_RECORD(marvolt::external::MbWorkRelation, type, artist);

MV_RECORD(marvolt::external::MbCoverArtArchive, (front, kDefault));
MV_RECORD_CAMEL(marvolt::external::MbRelease, id, title, date, (cover_art_archive, "cover-art-archive"));
MV_RECORD(marvolt::external::MbWork, (relations, kDefault));
MV_RECORD(marvolt::external::MbRelation, type, work);
MV_RECORD_CAMEL(marvolt::external::MbRecordingResponse, id, title, (artist_credit, "artist-credit", kDefault),
                (isrcs, kDefault), (releases, kDefault), (relations, kDefault));
