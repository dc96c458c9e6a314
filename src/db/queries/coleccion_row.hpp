// The collection record as every reader of `coleccion` sees it: the sync engine, the imports,
// the exports and the library views. Its JSON form as a command answer keeps the declared
// field order; as an outbox payload (`coleccion_to_json`) the keys are sorted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json_codec.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

struct Coleccion {
  std::string id;
  std::string nombre;
  std::optional<std::string> descripcion;
  std::string usuario_id;
  std::optional<std::string> coleccion_padre_id;  // none for a top-level collection
  bool es_publica = false;
  bool notas_publicas = false;
  std::optional<int32_t> nivel_id;
  std::optional<std::string> cadena_autoria;
  int32_t posicion = 0;  // place among its siblings, ascending
  std::string created_at;
  std::string updated_at;

  bool operator==(const Coleccion&) const = default;
};

// Maps a row selected with COLECCION_COLUMNS, by position; a NULL `posicion` fails the read.
Coleccion coleccion_from_row(const Row& r);

// The record as an outbox payload: its twelve keys in ascending byte order.
json coleccion_to_json(const Coleccion& c);
// Its text, coleccion_to_json(c).dump(), written without the trees.
std::string coleccion_payload_text(const Coleccion& c);

}  // namespace marvolt::db

MV_RECORD(marvolt::db::Coleccion, id, nombre, descripcion, usuario_id, coleccion_padre_id, es_publica, notas_publicas,
          nivel_id, cadena_autoria, posicion, created_at, updated_at);
// Every full read of a collection row selects these columns; `notas_publicas` comes last,
// unlike in the record.
MV_ROW(marvolt::db::Coleccion, id, nombre, descripcion, usuario_id, coleccion_padre_id, es_publica, nivel_id,
       cadena_autoria, posicion, created_at, updated_at, notas_publicas);

namespace marvolt::db {
inline constexpr std::string_view COLECCION_COLUMNS = column_list<Coleccion>();
}  // namespace marvolt::db
