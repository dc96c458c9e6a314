#include "export/m3u.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "db/queries/sesiones.hpp"
#include "export/song_text.hpp"

namespace marvolt::exports {

namespace {

// NULL or a value that is not a number counts as no length.
double seconds_of(const db::Value& v) {
  if (const auto* i = std::get_if<int64_t>(&v.v)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&v.v)) return *d;
  return 0;
}

std::string one_line(std::string_view text) {
  std::string out(text);
  for (char& ch : out)
    if (ch == '\n' || ch == '\r') ch = ' ';
  return out;
}

}  // namespace

Result<M3uPlaylist> query_m3u_tracks(db::Connection& c, std::string_view sesion_id) {
  M3uPlaylist out;
  out.titulo = MV_TRY(db::load_sesion(c, sesion_id)).titulo;
  static const std::string sql = fmt::format(
      "SELECT (SELECT al.ruta_local FROM archivo_audio_local al WHERE al.cancion_id = c.id ORDER BY al.es_principal "
      "DESC, al.esta_disponible DESC, al.created_at, al.id LIMIT 1), c.titulo, COALESCE({}, ''), c.duracion_segundos "
      "FROM item_sesion i JOIN cancion c ON c.id = i.cancion_id WHERE i.sesion_id = ?1 AND i.eliminado = 0 AND "
      "i.es_sin_musica = 0 AND EXISTS (SELECT 1 FROM archivo_audio_local f WHERE f.cancion_id = c.id) ORDER BY "
      "i.posicion",
      kSongArtistsSql);
  out.tracks = MV_TRY(db::query(
      c, sql,
      [](const db::Row& r) {
        return M3uTrack{r.get<std::string>(0), r.get<std::string>(1), r.get<std::string>(2),
                        seconds_of(r.get<db::Value>(3))};
      },
      sesion_id));
  return out;
}

int64_t m3u_seconds(double seconds) {
  if (std::isnan(seconds)) return 0;
  constexpr double kTop = 9223372036854775808.0;  // 2^63
  if (seconds >= kTop) return std::numeric_limits<int64_t>::max();
  if (seconds <= -kTop) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(seconds);
}

std::string render_m3u(std::string_view titulo, const std::vector<M3uTrack>& tracks) {
  std::string out = "#EXTM3U\n#PLAYLIST:" + one_line(titulo) + "\n";
  for (const auto& t : tracks) {
    if (t.artistas.empty())
      out += fmt::format("#EXTINF:{},{}\n", m3u_seconds(t.duracion_segundos), one_line(t.titulo));
    else
      out += fmt::format("#EXTINF:{},{} - {}\n", m3u_seconds(t.duracion_segundos), one_line(t.artistas),
                         one_line(t.titulo));
    out += t.ruta_local;
    out += '\n';
  }
  return out;
}

}  // namespace marvolt::exports
