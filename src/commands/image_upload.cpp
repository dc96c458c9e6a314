/*
 * Sets and clears a session's cover picture. Both upload commands check the owner first and then
 * meet in upload_photo_bytes, one with bytes read from a file, the other with bytes decoded from
 * base64 text. There the picture is validated, posted to the server and written to the row, in
 * that order; removal likewise goes owner, server, row. Each step takes its own pooled connection,
 * and none taken here is held while a request runs. Nothing is remembered between calls.
 */
#include "commands/image_upload.hpp"

#include <fmt/format.h>

#include "commands/acting_user.hpp"
#include "session/authed_requests.hpp"
#include "core/digest.hpp"
#include "core/fs_util.hpp"
#include "core/text.hpp"
#include "db/queries/sesiones.hpp"
#include "dispatch/command_table.hpp"
#include "log/log.hpp"

namespace marvolt::commands {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogTarget = "marvolt_lib::commands::sesiones";

// A session's cover is changed by its owner only. With nobody signed in the request answers for
// itself, as every request without a token does.
Result<void> require_own_sesion(db::DbPool& pool, std::string_view sesion_id) {
  const auto me = MV_TRY(signed_in_user_if_any());
  if (!me) return {};
  // The connection is local to this check, so the caller does not hold it when it starts its
  // request.
  auto conn = MV_TRY(pool.get());
  return db::require_sesion_owner(*conn, sesion_id, *me);
}

std::string image_path(std::string_view sesion_id) { return fmt::format("/api/sesiones/{}/image", sesion_id); }

// Checks and sends the picture, then stores it on the row; nothing local changes unless the
// server accepted it.
Result<std::string> upload_photo_bytes(shell::AppHandle& app, db::DbPool& pool, std::string_view sesion_id,
                                       std::string_view bytes, std::string_view extension) {
  // Validation comes first, so a picture that breaks the rules costs no request.
  MV_TRYV(validate_photo(bytes, extension));
  json body = json::object();
  body["data"] = base64_encode(bytes);
  body["extension"] = extension;
  const ImageUploadResponse reply =
      MV_TRY(session::authed_post<ImageUploadResponse>(app, pool, image_path(sesion_id), body));
  // Taken only after the reply, so that a slow server does not tie up a pooled connection.
  auto conn = MV_TRY(pool.get());
  // The row receives the raw bytes, not the base64 text of the request, together with the address
  // from the reply.
  MV_TRYV(db::update_sesion_imagen(*conn, sesion_id, db::Blob(bytes.begin(), bytes.end()), reply.imagen_url));
  return reply.imagen_url;
}

bool has_separator(std::string_view s) { return s.find_first_of("/\\") != std::string_view::npos; }

}  // namespace

Result<void> validate_photo(std::string_view bytes, std::string_view extension) {
  if (bytes.size() > MAX_PHOTO_BYTES)
    return fail(AppError::validation(fmt::format("Photo file is too large (max {} bytes)", MAX_PHOTO_BYTES)));
  if (extension != "jpg" && extension != "jpeg" && extension != "png" && extension != "webp")
    return fail(AppError::validation(fmt::format("Invalid photo format: {} (expected jpg/jpeg/png/webp)", extension)));
  const auto actual = photo_format(bytes);
  if (!actual) return fail(AppError::validation("Unknown image format"));
  // The detected kind of a JPEG is "jpg", so "jpeg" is folded into it before the comparison. JPEG
  // bytes pass as "jpg" or "jpeg" and are refused as "png". Only the comparison uses the folded
  // name; the request carries the extension as passed.
  const std::string_view wanted = extension == "jpeg" ? std::string_view("jpg") : extension;
  if (wanted != *actual)
    return fail(AppError::validation(
        fmt::format("Photo extension '{}' does not match file contents (actual: {})", extension, *actual)));
  return {};
}

// Works on the text of the path alone and never asks the file system, so it also serves names for
// which no file exists.
std::string photo_extension(const fs::path& path) {
  // The final component, as a path library names it: trailing separators and "." skipped.
  std::string_view name = path.native();
  // Taking off "/." can bare another slash, hence the loop: "/a/b.PNG/./" becomes "/a/b.PNG/.",
  // then "/a/b.PNG". A lone "/" is kept here, turns into an empty name below and so gives "jpg".
  for (;;) {
    while (name.size() > 1 && name.ends_with('/')) name.remove_suffix(1);
    if (name.ends_with("/.")) {
      name.remove_suffix(2);
      continue;
    }
    break;
  }
  if (const size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name.empty() || name == "." || name == "..") return "jpg";
  const size_t dot = name.rfind('.');
  // A dot in first place starts a hidden name and not an extension: ".png" gives "jpg", "a.b.PNG"
  // gives "png". A name such as "a." gives "", which validate_photo refuses.
  if (dot == std::string_view::npos || dot == 0) return "jpg";
  const std::string_view ext = name.substr(dot + 1);
  if (!is_valid_utf8(ext)) return "jpg";
  return to_lower_unicode(ext);
}

// Makes no owner check of its own; a caller acting for a user has to run require_own_sesion first,
// as upload_sesion_imagen does.
Result<std::string> upload_sesion_imagen_file(shell::AppHandle& app, db::DbPool& pool, std::string_view sesion_id,
                                              const fs::path& file_path) {
  auto bytes = read_file(file_path);
  if (!bytes) return fail(AppError::io(fmt::format("Failed to read photo file: {}", bytes.error().message())));
  return upload_photo_bytes(app, pool, sesion_id, *bytes, photo_extension(file_path));
}

Result<std::string> upload_sesion_imagen(shell::AppHandle& app, db::DbPool& pool, std::string sesion_id,
                                         std::string file_path) {
  MV_TRYV(require_own_sesion(pool, sesion_id));
  return upload_sesion_imagen_file(app, pool, sesion_id, file_path);
}

Result<std::string> upload_sesion_imagen_from_base64(shell::AppHandle& app, db::DbPool& pool, std::string sesion_id,
                                                     std::string data_base64, std::string extension) {
  // The base64 text stays out of the log.
  log::SpanGuard span(log::Level::Info, kLogTarget, "upload_sesion_imagen_from_base64",
                      {log::text("sesion_id", sesion_id), log::text("extension", extension)});
  MV_TRYV(require_own_sesion(pool, sesion_id));
  auto bytes = base64_decode_strict(data_base64);
  if (!bytes) return fail(AppError::validation(fmt::format("Invalid base64: {}", bytes.error())));
  const std::string lowered = to_lower_unicode(extension);
  // photo_extension keeps only what follows the last slash, so a separator in either part would
  // change which piece of the composed name is read.
  if (has_separator(sesion_id) || has_separator(lowered))
    return fail(AppError::validation("sesionId and extension must not contain a path separator"));
  // The extension the picture would carry as the file "mv-sesion-{id}.{extension}"; sent from
  // memory, so no file of a guessable name is ever written.
  const std::string name_extension = photo_extension(fmt::format("mv-sesion-{}.{}", sesion_id, lowered));
  // Id "42" with "PNG" makes "mv-sesion-42.png" and so "png". An empty extension leaves a final
  // dot, gives "" and fails validation.
  return upload_photo_bytes(app, pool, sesion_id, *bytes, name_extension);
}

Result<void> remove_sesion_imagen(shell::AppHandle& app, db::DbPool& pool, std::string sesion_id) {
  MV_TRYV(require_own_sesion(pool, sesion_id));
  // The row is cleared only after this call succeeds; on an error the local cover stays as it was.
  MV_TRY(session::authed_post_bytes<json>(app, pool, image_path(sesion_id) + "/remove", "{}"));
  auto conn = MV_TRY(pool.get());
  return db::clear_sesion_imagen(*conn, sesion_id);
}

// The listed names are the request's arguments, in the order of the parameters that follow app and
// pool. The base64 command is registered without a span because it opens its own, which leaves the
// picture data out.
void register_image_upload(dispatch::CommandTable& t) {
  t.family(kLogTarget)
      .async("upload_sesion_imagen", upload_sesion_imagen, {"sesionId", "filePath"})
      .async("upload_sesion_imagen_from_base64", upload_sesion_imagen_from_base64,
             {"sesionId", "dataBase64", "extension"}, dispatch::SpanLevel::None)
      .async("remove_sesion_imagen", remove_sesion_imagen, {"sesionId"});
}

}  // namespace marvolt::commands
