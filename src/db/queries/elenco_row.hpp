// The song-set record as every reader of `elenco` sees it, with its two JSON forms: the one a
// command answers (fields in declaration order) and the one the outbox stores (keys sorted).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json_codec.hpp"

namespace marvolt::db {

class Row;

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

// The columns of ElencoRow in field order, qualified by the alias `e`; for "SELECT {} FROM elenco e".
inline constexpr const char* ELENCO_COLUMNS =
    "e.id, e.nombre, e.tipo, e.descripcion, e.usuario_id, e.es_raiz, e.cadena_autoria, e.etiqueta, "
    "e.recibido_de_usuario_id, e.recibido_de_nombre, e.importada_de_id, e.created_at, e.updated_at, "
    "e.is_installed, e.uninstalled_at, e.catalog_version, e.autor_nombre, e.autor_logo_url, e.permiso_url, "
    "e.permiso_fecha, e.descripcion_publica, e.es_publica";

// Maps a row selected with ELENCO_COLUMNS, by position.
ElencoRow elenco_from_row(const Row& r, int first = 0);

// The record for a command answer: 22 keys in field order.
json serialize_elenco_row(const ElencoRow& row);
// The record as an outbox payload: the same keys in ascending byte order.
json serialize_elenco_row_value(const ElencoRow& row);


}  // namespace marvolt::db

MV_RECORD(marvolt::db::ElencoRow, id, nombre, tipo, descripcion, usuario_id, es_raiz, cadena_autoria, etiqueta,
          recibido_de_usuario_id, recibido_de_nombre, importada_de_id, created_at, updated_at, is_installed,
          uninstalled_at, catalog_version, autor_nombre, autor_logo_url, permiso_url, permiso_fecha,
          descripcion_publica, es_publica);
