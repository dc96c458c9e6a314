// The front image of a MusicBrainz release, from the Cover Art Archive in its 500-pixel size.
#pragma once

#include <optional>
#include <string>

#include "core/error.hpp"
#include "external/rate_limiter.hpp"
#include "http/transport.hpp"

namespace marvolt::external {

struct CoverArtImage {
  std::string bytes;  // never empty; not checked to be an image
  std::string url;    // as requested, not where redirects led
};

// Through the MusicBrainz throttle, which the archive shares. A reply outside 2xx or an empty
// body is no image. Network "Cover art download failed: {}" when the body cannot be read.
Result<std::optional<CoverArtImage>> fetch_cover_art(const http::Client& client, const RateLimiter& limiter,
                                                     std::string_view release_id);

}  // namespace marvolt::external
