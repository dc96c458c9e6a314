// The user's collections as a tree of two levels for the landing cards and the exports: each
// live top-level collection with a summary of its subcollections and of the sessions filed
// directly in it that the user may read. Sessions of a subcollection show only in its count.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"
#include "db/queries/coleccion_row.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

struct SubcoleccionSummary {
  std::string id;
  std::string nombre;
  int32_t session_count = 0;  // its live links, whatever state the sessions are in
};

struct SesionTreeSummary {
  std::string id;
  std::string titulo;
  std::optional<int32_t> duracion_estimada_segundos;
  int32_t item_count = 0;
  std::optional<std::string> nivel_nombre;  // the level's code
  std::optional<int32_t> linea_vivencial_principal_id;
  std::optional<std::string> imagen_url;
  std::vector<std::string> vivencia_codes;  // of its dances, else its own main line's
  std::vector<std::string> tags;
  std::vector<double> energy_curve;
};

struct ColeccionTreeNode {
  Coleccion coleccion;
  std::vector<SubcoleccionSummary> subcollections;
  std::vector<SesionTreeSummary> sesiones_sueltas;
};

// The user's live top-level collections by position, then newest first.
Result<std::vector<ColeccionTreeNode>> load_coleccion_tree(Connection& c, std::string_view usuario_id);

}  // namespace marvolt::db

MV_RECORD(marvolt::db::SubcoleccionSummary, id, nombre, session_count);
// The main line only feeds `vivencia_codes`; it is not written.
MV_RECORD(marvolt::db::SesionTreeSummary, id, titulo, duracion_estimada_segundos, item_count, vivencia_codes,
          nivel_nombre, tags, energy_curve, imagen_url);
// The session's own facts; the lists are read afterwards.
MV_ROW(marvolt::db::SesionTreeSummary, id, titulo, duracion_estimada_segundos, item_count, nivel_nombre,
       linea_vivencial_principal_id, imagen_url);
MV_RECORD(marvolt::db::ColeccionTreeNode, coleccion, subcollections, sesiones_sueltas);
