#include "commands/onboarding.hpp"

#include "session/authed_requests.hpp"
#include "dispatch/command_table.hpp"

namespace marvolt::commands {

namespace {

struct OkResponse {
  bool ok = false;
};
struct Wants2018Body {
  bool wants2018 = false;
};
struct ElencoIdBody {
  std::string elencoId;
};

}  // namespace

}  // namespace marvolt::commands

MV_RECORD(marvolt::commands::OkResponse, ok);
MV_RECORD(marvolt::commands::Wants2018Body, wants2018);
MV_RECORD(marvolt::commands::ElencoIdBody, elencoId);

namespace marvolt::commands {

namespace {

// Any readable reply is a success; its value is not looked at.
Result<void> post_catalog_change(shell::AppHandle& app, db::DbPool& pool, std::string_view path,
                                 const std::string& elenco_id) {
  if (elenco_id.empty()) return fail(AppError::validation("elenco_id required"));
  MV_TRY(session::authed_post<json>(app, pool, path, ElencoIdBody{elenco_id}));
  return {};
}

}  // namespace

Result<void> complete_onboarding(shell::AppHandle& app, db::DbPool& pool, bool wants2018) {
  MV_TRY(session::authed_post<OkResponse>(app, pool, "/api/onboarding/complete", Wants2018Body{wants2018}));
  return {};
}

Result<void> install_catalog(shell::AppHandle& app, db::DbPool& pool, std::string elenco_id) {
  return post_catalog_change(app, pool, "/api/onboarding/catalog/install", elenco_id);
}

Result<void> uninstall_catalog(shell::AppHandle& app, db::DbPool& pool, std::string elenco_id) {
  return post_catalog_change(app, pool, "/api/onboarding/catalog/uninstall", elenco_id);
}

void register_onboarding(dispatch::CommandTable& t) {
  t.family("marvolt_lib::commands::onboarding")
      .async("complete_onboarding", complete_onboarding, {"wants2018"})
      .async("install_catalog", install_catalog, {"elencoId"})
      .async("uninstall_catalog", uninstall_catalog, {"elencoId"});
}

}  // namespace marvolt::commands
