#include "db/queries/endless_read.hpp"

namespace marvolt::db {

Result<int64_t> count_until_interrupted(Connection& c) {
  // One row at a time in the engine's queue: it runs in constant memory for as long as it runs.
  return query_scalar<int64_t>(c, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n");
}

}  // namespace marvolt::db
