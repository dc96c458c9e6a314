/*
 * Maps a collection row to its record and the record to its outbox payload, as a JSON tree or
 * directly as text.
 */
#include "db/queries/coleccion_row.hpp"

#include "core/json_sorted_text.hpp"
#include "core/json_tree.hpp"
#include "db/connection.hpp"

namespace marvolt::db {

Coleccion coleccion_from_row(const Row& r) { return read_row<Coleccion>(r); }

json coleccion_to_json(const Coleccion& c) { return sorted_keys(codec::write(c)); }

std::string coleccion_payload_text(const Coleccion& c) { return codec::to_sorted_text(c); }

}  // namespace marvolt::db
