/*
 * Turns administration commands into HTTP requests. A command that takes identifiers first fills
 * them into its path, then turns its record into JSON, then sends; the first failing step ends it
 * with that error, so a bad identifier or body means no request. Most commands pass an AdminMethod
 * to the small helpers below, while a few spell out verb, body bytes and headers in a
 * DirectRequest. Replies come back as free JSON, as nothing, or decoded into a record. The
 * commands share no state, and the registration at the end binds each to its public name and
 * argument names.
 */
#include "commands/admin_remote.hpp"

#include <fmt/format.h>

#include "admin/frame.hpp"
#include "admin/request.hpp"
#include "dispatch/command_table.hpp"
#include "http/client.hpp"

namespace marvolt::commands::admin_remote {

namespace {

using admin::AdminMethod;
using admin::admin_path;

// The reply stays free JSON because the caller has no record type for it. The path is forwarded as
// it comes, so identifiers must already have gone through admin_path.
Result<json> passthrough(const AdminMethod& method, std::string_view path, std::string_view label) {
  return admin::free_reply(method, path, label);
}

// For deletes that carry no body: AdminMethod::del() takes no argument. A delete that needs one,
// such as usuarios_delete, has to use a DirectRequest instead.
Result<void> none(const AdminMethod& method, std::string_view path) { return admin::no_result(method, path); }

// Works for a type with a JSON mapping, which the MV_RECORD lines at the end of the header supply.
// The result can be an error, so callers unwrap it before they send.
template <class T>
Result<json> body_of(const T& record) {
  return admin::body_of(record);
}

// A DirectRequest takes its body as text, while the AdminMethod factories take the JSON value
// itself; this step is needed only for the former.
Result<std::string> body_bytes(const json& body) { return admin::body_text(body); }

}  // namespace

// Runs for each instance, so the by-value argument of usuarios_create has its password wiped when
// the command ends, whether the request succeeded or failed early.
UsuarioCreate::~UsuarioCreate() { wipe(password); }

Result<json> update_danza_contenido_fuente(std::string danza_id, std::string contenido_id,
                                           DanzaContenidoFuenteUpdate data) {
  // The placeholders carry no names, so the order of the pairs decides which value goes where:
  // danza_id "d1" and contenido_id "c2" give /api/admin/danzas/d1/contenido-fuente/c2.
  const std::string path = MV_TRY(admin_path("/api/admin/danzas/{}/contenido-fuente/{}",
                                             {{"danzaId", danza_id}, {"contenidoId", contenido_id}}));
  json body = MV_TRY(body_of(data));
  return passthrough(AdminMethod::patch(std::move(body)), path, "danza contenido-fuente update");
}

// Only the set is named in the path; the dance and the song to associate travel in the body.
Result<json> create_elenco_asociacion(std::string elenco_id, ElencoAsociacionCreate data) {
  const std::string path = MV_TRY(admin_path("/api/admin/elencos/{}/asociaciones", {{"elencoId", elenco_id}}));
  json body = MV_TRY(body_of(data));
  return passthrough(AdminMethod::post(std::move(body)), path, "elenco asociacion create");
}

// A PATCH on one association of one set. Both identifiers are needed, as the association is
// addressed beneath its set.
Result<json> update_elenco_asociacion(std::string elenco_id, std::string asociacion_id, ElencoAsociacionUpdate data) {
  const std::string path = MV_TRY(admin_path("/api/admin/elencos/{}/asociaciones/{}",
                                             {{"elencoId", elenco_id}, {"asociacionId", asociacion_id}}));
  json body = MV_TRY(body_of(data));
  return passthrough(AdminMethod::patch(std::move(body)), path, "elenco asociacion update");
}

Result<void> delete_elenco_asociacion(std::string elenco_id, std::string asociacion_id) {
  const std::string path = MV_TRY(admin_path("/api/admin/elencos/{}/asociaciones/{}",
                                             {{"elencoId", elenco_id}, {"asociacionId", asociacion_id}}));
  // The path is the same as for the update; the verb alone makes it a removal.
  return none(AdminMethod::del(), path);
}

Result<json> add_elenco_cancion(std::string elenco_id, std::string cancion_id) {
  const std::string path = MV_TRY(
      admin_path("/api/admin/elencos/{}/canciones/{}", {{"elencoId", elenco_id}, {"cancionId", cancion_id}}));
  // The two identifiers in the path say everything about the link, so the body is JSON null, given
  // because post() is called with a body value.
  return passthrough(AdminMethod::post(json(nullptr)), path, "elenco add cancion");
}

Result<void> remove_elenco_cancion(std::string elenco_id, std::string cancion_id) {
  const std::string path = MV_TRY(
      admin_path("/api/admin/elencos/{}/canciones/{}", {{"elencoId", elenco_id}, {"cancionId", cancion_id}}));
  // Addresses the same link as add_elenco_cancion, with DELETE in place of POST.
  return none(AdminMethod::del(), path);
}

Result<json> add_elenco_danza(std::string elenco_id, std::string danza_id) {
  const std::string path =
      MV_TRY(admin_path("/api/admin/elencos/{}/danzas/{}", {{"elencoId", elenco_id}, {"danzaId", danza_id}}));
  return passthrough(AdminMethod::post(json(nullptr)), path, "elenco add danza");
}

// Takes the dance out of the set by deleting the link resource; the path names the pair, not the
// dance alone.
Result<void> remove_elenco_danza(std::string elenco_id, std::string danza_id) {
  const std::string path =
      MV_TRY(admin_path("/api/admin/elencos/{}/danzas/{}", {{"elencoId", elenco_id}, {"danzaId", danza_id}}));
  return none(AdminMethod::del(), path);
}

Result<void> embajadores_delete(std::string embajador_id) {
  const std::string path = MV_TRY(admin_path("/api/admin/embajadores/{}", {{"embajadorId", embajador_id}}));
  return none(AdminMethod::del(), path);
}

// The collection path is fixed and has no identifier to encode, so admin_path is not involved and
// the body is the only step that can fail before the send.
Result<json> usuarios_create(UsuarioCreate data) {
  json body = MV_TRY(body_of(data));
  auto answer = passthrough(AdminMethod::post(std::move(body)), "/api/admin/usuarios", "usuario create");
  return answer;
}

Result<json> usuarios_update(std::string usuario_id, UsuarioUpdate data) {
  const std::string path = MV_TRY(admin_path("/api/admin/usuarios/{}", {{"usuarioId", usuario_id}}));
  json body = MV_TRY(body_of(data));
  return passthrough(AdminMethod::patch(std::move(body)), path, "usuario update");
}

// Builds its request by hand because this delete carries a JSON body, which none() has no place
// for.
Result<void> usuarios_delete(std::string usuario_id, std::optional<std::string> confirm_email) {
  const std::string path = MV_TRY(admin_path("/api/admin/usuarios/{}", {{"usuarioId", usuario_id}}));
  // Starting from an object keeps the body valid JSON without a confirmation: it is then {}. The
  // test is on presence, not content, so an empty string that was given is still sent as
  // confirmEmail.
  json body = json::object();
  if (confirm_email) body["confirmEmail"] = *confirm_email;
  std::string bytes = MV_TRY(body_bytes(body));
  // Only success or failure counts here, so the response is dropped. The last empty braces mean no
  // extra headers.
  MV_TRY(admin::direct_admin_request(admin::DirectRequest{"DELETE", path, std::move(bytes), {}}));
  return {};
}

Result<json> codigos_asociacion_create(CodigoAsociacionCreate data) {
  json body = MV_TRY(body_of(data));
  return passthrough(AdminMethod::post(std::move(body)), "/api/admin/codigos-asociacion", "codigo asociacion create");
}

// Goes out as a PUT through the direct route, where the sibling updates use PATCH, so the JSON has
// to be turned into text first.
Result<json> codigos_asociacion_update(std::string codigo_id, CodigoAsociacionUpdate data) {
  const std::string path = MV_TRY(admin_path("/api/admin/codigos-asociacion/{}", {{"codigoId", codigo_id}}));
  // Two steps in one: the inner try yields the JSON value, the outer one its text. With activo
  // true the text holds {"activo":true}; an error in either step returns before anything is sent.
  std::string bytes = MV_TRY(body_bytes(MV_TRY(body_of(data))));
  const http::Response reply =
      MV_TRY(admin::direct_admin_request(admin::DirectRequest{"PUT", path, std::move(bytes), {}}));
  return admin::decode_admin_json(reply, "codigo asociacion update");
}

Result<void> codigos_asociacion_delete(std::string codigo_id) {
  const std::string path = MV_TRY(admin_path("/api/admin/codigos-asociacion/{}", {{"codigoId", codigo_id}}));
  return none(AdminMethod::del(), path);
}

// Needs the raw response, since the reply is decoded into a PublicacionPackage and not passed on
// as free JSON. Version 7 goes out as {"version":7}.
Result<PublicacionPackage> publicacion_mark_for_import(int32_t version) {
  const http::Response reply = MV_TRY(
      admin::admin_request(AdminMethod::post(json{{"version", version}}), "/api/admin/publicacion/mark-for-import"));
  return admin::decode_admin_record<PublicacionPackage>(reply, "publicacion mark-for-import");
}

// The hash comes as an argument of its own and leaves as the X-Payload-Hash header, apart from the
// payload_hash field that is inside the package body.
Result<PublicacionImportFromStagingResult> publicacion_import_from_staging(PublicacionPackage data,
                                                                           std::string payload_hash) {
  std::string bytes = MV_TRY(body_bytes(MV_TRY(body_of(data))));
  // Body and hash are moved into the request, so neither may be read after this statement.
  const http::Response reply = MV_TRY(admin::direct_admin_request(
      admin::DirectRequest{"POST", "/api/admin/publicacion/import-from-staging", std::move(bytes),
                           {http::Header{"X-Payload-Hash", std::move(payload_hash)}}}));
  return admin::decode_admin_record<PublicacionImportFromStagingResult>(reply, "publicacion import-from-staging");
}

// Each name list follows the order of its function's parameters, in camel case: elenco_id,
// asociacion_id, data become elencoId, asociacionId, data. If a parameter is added, moved or
// renamed, its list has to change with it, and a renamed key also changes what callers must send.
void register_admin_remote(dispatch::CommandTable& t) {
  // These commands write no events of their own, and their records may carry a password.
  t.family("marvolt_lib::commands::admin_remote")
      .async("admin_remote_update_danza_contenido_fuente", update_danza_contenido_fuente,
             {"danzaId", "contenidoId", "data"}, dispatch::SpanLevel::None)
      .async("admin_remote_create_elenco_asociacion", create_elenco_asociacion, {"elencoId", "data"},
             dispatch::SpanLevel::None)
      .async("admin_remote_update_elenco_asociacion", update_elenco_asociacion, {"elencoId", "asociacionId", "data"},
             dispatch::SpanLevel::None)
      .async("admin_remote_delete_elenco_asociacion", delete_elenco_asociacion, {"elencoId", "asociacionId"},
             dispatch::SpanLevel::None)
      .async("admin_remote_add_elenco_cancion", add_elenco_cancion, {"elencoId", "cancionId"},
             dispatch::SpanLevel::None)
      .async("admin_remote_remove_elenco_cancion", remove_elenco_cancion, {"elencoId", "cancionId"},
             dispatch::SpanLevel::None)
      .async("admin_remote_add_elenco_danza", add_elenco_danza, {"elencoId", "danzaId"}, dispatch::SpanLevel::None)
      .async("admin_remote_remove_elenco_danza", remove_elenco_danza, {"elencoId", "danzaId"},
             dispatch::SpanLevel::None)
      .async("admin_remote_embajadores_delete", embajadores_delete, {"embajadorId"}, dispatch::SpanLevel::None)
      .async("admin_remote_usuarios_create", usuarios_create, {"data"}, dispatch::SpanLevel::None)
      .async("admin_remote_usuarios_update", usuarios_update, {"usuarioId", "data"}, dispatch::SpanLevel::None)
      .async("admin_remote_usuarios_delete", usuarios_delete, {"usuarioId", "confirmEmail"},
             dispatch::SpanLevel::None)
      .async("admin_remote_codigos_asociacion_create", codigos_asociacion_create, {"data"}, dispatch::SpanLevel::None)
      .async("admin_remote_codigos_asociacion_update", codigos_asociacion_update, {"codigoId", "data"},
             dispatch::SpanLevel::None)
      .async("admin_remote_codigos_asociacion_delete", codigos_asociacion_delete, {"codigoId"},
             dispatch::SpanLevel::None)
      .async("admin_remote_publicacion_mark_for_import", publicacion_mark_for_import, {"version"},
             dispatch::SpanLevel::None)
      .async("admin_remote_publicacion_import_from_staging", publicacion_import_from_staging,
             {"data", "payloadHash"}, dispatch::SpanLevel::None);
}

}  // namespace marvolt::commands::admin_remote
