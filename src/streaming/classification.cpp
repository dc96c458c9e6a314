/*
 * Decides the import route of a track by trying the local file first, then Apple Music, and
 * otherwise giving the reason it is left out.
 */
#include "streaming/classification.hpp"

namespace marvolt::streaming {

namespace {

// Compares without regard to ASCII case, so "Song.M4P" counts as protected too.
bool ends_with_m4p(std::string_view location) {
  if (location.size() < 4) return false;
  std::string tail(location.substr(location.size() - 4));
  for (char& c : tail)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return tail == ".m4p";
}

}  // namespace

bool is_streamable_cloud_status(const std::optional<std::string>& s) {
  return s && (*s == "subscription" || *s == "purchased" || *s == "matched");
}

TrackRoute classify_music_app_track(const platform::MusicAppTrack& track, bool am_connected) {
  using Kind = TrackRoute::Kind;
  using Reason = UnimportableReason::Kind;
  if (track.location && !ends_with_m4p(*track.location)) return TrackRoute{Kind::Local, *track.location, {}};
  // A protected file also gets here, so with a streamable status and an ISRC it is still imported
  // through Apple Music.
  if (is_streamable_cloud_status(track.cloud_status) && track.isrc) {
    if (am_connected) return TrackRoute{Kind::AppleMusic, {}, {}};
    return TrackRoute{Kind::Unimportable, {}, {Reason::am_not_connected, {}}};
  }
  // Any location left at this point ends in ".m4p", since others returned above; hence its
  // presence alone picks the reason.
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
