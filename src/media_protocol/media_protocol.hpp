// The "marvolt-media" scheme's handler: cover and artist images from the local database.
#pragma once

#include <cstddef>
#include <memory>

#include "db/pool.hpp"
#include "media_protocol/media_request.hpp"

namespace marvolt::media_protocol {

// Longer ids are refused before any look-up.
inline constexpr size_t kMaxMediaIdBytes = 256;

// Runs as a runtime task, one per request; answers through the responder exactly once. The
// pool is none until the database is open, and such a request is answered 404.
void handle_media_request(std::shared_ptr<db::DbPool> pool, MediaRequest request, MediaResponder responder);

}  // namespace marvolt::media_protocol
