#include "sync/payloads.hpp"

#include "sync/payload.hpp"

namespace marvolt::sync {

namespace {

// A record written member by member, then sorted; a value the JSON layer refuses ends the
// build with no partial object.
template <class T>
Result<json> record_payload(const T& row) {
  try {
    return sorted_payload(codec::write(row));
  } catch (const json::exception& e) {
    return fail(AppError::sync(e.what()));
  }
}

}  // namespace

Result<json> favorito_sync_payload(const FavoritoRow& row) { return record_payload(row); }

Result<json> asociacion_sync_payload(const AsociacionRow& row) { return record_payload(row); }

}  // namespace marvolt::sync
