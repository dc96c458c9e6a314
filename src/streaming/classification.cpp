#include "streaming/classification.hpp"

namespace marvolt::streaming {

bool is_streamable_cloud_status(const std::optional<std::string>& s) {
  return s && (*s == "subscription" || *s == "purchased" || *s == "matched");
}

TrackRoute classify_music_app_track(const platform::MusicAppTrack& track, bool am_connected) {
  using Kind = TrackRoute::Kind;
  using Reason = UnimportableReason::Kind;
  if (track.location && !platform::is_protected_location(*track.location)) return TrackRoute{Kind::Local, *track.location, {}};
  if (is_streamable_cloud_status(track.cloud_status) && track.isrc) {
    if (am_connected) return TrackRoute{Kind::AppleMusic, {}, {}};
    return TrackRoute{Kind::Unimportable, {}, {Reason::am_not_connected, {}}};
  }
  return TrackRoute{Kind::Unimportable, {},
                    {track.location ? Reason::drm_protected_apple_music : Reason::cloud_only_not_downloaded, {}}};
}

std::string_view routing_text(TrackRoute::Kind kind) {
  switch (kind) {
    case TrackRoute::Kind::Local: return "local";
    case TrackRoute::Kind::AppleMusic: return "apple_music";
    case TrackRoute::Kind::Unimportable: break;
  }
  return "unimportable";
}

}  // namespace marvolt::streaming
