#include "db/queries/sync_payloads.hpp"

#include "db/outbox.hpp"

namespace marvolt::db {

namespace {

// A record written member by member, then sorted; a value the JSON layer refuses ends the
// build with no partial object.
template <class T>
Result<json> sync_payloads_record_payload(const T& row) {
  try {
    return sorted_payload(codec::write(row));
  } catch (const json::exception& e) {
    return fail(AppError::sync(e.what()));
  }
}

}  // namespace

Result<json> favorito_sync_payload(const FavoritoRow& row) { return sync_payloads_record_payload(row); }

Result<json> asociacion_sync_payload(const AsociacionRow& row) { return sync_payloads_record_payload(row); }

}  // namespace marvolt::db
