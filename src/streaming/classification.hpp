// How a Music app playlist track can be imported: from its local file, as a streaming song
// through Apple Music, or not at all.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/music_app_library.hpp"
#include "streaming/import_outcome.hpp"

namespace marvolt::streaming {

struct TrackRoute {
  enum class Kind { Local, AppleMusic, Unimportable };
  Kind kind = Kind::Unimportable;
  std::string path;                // Local
  UnimportableReason reason;       // Unimportable
};

// "subscription", "purchased" or "matched", exactly.
bool is_streamable_cloud_status(const std::optional<std::string>& cloud_status);

// A location that is not a protected ".m4p" file wins; else a streamable cloud status with an
// ISRC goes through Apple Music when connected; else the track is left out.
TrackRoute classify_music_app_track(const platform::MusicAppTrack& track, bool am_connected);

// "local", "apple_music" or "unimportable".
std::string_view routing_text(TrackRoute::Kind kind);

}  // namespace marvolt::streaming
