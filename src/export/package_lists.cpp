#include "export/package_lists.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "db/row_reader.hpp"
#include "export/song_text.hpp"
#include "log/log.hpp"

namespace marvolt::exports {

namespace {

std::string read_id(const db::Row& r) { return r.get<std::string>(0); }

// The code point at the front of valid UTF-8 text and its length in bytes.
std::pair<char32_t, size_t> next_code_point(std::string_view s) {
  const auto b = static_cast<unsigned char>(s[0]);
  if (b < 0x80) return {b, 1};
  const size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  char32_t cp = b & (0x3F >> (n - 1));
  for (size_t i = 1; i < n && i < s.size(); ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return {cp, std::min(n, s.size())};
}

bool is_refused_in_names(char32_t cp) {
  switch (cp) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
      return true;
    default:
      return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
  }
}

}  // namespace

Result<std::vector<std::string>> list_sesion_ids_for_user(db::Connection& c, std::string_view usuario_id) {
  return db::query(c,
                   "SELECT s.id FROM sesion s WHERE s.eliminado = 0 AND EXISTS (SELECT 1 FROM usuario u WHERE u.id = "
                   "?1) ORDER BY s.titulo",
                   read_id, usuario_id);
}

Result<std::vector<std::string>> list_authored_sesion_ids(db::Connection& c, std::string_view usuario_id) {
  return db::query(c,
                   "SELECT s.id FROM sesion s WHERE s.eliminado = 0 AND EXISTS (SELECT 1 FROM sesion_autor sa WHERE "
                   "sa.sesion_id = s.id AND sa.usuario_id = ?1) ORDER BY s.titulo",
                   read_id, usuario_id);
}

Result<std::vector<std::string>> list_coleccion_sesion_ids(db::Connection& c, std::string_view coleccion_id) {
  return db::query(c,
                   "SELECT DISTINCT s.id FROM coleccion_sesion cs JOIN sesion s ON s.id = cs.sesion_id WHERE "
                   "cs.eliminado = 0 AND s.eliminado = 0 AND (cs.coleccion_id = ?1 OR cs.coleccion_id IN (SELECT "
                   "sub.id FROM coleccion sub WHERE sub.coleccion_padre_id = ?1 AND sub.eliminado = 0)) ORDER BY s.id",
                   read_id, coleccion_id);
}

Result<std::vector<UnmatchedSong>> query_unmatched_songs(db::Connection& c, std::string_view sesion_id) {
  static const std::string sql = fmt::format(
      "SELECT s.titulo, c.titulo, {} FROM item_sesion i JOIN sesion s ON s.id = i.sesion_id JOIN cancion c ON c.id = "
      "i.cancion_id WHERE i.sesion_id = ?1 AND i.eliminado = 0 AND i.es_sin_musica = 0 AND NOT EXISTS (SELECT 1 FROM "
      "archivo_audio_local al WHERE al.cancion_id = c.id) ORDER BY i.posicion",
      kSongArtistsSql);
  return db::query(c, sql, db::read_row<UnmatchedSong>, sesion_id);
}

std::string unmatched_line(const UnmatchedSong& song) {
  return fmt::format("{}: {} \u2014 {}", song.sesion_titulo, song.cancion_titulo, song.artistas.value_or("?"));
}

std::string unmatched_text(std::string_view header, const std::vector<std::string>& lines) {
  std::string out(header);
  for (const auto& line : lines) {
    out += line;
    out += '\n';
  }
  return out;
}

std::string sanitize_export_filename(std::string_view title) {
  const std::string valid = to_valid_utf8(title);
  std::string out;
  out.reserve(valid.size());
  std::string_view rest = valid;
  while (!rest.empty()) {
    const auto [cp, len] = next_code_point(rest);
    if (is_refused_in_names(cp)) out += '_';
    else out.append(rest.substr(0, len));
    rest.remove_prefix(len);
  }
  return std::string(trim_unicode(out));
}

std::string EntryNames::claim(std::string_view folder, std::string_view stem, std::string_view extension) {
  std::string name = fmt::format("{}{}{}", folder, stem, extension);
  for (int n = 2; taken_.contains(name); ++n) name = fmt::format("{}{} ({}){}", folder, stem, n, extension);
  taken_.insert(name);
  return name;
}

void warn_skipped_sesion(std::string_view package, std::string_view sesion_id, const AppError& cause) {
  MV_WARN(kExportLog, "session left out of the package", log::kv("package", std::string(package)),
          log::kv("sesion_id", std::string(sesion_id)), log::kv("cause", cause.display()));
}

}  // namespace marvolt::exports
