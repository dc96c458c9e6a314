#include "db/queries/elenco_row.hpp"

#include "core/json_tree.hpp"
#include "db/connection.hpp"

namespace marvolt::db {

ElencoRow elenco_from_row(const Row& r, int f) {
  using opt = std::optional<std::string>;
  ElencoRow e;
  e.id = r.get<std::string>(f + 0);
  e.nombre = r.get<std::string>(f + 1);
  e.tipo = r.get<std::string>(f + 2);
  e.descripcion = r.get<opt>(f + 3);
  e.usuario_id = r.get<opt>(f + 4);
  e.es_raiz = r.get<bool>(f + 5);
  e.cadena_autoria = r.get<opt>(f + 6);
  e.etiqueta = r.get<opt>(f + 7);
  e.recibido_de_usuario_id = r.get<opt>(f + 8);
  e.recibido_de_nombre = r.get<opt>(f + 9);
  e.importada_de_id = r.get<opt>(f + 10);
  e.created_at = r.get<std::string>(f + 11);
  e.updated_at = r.get<std::string>(f + 12);
  e.is_installed = r.get<bool>(f + 13);
  e.uninstalled_at = r.get<opt>(f + 14);
  e.catalog_version = r.get<int32_t>(f + 15);
  e.autor_nombre = r.get<opt>(f + 16);
  e.autor_logo_url = r.get<opt>(f + 17);
  e.permiso_url = r.get<opt>(f + 18);
  e.permiso_fecha = r.get<opt>(f + 19);
  e.descripcion_publica = r.get<opt>(f + 20);
  e.es_publica = r.get<bool>(f + 21);
  return e;
}

json serialize_elenco_row(const ElencoRow& row) { return codec::write(row); }

json serialize_elenco_row_value(const ElencoRow& row) { return sorted_keys(codec::write(row)); }

}  // namespace marvolt::db
