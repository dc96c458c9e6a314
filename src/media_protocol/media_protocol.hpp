// The "marvolt-media" scheme's handler: cover and artist images from the local database.
#pragma once

#include <cstddef>
#include <memory>

#include "shell/media.hpp"

namespace marvolt::media_protocol {

// Longer ids are refused before any look-up.
inline constexpr size_t kMaxMediaIdBytes = 256;

// Runs as a runtime task, one per request; answers through the responder exactly once.
void handle_media_request(std::shared_ptr<shell::AppHandle> app, shell::MediaRequest request,
                          shell::MediaResponder responder);

}  // namespace marvolt::media_protocol
