/*
 * Reads a session's title and tracks and renders them as playlist text, with titles and artists
 * kept to one line and lengths cut to whole seconds.
 */
#include "export/m3u.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "db/queries/sesiones.hpp"

namespace marvolt::exports {

namespace {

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
  out.tracks = MV_TRY(db::list_m3u_tracks(c, sesion_id));
  return out;
}

int64_t m3u_seconds(double seconds) {
  // NaN fails both range tests below, so it is caught first; converting it would be undefined.
  if (std::isnan(seconds)) return 0;
  constexpr double kTop = 9223372036854775808.0;  // 2^63
  // 2^63 is exact as a double while the largest int64_t is not, hence >= here. 215.9 gives 215.
  if (seconds >= kTop) return std::numeric_limits<int64_t>::max();
  if (seconds <= -kTop) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(seconds);
}

std::string render_m3u(std::string_view titulo, const std::vector<M3uTrack>& tracks) {
  std::string out = "#EXTM3U\n#PLAYLIST:" + one_line(titulo) + "\n";
  for (const auto& t : tracks) {
    // Without artists the " - " is dropped as well.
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
