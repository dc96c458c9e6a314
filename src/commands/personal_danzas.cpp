#include "commands/personal_danzas.hpp"

#include "commands/acting_user.hpp"
#include "core/time.hpp"
#include "db/queries/record_owners.hpp"
#include "dispatch/command_table.hpp"

namespace marvolt::commands {

namespace {

// Another user's personal set is not a place for this user's dances.
Result<void> require_usable_set(db::Connection& c, const std::string& elenco_id, const std::string& usuario_id) {
  const auto set = MV_TRY(db::live_elenco_owner(c, elenco_id));
  if (set && set->tipo == "personalizado" && set->usuario_id != usuario_id)
    return fail(AppError::validation("A personal dance can only be created in one of the user's own catalogs"));
  return {};
}

}  // namespace

Result<std::string> create_personal_danza(db::DbPool& pool, db::CreatePersonalDanzaInput input) {
  MV_TRY(require_acting_user(input.usuario_id));
  return transact(pool, [&](db::Connection& c) -> Result<std::string> {
    MV_TRYV(require_usable_set(c, input.elenco_id, input.usuario_id));
    return db::create_personal_danza_rows(c, input, utc_now_iso());
  });
}

void register_personal_danzas(dispatch::CommandTable& t) {
  t.family("marvolt_lib::commands::personal_danzas").sync("create_personal_danza", create_personal_danza, {"input"});
}

}  // namespace marvolt::commands
