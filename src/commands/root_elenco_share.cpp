/*
 * Counts the user's personal collection and shares it with other users. A share first refuses a
 * foreign user id, then reads counts, dances and songs into a snapshot, turns that into text, and
 * posts it inside the request body. The same snapshot_value builds the document for
 * root_share_snapshot and for the real share, so both have the same content. No local row is
 * written on the way.
 */
#include "commands/root_elenco_share.hpp"

#include <fmt/format.h>

#include "commands/acting_user.hpp"
#include "session/authed_requests.hpp"
#include "dispatch/command_table.hpp"

namespace marvolt::commands {

namespace {

constexpr const char* kSharePath = "/api/sharing/send";

// Each object below is written with its keys already in ascending byte order.
json snapshot_value(const std::string& root_elenco_id, const db::RootElencoCounts& counts,
                    const std::vector<db::RootDanzaEntry>& danzas, const std::vector<db::RootCancionEntry>& canciones) {
  // Starting from json::array() makes an empty collection come out as [], where a default json
  // value would be null. The room is reserved through the underlying array, as the json type has
  // no reserve of its own.
  json canciones_json = json::array();
  canciones_json.get_ref<json::array_t&>().reserve(canciones.size());
  for (const auto& c : canciones)
    canciones_json.push_back(json{{"artista", c.artista ? json(*c.artista) : json(nullptr)}, {"id", c.id}, {"titulo", c.titulo}});
  json danzas_json = json::array();
  danzas_json.get_ref<json::array_t&>().reserve(danzas.size());
  for (const auto& d : danzas) danzas_json.push_back(json{{"id", d.id}, {"nombre", d.nombre}});
  // The counts are written as the query gave them, not derived from the lengths of the two lists.
  // The fields about author, description and label are fixed nulls, so the keys are present in
  // every snapshot.
  return json{
      {"cancion_count", counts.cancion_count},
      {"canciones", std::move(canciones_json)},
      {"danza_count", counts.danza_count},
      {"danzas", std::move(danzas_json)},
      {"elenco", json{{"autor_nombre", nullptr},
                      {"descripcion_publica", nullptr},
                      {"etiqueta", nullptr},
                      {"id", root_elenco_id},
                      {"nombre", PERSONAL_COLLECTION_NAME},
                      {"tipo", "personalizado"}}},
      {"nombre", PERSONAL_COLLECTION_NAME},
  };
}

// The snapshot of the collection as it is now, read on one connection that is given back
// before anything is sent.
Result<std::string> read_snapshot(db::DbPool& pool, const std::string& root_elenco_id, const std::string& usuario_id) {
  // Held until the return, so the three reads share it and it is released before share_root_elenco
  // posts anything.
  auto conn = MV_TRY(pool.get());
  const db::RootElencoCounts counts = MV_TRY(db::root_elenco_counts(*conn, usuario_id));
  const auto danzas = MV_TRY(db::list_root_danzas(*conn, usuario_id));
  const auto canciones = MV_TRY(db::list_root_canciones(*conn, usuario_id));
  return session::post_body_bytes(snapshot_value(root_elenco_id, counts, danzas, canciones));
}

// Unauthorized when someone else is signed in: nobody reads or shares another user's collection.
Result<void> refuse_other_user(const std::string& usuario_id) {
  // Refuses only when somebody is signed in under another id: with "a" signed in, "b" fails and
  // "a" passes. With nobody signed in it passes, and the request later gives the error.
  if (const auto me = MV_TRY(signed_in_user_if_any()); me && *me != usuario_id)
    return fail(AppError::unauthorized(fmt::format("Not the signed-in user: {}", usuario_id)));
  return {};
}

}  // namespace

std::string root_share_snapshot(const std::string& root_elenco_id, const db::RootElencoCounts& counts,
                                const std::vector<db::RootDanzaEntry>& danzas,
                                const std::vector<db::RootCancionEntry>& canciones) {
  return snapshot_value(root_elenco_id, counts, danzas, canciones).dump();
}

Result<db::RootElencoCounts> get_root_elenco_counts(db::DbPool& pool, std::string usuario_id) {
  // The query then uses the id that the check returned, not the one the caller sent.
  const std::string me = MV_TRY(require_acting_user(usuario_id, "login required"));
  auto conn = MV_TRY(pool.get());
  return db::root_elenco_counts(*conn, me);
}

Result<ShareContentResponse> share_root_elenco(shell::AppHandle& app, db::DbPool& pool, std::string root_elenco_id,
                                               std::string usuario_id, std::vector<std::string> receptor_ids,
                                               std::optional<std::string> mensaje) {
  // Must stay first: the snapshot is read with the caller's usuario_id, so this line keeps another
  // user's rows from being read for the signed-in one.
  MV_TRYV(refuse_other_user(usuario_id));
  const std::string snapshot = MV_TRY(read_snapshot(pool, root_elenco_id, usuario_id));
  // The snapshot is already text, so it goes in as a JSON string with its quotes escaped, not as a
  // nested object. A missing mensaje is sent as null and the key is kept.
  const std::string body = MV_TRY(session::post_body_bytes(json{
      {"mensaje", mensaje ? json(*mensaje) : json(nullptr)},
      {"prebuilt_snapshot", snapshot},
      {"receptor_ids", receptor_ids},
      {"referencia_id", root_elenco_id},
      {"tipo", "elenco"},
  }));
  return session::authed_post_bytes<ShareContentResponse>(app, pool, kSharePath, body);
}

void register_root_elenco_share(dispatch::CommandTable& t) {
  t.family("marvolt_lib::commands::elencos")
      .async("get_root_elenco_counts", get_root_elenco_counts, {"usuarioId"})
      .async("share_root_elenco", share_root_elenco, {"rootElencoId", "usuarioId", "receptorIds", "mensaje"});
}

}  // namespace marvolt::commands
