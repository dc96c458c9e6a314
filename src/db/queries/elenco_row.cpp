#include "db/queries/elenco_row.hpp"

#include "core/json_tree.hpp"
#include "db/connection.hpp"

namespace marvolt::db {

json serialize_elenco_row(const ElencoRow& row) { return codec::write(row); }

json serialize_elenco_row_value(const ElencoRow& row) { return sorted_keys(codec::write(row)); }

}  // namespace marvolt::db
