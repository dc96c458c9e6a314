/*
 * Lists a song's files and moves its principal mark. The listing runs each stored path through
 * path_names, so what leaves here is the file name and the folder name, not the path. path_names
 * works on the text alone and touches no file system.
 */
#include "db/queries/archivo_audio_local.hpp"

namespace marvolt::db {

namespace {

constexpr std::string_view kRoot = "/";

bool is_plain(std::string_view component) { return component != kRoot && component != "." && component != ".."; }

}  // namespace

// The last part gives the name and the one before it the folder: "/musica/a.mp3" splits into "/",
// "musica" and "a.mp3". For "/a.mp3" the folder would be the root, which is_plain refuses, so
// there is none.
PathNames path_names(std::string_view ruta_local) {
  std::vector<std::string_view> parts;
  if (ruta_local.starts_with('/')) parts.push_back(kRoot);
  size_t start = 0;
  while (start <= ruta_local.size()) {
    const size_t slash = ruta_local.find('/', start);
    const std::string_view part = ruta_local.substr(start, slash == std::string_view::npos ? slash : slash - start);
    // Repeated and trailing separators give nothing; "." only counts at the very start.
    if (!part.empty() && (part != "." || (start == 0 && parts.empty()))) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  PathNames out;
  if (!parts.empty() && is_plain(parts.back())) out.nombre = std::string(parts.back());
  if (parts.size() >= 2 && is_plain(parts[parts.size() - 2])) out.carpeta = std::string(parts[parts.size() - 2]);
  return out;
}

Result<std::vector<ArchivoLocalView>> query_archivos_de_cancion(Connection& c, std::string_view cancion_id) {
  // The lambda reads columns by number: 1 is ruta_local, and the others must keep the order of the
  // SELECT list.
  return query(
      c,
      "SELECT id, ruta_local, formato, tamano_bytes, es_principal, esta_disponible, elegido_por_usuario "
      "FROM archivo_audio_local WHERE cancion_id = ?1 "
      "ORDER BY es_principal DESC, esta_disponible DESC, created_at ASC, id ASC",
      [](const Row& r) {
        PathNames names = path_names(r.get<std::string>(1));
        return ArchivoLocalView{r.get<std::string>(0),
                                std::move(names.nombre),
                                std::move(names.carpeta),
                                r.get<std::optional<std::string>>(2),
                                r.get<std::optional<int64_t>>(3),
                                r.get<bool>(4),
                                r.get<bool>(5),
                                r.get<bool>(6)};
      },
      std::string(cancion_id));
}

// The file must be one of the song's: with another id the comparison gives 0 on every row and both
// flags are cleared.
Result<void> set_principal_audio_file(Connection& c, std::string_view cancion_id, std::string_view archivo_id) {
  MV_TRY(execute(c,
                 "UPDATE archivo_audio_local SET es_principal = (id = ?2), elegido_por_usuario = (id = ?2) "
                 "WHERE cancion_id = ?1",
                 std::string(cancion_id), std::string(archivo_id)));
  return {};
}

}  // namespace marvolt::db
