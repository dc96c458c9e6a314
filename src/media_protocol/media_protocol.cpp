/*
 * Answers one media request: the URI is parsed into a kind and an id, the stored row is looked up,
 * and the image comes from the row's own bytes or, failing those, from its URL. Each step returns
 * a Result, so the first failure skips the rest and surfaces in handle_media_request, which turns
 * it into a 404. The error text goes to the log only; the page gets an empty body.
 */
#include "media_protocol/media_protocol.hpp"

#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/pool.hpp"
#include "db/queries/media.hpp"
#include "http/media_fetch.hpp"
#include "log/log.hpp"

namespace marvolt::media_protocol {

namespace {

constexpr const char* kLog = "media::protocol";

struct Target {
  db::MediaKind kind;
  std::string id;
};

Result<Target> parse_uri(std::string_view uri) {
  // Any page can ask for any address: its text goes into the log line only as a bounded prefix.
  auto unrecognised = [&] { return fail(AppError::validation(fmt::format("unrecognised uri: {}", bounded_quote(uri)))); };
  std::string_view rest = uri;
  bool prefixed = false;
  for (std::string_view prefix : {"marvolt-media://", "marvolt-media:/", "marvolt-media:"}) {
    if (rest.starts_with(prefix)) {
      rest.remove_prefix(prefix.size());
      prefixed = true;
      break;
    }
  }
  if (!prefixed) return unrecognised();
  while (rest.starts_with('/')) rest.remove_prefix(1);

  Target target{db::MediaKind::Cover, {}};
  if (rest.starts_with("cover/")) {
    rest.remove_prefix(6);
  } else if (rest.starts_with("artist/")) {
    target.kind = db::MediaKind::Artist;
    rest.remove_prefix(7);
  } else {
    return unrecognised();
  }
  // The query or fragment goes first, since it would hide a trailing slash from the loop below.
  rest = rest.substr(0, rest.find_first_of("?#"));
  while (rest.ends_with('/')) rest.remove_suffix(1);
  // The id only ever reaches the database as a bound value; no id of ours comes near this long.
  if (rest.empty() || rest.size() > kMaxMediaIdBytes) return unrecognised();
  target.id = std::string(rest);
  return target;
}

Result<std::string> find_image(db::DbPool& pool, const Target& target) {
  db::StoredMedia stored;
  {
    auto conn = MV_TRY(pool.get());
    stored = MV_TRY(db::read_stored_media(*conn, target.kind, target.id));
  }  // the connection goes back before any download

  std::vector<log::Field> fields{log::kv("id", target.id), log::kv("url_present", stored.url.has_value())};
  if (stored.bytes) fields.push_back(log::kv("blob_bytes", stored.bytes->size()));
  log::emit(log::Level::Info, kLog, "row lookup", std::move(fields));

  // Stored bytes win over the URL; an empty blob counts as no image and falls through to the
  // download.
  if (stored.bytes && !stored.bytes->empty()) return std::string(stored.bytes->begin(), stored.bytes->end());
  if (!stored.url) return fail(AppError::not_found("no URL for this id"));
  auto client = http::build_media_client();
  if (!client) return fail(AppError::network(fmt::format("build media-fetch client: {}", client.error().message())));
  return http::fetch_media(*client, *stored.url);
}

}  // namespace

void handle_media_request(std::shared_ptr<db::DbPool> pool, MediaRequest request, MediaResponder responder) {
  const std::string& uri = request.uri;
  MV_INFO(kLog, "request received", log::kv("uri", bounded_quote(uri)));
  // The lambda catches the early returns of MV_TRY, so a failure lands in `image` and still gets
  // its answer below.
  auto image = [&]() -> Result<std::string> {
    const Target target = MV_TRY(parse_uri(uri));
    if (!pool) return fail(AppError::database("DbPool not managed yet"));
    return find_image(*pool, target);
  }();
  if (!image) {
    MV_WARN(kLog, "serve 404", log::kv("uri", bounded_quote(uri)), log::kv("error", image.error().message()));
    responder.respond(MediaResponse{404, "text/plain", {}, {}});
    return;
  }
  // The size is logged before the body is moved out into the response.
  MV_INFO(kLog, "serving ok", log::kv("uri", bounded_quote(uri)), log::kv("size", image->size()));
  responder.respond(MediaResponse{
      200, "image/jpeg", {{"Cache-Control", "public, max-age=86400"}}, std::move(*image)});
}

}  // namespace marvolt::media_protocol
