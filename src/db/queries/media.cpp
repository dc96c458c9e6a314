/*
 * Reads and writes the image columns of covers and artists, which live in two tables with parallel
 * columns. The kind picks the statement, and both variants select the same column order, so one
 * row type serves either table. An address without bytes marks work to download; storing the bytes
 * takes the row off that list.
 */
#include "db/queries/media.hpp"

#include <fmt/format.h>

namespace marvolt::db {

namespace {

std::string first_text(const Row& r) { return r.get<std::string>(0); }

// T is itself optional, which keeps two cases apart: no row is the NotFound error, while a row
// whose column is NULL succeeds with an empty value.
template <class T>
Result<T> read_portada_column(Connection& c, std::string_view sql, std::string_view id) {
  auto value = MV_TRY(query_optional(c, sql, [](const Row& r) { return r.get<T>(0); }, id));
  if (!value) return fail(AppError::not_found(fmt::format("Portada not found: {}", id)));
  return std::move(*value);
}

}  // namespace

Result<std::vector<MediaWorkItem>> list_media_to_download(Connection& c, MediaKind kind) {
  const char* sql = kind == MediaKind::Cover
                        ? "SELECT id, imagen_url FROM portada_album "
                          "WHERE imagen_url IS NOT NULL AND imagen IS NULL AND eliminado = 0"
                        : "SELECT id, foto_url FROM artista WHERE foto_url IS NOT NULL AND foto IS NULL AND eliminado = 0";
  return query(c, sql, read_row<MediaWorkItem>);
}

// The number of changed rows is not looked at, so an id without a row also succeeds. The row's
// updated_at stays as it was.
Result<void> store_media_bytes(Connection& c, MediaKind kind, std::string_view id, const Blob& bytes) {
  const char* sql = kind == MediaKind::Cover ? "UPDATE portada_album SET imagen = ?1 WHERE id = ?2"
                                             : "UPDATE artista SET foto = ?1 WHERE id = ?2";
  MV_TRY(execute(c, sql, bytes, id));
  return {};
}

Result<StoredMedia> read_stored_media(Connection& c, MediaKind kind, std::string_view id) {
  const char* sql = kind == MediaKind::Cover
                        ? "SELECT imagen, imagen_url FROM portada_album WHERE id = ?1 AND eliminado = 0"
                        : "SELECT foto, foto_url FROM artista WHERE id = ?1 AND eliminado = 0";
  return query_one(c, sql, read_row<StoredMedia>, id);
}

// An address alone is enough to be listed, so an image that is still to be downloaded counts as
// available.
Result<AvailableMedia> list_available_media_ids(Connection& c) {
  AvailableMedia out;
  out.covers = MV_TRY(query(
      c, "SELECT id FROM portada_album WHERE (imagen IS NOT NULL OR imagen_url IS NOT NULL) AND eliminado = 0",
      first_text));
  out.artists = MV_TRY(
      query(c, "SELECT id FROM artista WHERE (foto IS NOT NULL OR foto_url IS NOT NULL) AND eliminado = 0", first_text));
  return out;
}

Result<std::optional<std::string>> read_portada_url(Connection& c, std::string_view id) {
  return read_portada_column<std::optional<std::string>>(c, "SELECT imagen_url FROM portada_album WHERE id = ?1", id);
}

Result<std::optional<Blob>> read_portada_imagen(Connection& c, std::string_view id) {
  return read_portada_column<std::optional<Blob>>(c, "SELECT imagen FROM portada_album WHERE id = ?1", id);
}

}  // namespace marvolt::db
