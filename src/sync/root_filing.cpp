/*
 * Lists the songs and dances the root lacks, then links them one by one, reading and writing in
 * one transaction.
 */
#include "sync/root_filing.hpp"

#include <string>
#include <vector>

#include "db/queries/elencos.hpp"
#include "db/queries/sync_songs.hpp"

namespace marvolt::sync {

Result<int64_t> link_own_content_into_root(db::Connection& conn, std::string_view user_id, std::string_view now) {
  return db::in_transaction(conn, [&]() -> Result<int64_t> {
    const auto canciones = MV_TRY(db::canciones_missing_from_root(conn, user_id));
    const auto danzas = MV_TRY(db::danzas_missing_from_root(conn, user_id));
    // Must come before get_or_create_root_elenco, which could otherwise make a root with nothing
    // to file.
    if (canciones.empty() && danzas.empty()) return int64_t{0};
    const std::string root = MV_TRY(db::get_or_create_root_elenco(conn, user_id, now));
    // A failed link returns its error from the lambda, undoing the earlier links and any root just
    // made.
    for (const std::string& id : canciones) MV_TRYV(db::link_cancion_to_elenco(conn, root, id));
    for (const std::string& id : danzas) MV_TRYV(db::link_danza_to_elenco(conn, root, id));
    return static_cast<int64_t>(canciones.size() + danzas.size());
  });
}

}  // namespace marvolt::sync
