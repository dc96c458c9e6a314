// The library tree: the user's top-level collections with their subcollections and sessions,
// and every other live session of theirs. Three statements, put together in memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

struct LibrarySesion {
  std::string id;
  std::string titulo;
  std::optional<std::string> vivencia_code;  // lowest-id line of its danced items, else its own line
  int32_t item_count = 0;
  std::optional<int32_t> duracion_estimada_segundos;
  bool es_colaborativa = false;
  std::optional<std::string> imagen_url;
  std::optional<std::string> fecha;
  std::string created_at;
  std::string updated_at;
};

struct LibraryColeccion {
  std::string id;
  std::string nombre;
  std::optional<std::string> coleccion_padre_id;
  bool es_publica = false;
  int32_t posicion = 0;
  std::string created_at;
  std::string updated_at;
  std::vector<LibraryColeccion> subcolecciones;  // always empty for a subcollection
  std::vector<LibrarySesion> sesiones;           // in the collection's order
};

struct SesionLibrary {
  std::vector<LibraryColeccion> colecciones;
  std::vector<LibrarySesion> sueltas;  // last updated first
};

// Collections are the user's; sessions are the live sessions the user may read (theirs, or
// with nobody recorded), so another user's session is neither filed nor loose. A
// subcollection whose parent is not one of the user's live top-level collections is left out
// with its links.
Result<SesionLibrary> load_sesion_library(Connection& c, std::string_view usuario_id);

}  // namespace marvolt::db

MV_RECORD(marvolt::db::LibrarySesion, id, titulo, vivencia_code, item_count, duracion_estimada_segundos,
          es_colaborativa, imagen_url, fecha, created_at, updated_at);
MV_RECORD(marvolt::db::LibraryColeccion, id, nombre, coleccion_padre_id, es_publica, posicion, created_at, updated_at,
          subcolecciones, sesiones);
// The collection's own columns; its subcollections and sessions are put in afterwards.
MV_ROW(marvolt::db::LibraryColeccion, id, nombre, coleccion_padre_id, es_publica, posicion, created_at, updated_at);
MV_RECORD(marvolt::db::SesionLibrary, colecciones, sueltas);
