#include "apple_music/catalog_match.hpp"

#include "core/text.hpp"

namespace marvolt::apple_music {

namespace {

Result<bool> has_local_file(db::Connection& c, const std::string& cancion_id) {
  return db::query_scalar<bool>(
      c, "SELECT EXISTS(SELECT 1 FROM archivo_audio_local WHERE cancion_id = ?1 AND esta_disponible = 1)", cancion_id);
}

}  // namespace

std::string title_key(std::string_view title) { return to_lower_unicode(trim_unicode(title)); }

Result<std::optional<std::string>> find_cancion_by_title_and_artist(db::Connection& c, std::string_view title,
                                                                    std::string_view artist) {
  const std::string wanted = title_key(title);
  const std::string artist_key = normalize_name(trim_unicode(artist));
  if (wanted.empty() || artist_key.empty()) return std::optional<std::string>{};
  // The artist key narrows the songs to a handful; their titles are keyed here, the same way.
  db::Statement st = MV_TRY(c.prepare(
      "SELECT c.id, c.titulo FROM cancion c JOIN cancion_artista ca ON ca.cancion_id = c.id AND ca.rol = 'principal' "
      "JOIN artista a ON a.id = ca.artista_id WHERE (c.eliminado = 0 OR c.eliminado IS NULL) "
      "AND a.nombre_normalizado = ?1 ORDER BY c.rowid"));
  MV_TRYV(st.bind_all(artist_key));
  while (MV_TRY(st.step())) {
    const db::Row r = st.row();
    if (title_key(r.get<std::string>(1)) == wanted) return std::optional<std::string>(r.get<std::string>(0));
  }
  return std::optional<std::string>{};
}

Result<std::optional<LocalMatch>> find_cancion_by_isrc_or_title(db::Connection& c,
                                                                const std::optional<std::string>& isrc,
                                                                std::string_view title,
                                                                const std::optional<std::string>& artist) {
  std::optional<std::string> id;
  if (isrc && !is_blank(*isrc))
    id = MV_TRY(db::query_optional(
        c, "SELECT id FROM cancion WHERE isrc = ?1 AND (eliminado = 0 OR eliminado IS NULL) LIMIT 1",
        [](const db::Row& r) { return r.get<std::string>(0); }, std::string(trim_unicode(*isrc))));
  if (!id && artist && !is_blank(*artist)) id = MV_TRY(find_cancion_by_title_and_artist(c, title, *artist));
  if (!id) return std::optional<LocalMatch>{};
  const bool local = MV_TRY(has_local_file(c, *id));
  return std::optional<LocalMatch>(LocalMatch{std::move(*id), local});
}

}  // namespace marvolt::apple_music
