// Dances a user creates inside a song set: the `danza` row with its instruction text, its set
// membership and its classification links.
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

struct CreatePersonalDanzaInput {
  std::string nombre;
  std::optional<std::string> descripcion;
  std::optional<std::string> consigna;
  std::string elenco_id;
  std::string usuario_id;
  std::vector<int32_t> linea_vivencia_ids;
  std::vector<int32_t> nivel_ids;
  std::vector<int32_t> fase_curva_ids;
  std::vector<int32_t> agrupacion_ids;
  std::vector<int32_t> categoria_ids;
};

// "usr-" and the dance id.
std::string personal_danza_code(std::string_view danza_id);

// Writes the dance and everything that hangs from it on the caller's connection and queues the
// dance (and its membership of a personal set); answers the new id. The caller holds the
// transaction, so a failing link leaves no half-made dance behind. Validation
// "nombre is required" for a blank name, before anything is written.
Result<std::string> create_personal_danza_rows(Connection& c, const CreatePersonalDanzaInput& input,
                                               std::string_view now);

}  // namespace marvolt::db

MV_RECORD(marvolt::db::CreatePersonalDanzaInput, nombre, descripcion, consigna, elenco_id, usuario_id,
          linea_vivencia_ids, nivel_ids, fase_curva_ids, agrupacion_ids, categoria_ids);
