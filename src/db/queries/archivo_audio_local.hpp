// The audio files on this device that play a song (device-local rows, never synced).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"

namespace marvolt::db {

// One file as the song's page lists it; the full path stays on the back end.
struct ArchivoLocalView {
  std::string id;
  std::string nombre;                  // the file name, "" when the path ends in none
  std::optional<std::string> carpeta;  // the folder directly holding it
  std::optional<std::string> formato;
  std::optional<int64_t> tamano_bytes;
  bool es_principal = false;
  bool esta_disponible = false;
  bool elegido_por_usuario = false;
};

// The file name and the name of its folder, read from a "/"-separated path.
struct PathNames {
  std::string nombre;
  std::optional<std::string> carpeta;
};
PathNames path_names(std::string_view ruta_local);

// The song's files: the principal one first, then available before unavailable, then oldest
// first, then by id.
Result<std::vector<ArchivoLocalView>> query_archivos_de_cancion(Connection& c, std::string_view cancion_id);

// Makes the file the song's only principal and only user-chosen file, in one statement.
Result<void> set_principal_audio_file(Connection& c, std::string_view cancion_id, std::string_view archivo_id);

}  // namespace marvolt::db

MV_RECORD(marvolt::db::ArchivoLocalView, id, nombre, carpeta, formato, tamano_bytes, es_principal, esta_disponible,
          elegido_por_usuario);
