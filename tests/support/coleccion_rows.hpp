// Rows the collection tests need, written with plain SQL so that ids, positions and stamps are
// the tests' own, and a compact look at the outbox.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "support/session_rows.hpp"

namespace marvolt::testing {

struct ColeccionRow {
  std::string id;
  std::string owner = "u1";
  std::optional<std::string> padre;
  int posicion = 0;
  std::string created_at = kT0;
  bool eliminado = false;
};
void add_coleccion(db::Connection& c, const ColeccionRow& row);

// A session with this id, owned by `owner`, last updated at `updated_at`.
void add_sesion_row(db::Connection& c, const std::string& id, const std::string& owner = "u1",
                    const std::string& updated_at = kT0);
void add_link(db::Connection& c, const std::string& coleccion_id, const std::string& sesion_id, int posicion,
              bool eliminado = false);

// The live sessions of the collection as "id@posicion", in link order.
std::string links_of(db::Connection& c, const std::string& coleccion_id);
// The live children of the parent (the owner's top level when none) as "id@posicion", in
// sibling order.
std::string children_of(db::Connection& c, const std::optional<std::string>& padre, const std::string& owner = "u1");

// The waiting outbox rows as "tipo op entidad_id", in sending order.
std::vector<std::string> outbox_ops(db::Connection& c);

}  // namespace marvolt::testing
