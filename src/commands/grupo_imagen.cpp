/*
 * Sends group pictures to the server and mirrors the outcome in the local row. The three upload
 * commands differ in where the bytes come from: a file, base64 text or the blob already stored.
 * They meet in upload_grupo_imagen_bytes, which validates, posts and then stores. That shared step
 * does not look at who owns the group, so each command calls refuse_other_users_grupo before it.
 */
#include "commands/grupo_imagen.hpp"

#include <fmt/format.h>

#include "commands/acting_user.hpp"
#include "session/authed_requests.hpp"
#include "commands/grupos.hpp"
#include "commands/image_upload.hpp"
#include "core/digest.hpp"
#include "core/fs_util.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "db/queries/grupo_imagen.hpp"
#include "dispatch/command_table.hpp"
#include "log/log.hpp"

namespace marvolt::commands {

namespace {

// The id as one path segment: unreserved bytes kept, every other byte as %XX.
std::string path_segment(std::string_view id) {
  std::string out;
  for (const char ch : id) {
    // As unsigned char a byte above 0x7F stays positive, so it formats as two hex digits: "ñ" in
    // UTF-8 gives %C3%B1. A slash is escaped too, so "a/b" becomes a%2Fb and remains one segment.
    const auto b = static_cast<unsigned char>(ch);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
        b == '_' || b == '~')
      out.push_back(ch);
    else
      out += fmt::format("%{:02X}", b);
  }
  return out;
}

std::string image_path(std::string_view grupo_id) {
  return fmt::format("/api/grupos/{}/image", path_segment(grupo_id));
}

// Looks for both kinds of slash, whichever platform the code runs on.
bool has_separator(std::string_view s) { return s.find_first_of("/\\") != std::string_view::npos; }

// Another user's group is treated as absent: nothing of it is sent or changed. With nobody
// signed in the request answers for itself, as every request without a token does.
Result<void> refuse_other_users_grupo(db::DbPool& pool, std::string_view grupo_id) {
  const auto me = MV_TRY(signed_in_user_if_any());
  if (!me) return {};
  // This connection lives only until the function returns, so the callers hold none when they go
  // on to the request.
  auto conn = MV_TRY(pool.get());
  // A group without a local row passes here, since grupo_is_users counts it as the user's. Only a
  // row owned by someone else is refused.
  if (!MV_TRY(grupo_is_users(*conn, grupo_id, *me)))
    return fail(AppError::not_found(fmt::format("Grupo {} not found", grupo_id)));
  return {};
}

}  // namespace

Result<std::string> upload_grupo_imagen_bytes(shell::AppHandle& app, db::DbPool& pool, std::string_view grupo_id,
                                              std::string_view bytes, std::string_view extension) {
  // Checked before anything is encoded or sent, so an unacceptable picture costs no request.
  MV_TRYV(validate_photo(bytes, extension));
  json body = json::object();
  // JSON cannot carry raw bytes, so the picture travels as base64 text, while the local row below
  // receives the original bytes.
  body["data"] = base64_encode(bytes);
  body["extension"] = extension;
  const ImageUploadResponse reply = MV_TRY(session::authed_post<ImageUploadResponse>(app, pool, image_path(grupo_id), body));
  auto conn = MV_TRY(pool.get());
  MV_TRYV(db::set_grupo_imagen(*conn, grupo_id, db::Blob(bytes.begin(), bytes.end()), reply.imagen_url, utc_now_iso()));
  return reply.imagen_url;
}

Result<std::string> upload_grupo_imagen(shell::AppHandle& app, db::DbPool& pool, std::string grupo_id,
                                        std::string file_path) {
  // Ownership is settled before the file is read, so a refused call does not open it.
  MV_TRYV(refuse_other_users_grupo(pool, grupo_id));
  auto bytes = read_file(file_path);
  if (!bytes) return fail(AppError::io(fmt::format("Failed to read photo file: {}", bytes.error().message())));
  return upload_grupo_imagen_bytes(app, pool, grupo_id, *bytes, photo_extension(file_path));
}

Result<std::string> upload_grupo_imagen_from_base64(shell::AppHandle& app, db::DbPool& pool, std::string grupo_id,
                                                    std::string data_base64, std::string extension) {
  // The picture stays out of the log.
  log::SpanGuard span(log::Level::Info, kGruposTarget, "upload_grupo_imagen_from_base64",
                      {log::text("grupo_id", grupo_id), log::text("extension", extension)});
  MV_TRYV(refuse_other_users_grupo(pool, grupo_id));
  // Decoding failures are reported as validation errors, because the text comes from the caller,
  // whereas an unreadable file above is an io error.
  auto bytes = base64_decode_strict(data_base64);
  if (!bytes) return fail(AppError::validation(fmt::format("Invalid base64: {}", bytes.error())));
  const std::string lowered = to_lower_unicode(extension);
  // The name serves only to derive the extension, and no file is opened under it. Group g1 with
  // extension "JPG" gives mv-grupo-g1.jpg.
  const std::string name = fmt::format("mv-grupo-{}.{}", grupo_id, lowered);
  // The whole name is tested, which covers both the id and the extension. A slash in either would
  // turn the single file name into a path with directories.
  if (has_separator(name)) return fail(AppError::validation("grupoId and extension must not contain a path separator"));
  // The extension the picture would carry under that file name.
  return upload_grupo_imagen_bytes(app, pool, grupo_id, *bytes, photo_extension(name));
}

Result<std::string> upload_grupo_imagen_from_blob(shell::AppHandle& app, db::DbPool& pool, std::string grupo_id) {
  MV_TRYV(refuse_other_users_grupo(pool, grupo_id));
  // Declared outside the block so that the row outlives the connection, which goes back to the
  // pool before the upload takes its own.
  db::GrupoImagen stored;
  {
    auto conn = MV_TRY(pool.get());
    stored = MV_TRY(db::get_grupo_imagen(*conn, grupo_id));
  }
  // A group that already has an address is answered from the row without a request, so repeating
  // the backfill does not upload again. This test comes before the one for bytes, so an address
  // alone is enough to succeed.
  if (stored.imagen_url) return *stored.imagen_url;
  if (!stored.imagen) return fail(AppError::not_found("No blob to backfill"));
  // A view into stored, not a copy: stored must stay alive and unchanged until the upload below
  // has returned.
  const std::string_view bytes(reinterpret_cast<const char*>(stored.imagen->data()), stored.imagen->size());
  // The row gives no file name to go by, so the type is read from the bytes themselves, and
  // undetectable content ends the command here.
  const std::string_view extension = MV_TRY(detect_image_extension(bytes));
  if (has_separator(grupo_id)) return fail(AppError::validation("grupoId must not contain a path separator"));
  return upload_grupo_imagen_bytes(app, pool, grupo_id, bytes, extension);
}

Result<void> remove_grupo_imagen(shell::AppHandle& app, db::DbPool& pool, std::string grupo_id) {
  MV_TRYV(refuse_other_users_grupo(pool, grupo_id));
  // The body is an empty JSON object and the reply is discarded; only success matters. A failed
  // request returns here, which leaves the local picture in place.
  MV_TRY(session::authed_post_bytes<json>(app, pool, image_path(grupo_id) + "/remove", "{}"));
  auto conn = MV_TRY(pool.get());
  return db::clear_grupo_imagen(*conn, grupo_id, utc_now_iso());
}

Result<std::vector<std::string>> list_grupos_pending_image_backfill(db::DbPool& pool) {
  // Unlike the ownership check above, this needs somebody signed in, because the list is built for
  // that user's id.
  const std::string me = MV_TRY(require_signed_in_user());
  auto conn = MV_TRY(pool.get());
  return db::list_grupos_pending_imagen_upload(*conn, me);
}

void register_grupo_imagen(dispatch::CommandTable& t) {
  // These commands share the target name of the group commands. The base64 upload asks for no span
  // from the table because it opens its own, which names the id and the extension but not the
  // picture.
  t.family(kGruposTarget)
      .async("upload_grupo_imagen", upload_grupo_imagen, {"grupoId", "filePath"})
      .async("upload_grupo_imagen_from_base64", upload_grupo_imagen_from_base64,
             {"grupoId", "dataBase64", "extension"}, dispatch::SpanLevel::None)
      .async("upload_grupo_imagen_from_blob", upload_grupo_imagen_from_blob, {"grupoId"})
      .async("remove_grupo_imagen", remove_grupo_imagen, {"grupoId"})
      .async("list_grupos_pending_image_backfill", list_grupos_pending_image_backfill, {});
}

}  // namespace marvolt::commands
