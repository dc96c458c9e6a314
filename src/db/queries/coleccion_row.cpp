#include "db/queries/coleccion_row.hpp"

#include "db/connection.hpp"
#include "sync/payload.hpp"

namespace marvolt::db {

Coleccion coleccion_from_row(const Row& r) { return read_row<Coleccion>(r); }

json coleccion_to_json(const Coleccion& c) { return sync::sorted_payload(codec::write(c)); }

}  // namespace marvolt::db
