/*
 * Builds and sends the song pool's POST requests and uploads a cover read from a file's tags. An
 * upload checks the picture, fetches the token, wraps the bytes in a multipart form and hands it
 * to the shared POST function, which turns transport failures and non-2xx statuses into Network
 * errors. The background variant runs the same upload on the global runtime, where the log is the
 * only place a failure shows.
 */
#include "song_pool/song_server.hpp"

#include <fmt/format.h>

#include "config/environment.hpp"
#include "core/digest.hpp"
#include "external/external_client.hpp"
#include "http/client.hpp"
#include "http/multipart.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "security/keychain.hpp"

namespace marvolt::song_pool {

Result<SecretString> pool_access_token() {
  auto token = MV_TRY(security::get_access_token());
  if (!token) return fail(AppError::unauthorized("No access token"));
  return std::move(*token);
}

// The path must bring its own leading "/": a base of "host//" and "/api/x" give "host/api/x".
std::string api_url(std::string_view path) {
  std::string base = config::api_base_url();
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + std::string(path);
}

Result<http::Response> post_once(std::string_view what, std::string_view path, std::string_view token,
                                 std::string body, std::string content_type) {
  const http::Client client = MV_TRY(http::build_api_client());
  http::Request request;
  request.method = "POST";
  request.url = api_url(path);
  request.headers.push_back({"content-type", std::move(content_type)});
  request.body = std::move(body);
  http::with_bearer(request, token);
  std::expected<http::Response, http::TransportError> reply;
  {
    // The inner block ends this scope as soon as the send returns, so it spans the network wait
    // and not the handling of the reply.
    runtime::BlockingScope waiting;
    reply = client.send(std::move(request));
  }
  if (!reply) return fail(AppError::network(fmt::format("{} request failed: {}", what, reply.error().text)));
  if (reply->status < 200 || reply->status > 299)
    return fail(AppError::network(
        fmt::format("{} returned {}: {}", what, http::status_text(reply->status), http::quoted_body_text(*reply, ""))));
  return std::move(*reply);
}

Result<void> upload_portada_from_id3(std::string_view cancion_id, const std::vector<uint8_t>& image) {
  if (image.empty()) return fail(AppError::validation("upload_id3_portada called with empty image bytes"));
  // The type comes from the leading bytes, not from a name or tag. Under four bytes neither test
  // can pass, so such a picture is refused.
  std::string_view type;
  if (image.size() >= 4 && image[0] == 0x89 && image[1] == 0x50 && image[2] == 0x4E && image[3] == 0x47)
    type = "image/png";
  else if (image.size() >= 4 && image[0] == 0xFF && image[1] == 0xD8)
    type = "image/jpeg";
  else
    return fail(AppError::validation("image bytes are neither JPEG nor PNG; server would reject"));
  // Fetched only after the picture has passed, so a refused one costs no keychain read and no
  // request.
  const SecretString token = MV_TRY(pool_access_token());
  const std::string_view bytes(reinterpret_cast<const char*>(image.data()), image.size());
  http::FormBody form = http::multipart_form({{"image", bytes, "id3-cover", std::string(type)}});
  // The id is percent-encoded so that a character such as "/" in it cannot change the path.
  MV_TRY(post_once("portada upload", fmt::format("/api/canciones/{}/portada-from-id3", external::percent_encode(cancion_id)),
                   token.view(), std::move(form.bytes), std::move(form.content_type)));
  return {};
}

void start_id3_portada_upload(std::string cancion_id, std::vector<uint8_t> image) {
  // The task owns the id and the bytes, as it may run after the caller has returned.
  runtime::Runtime::global().spawn([cancion_id = std::move(cancion_id), image = std::move(image)] {
    if (auto r = upload_portada_from_id3(cancion_id, image); !r)
      MV_WARN("cancion-pool::id3-portada", "ID3 cover upload failed; cancion stays without portada (best-effort)",
              log::kv("cancion_id", cancion_id), log::text("error", r.error().display()));
  });
}

}  // namespace marvolt::song_pool
