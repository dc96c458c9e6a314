// The song-set record as every reader of `elenco` sees it, with its two JSON forms: the one a
// command answers (fields in declaration order) and the one the outbox stores (keys sorted).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json_codec.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

struct ElencoRow {
  std::string id;
  std::string nombre;
  std::string tipo;
  std::optional<std::string> descripcion;
  std::optional<std::string> usuario_id;
  bool es_raiz = false;
  std::optional<std::string> cadena_autoria;
  std::optional<std::string> etiqueta;
  std::optional<std::string> recibido_de_usuario_id;
  std::optional<std::string> recibido_de_nombre;
  std::optional<std::string> importada_de_id;
  std::string created_at;
  std::string updated_at;
  bool is_installed = true;
  std::optional<std::string> uninstalled_at;
  int32_t catalog_version = 1;
  std::optional<std::string> autor_nombre;
  std::optional<std::string> autor_logo_url;
  std::optional<std::string> permiso_url;
  std::optional<std::string> permiso_fecha;
  std::optional<std::string> descripcion_publica;
  bool es_publica = false;
};

// The record for a command answer: 22 keys in field order.
json serialize_elenco_row(const ElencoRow& row);
// The record as an outbox payload: the same keys in ascending byte order.
json serialize_elenco_row_value(const ElencoRow& row);


}  // namespace marvolt::db

MV_RECORD(marvolt::db::ElencoRow, id, nombre, tipo, descripcion, usuario_id, es_raiz, cadena_autoria, etiqueta,
          recibido_de_usuario_id, recibido_de_nombre, importada_de_id, created_at, updated_at, is_installed,
          uninstalled_at, catalog_version, autor_nombre, autor_logo_url, permiso_url, permiso_fecha,
          descripcion_publica, es_publica);

namespace marvolt::db {
// The columns of ElencoRow in field order, qualified by the alias `e`; for "SELECT {} FROM elenco e".
inline constexpr std::string_view ELENCO_COLUMNS = column_list<ElencoRow, "e">();
}  // namespace marvolt::db
