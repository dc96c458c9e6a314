/*
 * Answers the dance read commands: each function takes a connection from the pool and passes the
 * request to one query, whose result or error goes back unchanged. What is added on the way is
 * defaults for missing arguments and the scope of the association queries. No function here opens
 * a transaction or asks who is signed in.
 */
#include "commands/danzas.hpp"

#include "dispatch/command_table.hpp"

namespace marvolt::commands {

Result<db::DanzaView> get_danza(db::DbPool& pool, std::string id, std::optional<std::string> idioma) {
  auto conn = MV_TRY(pool.get());
  // value_or replaces only a missing language: nullopt becomes "es", while a value such as "en"
  // reaches the query as it came.
  return db::load_danza_view_by_id(*conn, id, idioma.value_or("es"));
}

Result<std::vector<db::DanzaContenidoFuenteView>> get_danza_contenido(db::DbPool& pool, std::string danza_id,
                                                                     std::optional<std::string> idioma) {
  auto conn = MV_TRY(pool.get());
  return db::query_danza_contenido(*conn, danza_id, idioma.value_or("es"));
}

Result<std::vector<db::DanzaView>> list_danzas(db::DbPool& pool, std::optional<db::DanzaFilter> filter,
                                               std::optional<std::string> idioma) {
  auto conn = MV_TRY(pool.get());
  return db::search_danzas(*conn, filter.value_or(db::DanzaFilter{}), idioma.value_or("es"));
}

Result<std::vector<db::AsociacionView>> get_danza_associations(db::DbPool& pool, std::string danza_id,
                                                               std::optional<std::vector<std::string>> elenco_ids) {
  auto conn = MV_TRY(pool.get());
  return db::query_danza_associations(*conn, danza_id, db::AssociationScope::Visible, elenco_ids);
}

Result<std::vector<db::AsociacionView>> get_danza_associations_not_installed(db::DbPool& pool, std::string danza_id) {
  auto conn = MV_TRY(pool.get());
  return db::query_danza_associations(*conn, danza_id, db::AssociationScope::NotInstalled, std::nullopt);
}

void register_danzas(dispatch::CommandTable& t) {
  // The names in braces pair by position with the parameters after the pool, so "danzaId",
  // "idioma" must keep the order danza_id, idioma.
  t.family("marvolt_lib::commands::danzas")
      .async("get_danza", get_danza, {"id", "idioma"})
      .async("get_danza_contenido", get_danza_contenido, {"danzaId", "idioma"})
      .async("list_danzas", list_danzas, {"filter", "idioma"})
      .async("get_danza_associations", get_danza_associations, {"danzaId", "elencoIds"})
      .async("get_danza_associations_not_installed", get_danza_associations_not_installed, {"danzaId"});
}

}  // namespace marvolt::commands
