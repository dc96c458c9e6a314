#include "media_protocol/media_protocol.hpp"

namespace marvolt::media_protocol {

// No image is served yet: every request is answered "not found".
void handle_media_request(std::shared_ptr<shell::AppHandle>, shell::MediaRequest, shell::MediaResponder responder) {
  responder.respond(shell::MediaResponse{404, "text/plain", {}, "not found"});
}

}  // namespace marvolt::media_protocol
