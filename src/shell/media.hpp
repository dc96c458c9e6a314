// The "marvolt-media" scheme as the window host sees it: the handler's request and answer
// types, the handler the host runs for each request, and the program's handler.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "media_protocol/media_protocol.hpp"
#include "media_protocol/media_request.hpp"
#include "shell/app_handle.hpp"

namespace marvolt::shell {

using media_protocol::Headers;
using media_protocol::MediaRequest;
using media_protocol::MediaResponder;
using media_protocol::MediaResponse;

using MediaHandler = std::function<void(std::shared_ptr<AppHandle>, MediaRequest, MediaResponder)>;

// The program's handler: the images of the database whose pool the handle manages when the
// request comes in; before the database is open a request is answered 404.
inline void serve_media_request(std::shared_ptr<AppHandle> app, MediaRequest request, MediaResponder responder) {
  media_protocol::handle_media_request(app ? app->state().get<db::DbPool>() : nullptr, std::move(request),
                                       std::move(responder));
}

}  // namespace marvolt::shell
