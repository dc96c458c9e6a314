#include "db/queries/coleccion_row.hpp"

#include "core/json_tree.hpp"
#include "db/connection.hpp"

namespace marvolt::db {

Coleccion coleccion_from_row(const Row& r) { return read_row<Coleccion>(r); }

json coleccion_to_json(const Coleccion& c) { return sorted_keys(codec::write(c)); }

}  // namespace marvolt::db
