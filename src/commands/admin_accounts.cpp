/*
 * Sends the administrator's requests on ambassadors, commissions, user accounts and song set
 * enrichment, one request for each command. A function builds its path, passing ids through
 * admin::path_id first, wraps its data as a body and gives both to typed_reply, which answers a
 * record, or free_reply, which answers the server's JSON as it is. An id or body that cannot be
 * used ends the command before anything is sent. No state is shared between calls.
 */
#include "commands/admin_accounts.hpp"

#include <fmt/format.h>

#include "admin/frame.hpp"
#include "admin/query.hpp"
#include "dispatch/command_table.hpp"

namespace marvolt::commands::admin_accounts {

namespace {

using admin::AdminMethod;
using admin::free_reply;
using admin::typed_reply;

// Both roots serve as the list's own path and as the prefix of the paths of single entries.
constexpr std::string_view kEmbajadores = "/api/admin/embajadores";
constexpr std::string_view kUsuarios = "/api/admin/usuarios";

// "/api/admin/usuarios/{id}{tail}": one account's action.
Result<std::string> usuario_path(std::string_view usuario_id, std::string_view tail) {
  // For the id "u1" the tail "/desactivar" gives "/api/admin/usuarios/u1/desactivar", and an empty
  // tail gives the account itself. The tail brings its own slash.
  return fmt::format("{}/{}{}", kUsuarios, MV_TRY(admin::path_id("usuarioId", usuario_id)), tail);
}

// For the POST commands whose answer is passed on untyped; the template takes any type that
// admin::body_of can write.
template <class T>
Result<json> post_record(std::string_view path, const T& data, std::string_view label) {
  return free_reply(AdminMethod::post(admin::body_of(data)), path, label);
}

}  // namespace

// The typed form ties this command to the server's field names: a reply that does not fit the
// record is an error, where free_reply would let it through.
Result<AdminListEmbajadoresResponse> list_embajadores() {
  return typed_reply<AdminListEmbajadoresResponse>(AdminMethod::get(), kEmbajadores, "embajadores list");
}

Result<json> get_embajador(std::string embajador_id) {
  const std::string path = fmt::format("{}/{}", kEmbajadores, MV_TRY(admin::path_id("embajadorId", embajador_id)));
  return free_reply(AdminMethod::get(), path, "embajador detail");
}

Result<json> create_embajador(EmbajadorCreate data) { return post_record(kEmbajadores, data, "embajador create"); }

// The one command here that fills in a DirectRequest itself instead of using AdminMethod, because
// it drops the device header and replaces the status check.
Result<json> set_embajador_activo(std::string embajador_id, EmbajadorSetActivoRequest data) {
  const std::string path = fmt::format("{}/{}", kEmbajadores, MV_TRY(admin::path_id("embajadorId", embajador_id)));
  // The body becomes text at this point, so a failure to write it returns before the request
  // exists.
  admin::DirectRequest put{"PUT", path, MV_TRY(admin::body_text(admin::body_of(data))), {}};
  put.device_header = false;
  // Every refusal, a 401 to the repeat after a refresh too, reads as the status failure.
  put.check_status = [path](http::Response response, bool) -> Result<http::Response> {
    // The whole range from 200 to 299 passes unchanged to free_reply.
    if (response.status >= 200 && response.status <= 299) return response;
    const std::string body = http::quoted_body_text(response, "");
    // The path is captured by value, so the check does not depend on the local variable. The error
    // names the method, path, status and quoted body.
    return fail(AppError::network(fmt::format("PUT {} returned {}: {}", path, http::status_text(response.status), body)));
  };
  return free_reply(put, "embajador set activo");
}

Result<AdminListComisionesPendientesResponse> list_comisiones_pendientes() {
  return typed_reply<AdminListComisionesPendientesResponse>(
      AdminMethod::get(), "/api/admin/embajadores/comisiones/pendientes", "comisiones pendientes list");
}

// The answer carries just the number of rows the server updated, not which ids they were.
Result<ComisionesMarcarPagadasResult> marcar_comisiones_pagadas(ComisionesMarcarPagadasRequest data) {
  return typed_reply<ComisionesMarcarPagadasResult>(AdminMethod::post(admin::body_of(data)),
                                                    "/api/admin/embajadores/comisiones/marcar-pagadas",
                                                    "marcar comisiones pagadas");
}

// Page and limit are filled in here, so the server gets both even when the front end gives
// neither. The text filters go on as optionals, and `search` travels under the shorter key "q".
Result<AdminListUsuariosResponse> list_usuarios(std::optional<int32_t> page, std::optional<int32_t> limit, Text search,
                                                Text rol, Text desde, Text hasta, Text sort, Text dir) {
  const std::string query = admin::build_query_string({{"page", page.value_or(admin::kFirstPage)},
                                                       {"limit", limit.value_or(admin::kPageOf20)},
                                                       {"q", std::move(search)},
                                                       {"rol", std::move(rol)},
                                                       {"desde", std::move(desde)},
                                                       {"hasta", std::move(hasta)},
                                                       {"sort", std::move(sort)},
                                                       {"dir", std::move(dir)}});
  // No '?' is put between path and query here; build_query_string has to supply it.
  return typed_reply<AdminListUsuariosResponse>(AdminMethod::get(), fmt::format("{}{}", kUsuarios, query),
                                                "usuarios list");
}

Result<json> get_usuario(std::string usuario_id) {
  return free_reply(AdminMethod::get(), MV_TRY(usuario_path(usuario_id, "")), "usuario detail");
}

// The confirming e-mail is just forwarded in the body; nothing here compares it with the account.
Result<json> usuario_desactivar(std::string usuario_id, UsuarioDeactivateRequest data) {
  return post_record(MV_TRY(usuario_path(usuario_id, "/desactivar")), data, "usuario desactivar");
}

// The account is named in the path and the device in the body.
Result<json> usuario_desconectar_dispositivo(std::string usuario_id, UsuarioDisconnectDeviceRequest data) {
  return post_record(MV_TRY(usuario_path(usuario_id, "/desconectar-dispositivo")), data,
                     "usuario desconectar dispositivo");
}

Result<json> update_usuario_perfil_rol(std::string usuario_id, UsuarioPerfilRolUpdate data) {
  const std::string path = MV_TRY(usuario_path(usuario_id, "/perfil-rol"));
  // An absent role is sent as null: the server clears it.
  return free_reply(AdminMethod::patch(codec::write(data)), path, "usuario perfil-rol update");
}

// Unlike the profile role, this role is a plain string, so the request cannot carry null.
Result<json> update_usuario_auth_role(std::string usuario_id, UsuarioAuthRoleUpdate data) {
  const std::string path = MV_TRY(usuario_path(usuario_id, "/auth-role"));
  return free_reply(AdminMethod::patch(codec::write(data)), path, "usuario auth-role update");
}

// The song set's id in the path is the only input, so the body is an empty object.
Result<EnrichMusicbrainzResult> enrich_elenco_musicbrainz(std::string elenco_id) {
  const std::string path =
      fmt::format("/api/admin/elencos/{}/enrich-musicbrainz", MV_TRY(admin::path_id("elencoId", elenco_id)));
  return typed_reply<EnrichMusicbrainzResult>(AdminMethod::post(json::object()), path, "enrich elenco musicbrainz");
}

// The names in braces must follow the parameter order of each function. Every entry has
// SpanLevel::None, and the functions here open no span of their own.
void register_admin_accounts(dispatch::CommandTable& t) {
  constexpr auto none = dispatch::SpanLevel::None;
  t.family("marvolt_lib::commands::admin_remote")
      .async("admin_remote_list_embajadores", list_embajadores, {}, none)
      .async("admin_remote_get_embajador", get_embajador, {"embajadorId"}, none)
      .async("admin_remote_create_embajador", create_embajador, {"data"}, none)
      .async("admin_remote_set_embajador_activo", set_embajador_activo, {"embajadorId", "data"}, none)
      .async("admin_remote_list_comisiones_pendientes", list_comisiones_pendientes, {}, none)
      .async("admin_remote_marcar_comisiones_pagadas", marcar_comisiones_pagadas, {"data"}, none)
      .async("admin_remote_list_usuarios", list_usuarios,
             {"page", "limit", "search", "rol", "desde", "hasta", "sort", "dir"}, none)
      .async("admin_remote_get_usuario", get_usuario, {"usuarioId"}, none)
      .async("admin_remote_usuario_desactivar", usuario_desactivar, {"usuarioId", "data"}, none)
      .async("admin_remote_usuario_desconectar_dispositivo", usuario_desconectar_dispositivo, {"usuarioId", "data"},
             none)
      .async("admin_remote_update_usuario_perfil_rol", update_usuario_perfil_rol, {"usuarioId", "data"}, none)
      .async("admin_remote_update_usuario_auth_role", update_usuario_auth_role, {"usuarioId", "data"}, none)
      .async("admin_remote_enrich_elenco_musicbrainz", enrich_elenco_musicbrainz, {"elencoId"}, none);
}

}  // namespace marvolt::commands::admin_accounts
