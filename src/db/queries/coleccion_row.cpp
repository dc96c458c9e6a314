#include "db/queries/coleccion_row.hpp"

#include "core/json_tree.hpp"
#include "db/connection.hpp"

namespace marvolt::db {

Coleccion coleccion_from_row(const Row& r) {
  using opt = std::optional<std::string>;
  Coleccion c;
  c.id = r.get<std::string>(0);
  c.nombre = r.get<std::string>(1);
  c.descripcion = r.get<opt>(2);
  c.usuario_id = r.get<std::string>(3);
  c.coleccion_padre_id = r.get<opt>(4);
  c.es_publica = r.get<bool>(5);
  c.nivel_id = r.get<std::optional<int32_t>>(6);
  c.cadena_autoria = r.get<opt>(7);
  c.posicion = r.get<int32_t>(8);
  c.created_at = r.get<std::string>(9);
  c.updated_at = r.get<std::string>(10);
  c.notas_publicas = r.get<bool>(11);
  return c;
}

json coleccion_to_json(const Coleccion& c) { return sorted_keys(codec::write(c)); }

}  // namespace marvolt::db
