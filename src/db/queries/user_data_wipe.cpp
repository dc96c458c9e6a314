/*
 * Turns the wipe table into DELETE statements run in its order, since later steps pick orphans by
 * what earlier ones left, then clears per-user settings; the first error ends the run.
 */
#include "db/queries/user_data_wipe.hpp"

namespace marvolt::db {

Result<void> delete_config_entry(Connection& c, std::string_view key) {
  MV_TRY(execute(c, "DELETE FROM configuracion_local WHERE clave = ?1", key));
  return {};
}

Result<void> defer_foreign_keys(Connection& c) { return c.exec("PRAGMA defer_foreign_keys = ON"); }

Result<void> wipe_other_users_rows(Connection& c, std::string_view keep_user_id) {
  using user_data_wipe::WipeStep;
  for (const WipeStep& step : user_data_wipe::kWipeSteps) {
    if (!step.condition) {
      MV_TRY(execute(c, fmt::format("DELETE FROM {}", step.table)));
      continue;
    }
    const std::string sql = fmt::format("DELETE FROM {} WHERE {}", step.table, step.condition);
    // The id is bound only where the condition names it: "usuario_id != ?1" takes it, while
    // "danza_id NOT IN (SELECT id FROM danza)" has no parameter to bind.
    if (sql.find("?1") != std::string::npos)
      MV_TRY(execute(c, sql, keep_user_id));
    else
      MV_TRY(execute(c, sql));
  }
  for (const char* key : user_data_wipe::kPerUserKeys) MV_TRYV(delete_config_entry(c, key));
  // Matched by prefix, whatever follows the dot, unlike the whole keys deleted above.
  MV_TRY(execute(c, "DELETE FROM configuracion_local WHERE clave LIKE ?1", fmt::format("{}%", "sync_watermark.")));
  return {};
}

}  // namespace marvolt::db
