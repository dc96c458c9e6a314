/*
 * Each read here borrows a connection from the pool, hands its arguments to one query in db and
 * returns that query's result unchanged, so no filtering or checking happens at this level. A pool
 * that yields no connection ends the call with its error before the query runs. register_artistas
 * ties the functions to the names and argument keys they are called by.
 */
#include "commands/artistas.hpp"

#include "dispatch/command_table.hpp"

namespace marvolt::commands {

Result<std::vector<db::ArtistaView>> list_artistas(db::DbPool& pool, std::optional<std::string> texto_busqueda,
                                                   std::optional<std::vector<std::string>> elenco_ids,
                                                   std::optional<int64_t> limit, std::optional<int64_t> offset) {
  auto conn = MV_TRY(pool.get());
  // The connection is a local of this function, so it stays borrowed until the query's result has
  // been built.
  return db::query_artistas(*conn, texto_busqueda, elenco_ids, limit, offset);
}

Result<db::ArtistaView> get_artista(db::DbPool& pool, std::string id) {
  auto conn = MV_TRY(pool.get());
  return db::load_artista(*conn, id);
}

// An empty optional is still a success; a failed pool or query comes back as the error instead.
Result<std::optional<db::Blob>> get_artista_foto(db::DbPool& pool, std::string artista_id) {
  auto conn = MV_TRY(pool.get());
  return db::read_artista_foto(*conn, artista_id);
}

Result<std::optional<std::string>> get_artista_foto_url(db::DbPool& pool, std::string artista_id) {
  auto conn = MV_TRY(pool.get());
  return db::read_artista_foto_url(*conn, artista_id);
}

Result<std::vector<db::DerivedDanzaView>> get_artista_derived_danzas(db::DbPool& pool, std::string artista_id,
                                                                     std::optional<std::vector<std::string>> elenco_ids) {
  auto conn = MV_TRY(pool.get());
  return db::query_artista_derived_danzas(*conn, artista_id, elenco_ids);
}

void register_artistas(dispatch::CommandTable& t) {
  // The keys follow the order of the parameters after the pool, so reordering a function's
  // parameters means reordering its keys here too.
  t.family("marvolt_lib::commands::artistas")
      .async("get_artista", get_artista, {"id"})
      .async("list_artistas", list_artistas, {"textoBusqueda", "elencoIds", "limit", "offset"})
      .async("get_artista_foto", get_artista_foto, {"artistaId"})
      .async("get_artista_foto_url", get_artista_foto_url, {"artistaId"})
      .async("get_artista_derived_danzas", get_artista_derived_danzas, {"artistaId", "elencoIds"});
}

}  // namespace marvolt::commands
