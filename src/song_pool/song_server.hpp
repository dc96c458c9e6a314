// The song pool's own requests to the product server: each sent once with the stored access
// token, without refresh or retry (their callers fall back or give up on any failure).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/secret_string.hpp"
#include "http/transport.hpp"

namespace marvolt::song_pool {

// The stored access token; Unauthorized "No access token" when none is stored.
Result<SecretString> pool_access_token();

// The API base address without its trailing "/" characters, followed by the path.
std::string api_url(std::string_view path);

// POSTs the body with the token on a fresh product-server client. A transport failure is
// Network "{what} request failed: {}", a status outside 2xx Network "{what} returned {status}: {body}".
Result<http::Response> post_once(std::string_view what, std::string_view path, std::string_view token,
                                 std::string body, std::string content_type);

// The picture as the song's cover on the server: one multipart part "image" named "id3-cover".
Result<void> upload_portada_from_id3(std::string_view cancion_id, const std::vector<uint8_t>& image);

// The same in the background; a failure is one WARN line and the song stays without a cover.
void start_id3_portada_upload(std::string cancion_id, std::vector<uint8_t> image);

}  // namespace marvolt::song_pool
