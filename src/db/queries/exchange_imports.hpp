// The statements of the ".biodanza" import: the session and its items written as a document
// gives them, the imported song set, and the dances and song lengths the documents are matched
// against. Each runs on the caller's connection, inside the caller's transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "db/queries/items_sesion.hpp"
#include "db/queries/sesiones.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

// Writes the session created now from the values the import gives (id, titulo, descripcion,
// fecha, linea_vivencial_principal_id, nivel_id, notas_generales, duracion_estimada_segundos);
// the rest of the row takes its defaults, neither public nor collaborative. Answers the row as
// stored.
Result<Sesion> insert_imported_sesion(Connection& c, const Sesion& s, std::string_view now);

// Writes the item created now from the values the import gives (id to notas, and the playback);
// answers the row as stored, defaults included.
Result<ItemSesion> insert_imported_item(Connection& c, const ItemSesion& it, std::string_view now);

// A new 'personalizado' song set of the user, not a root, with its origin as authorship.
Result<void> insert_imported_elenco(Connection& c, std::string_view id, std::string_view nombre,
                                    const std::optional<std::string>& descripcion, std::string_view usuario_id,
                                    std::string_view cadena_autoria, std::string_view now);

struct LiveDanzaName {
  std::string nombre;
  std::string id;
};

// The live dances, in the order they were written.
Result<std::vector<LiveDanzaName>> list_live_danza_names(Connection& c);

struct CancionLength {
  std::string id;
  double duracion_segundos = 0;
};

// Every song with a known length, deleted ones too.
Result<std::vector<CancionLength>> list_cancion_lengths(Connection& c);

}  // namespace marvolt::db

MV_ROW(marvolt::db::LiveDanzaName, nombre, id);
MV_ROW(marvolt::db::CancionLength, id, duracion_segundos);
