// The administrator's commands on people: ambassadors and their commissions, user accounts
// (list, detail, deactivation, a device's disconnection, the two roles) and the server's
// MusicBrainz enrichment of a song set. Each sends one request under "/api/admin/" and answers
// the server's value or a typed record; nothing is kept on this device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "admin/pagination.hpp"
#include "core/error.hpp"
#include "core/json_codec.hpp"

namespace marvolt::dispatch {
// A forward declaration is enough for the reference taken by register_admin_accounts, and spares
// the users of these records the dispatch header.
class CommandTable;
}

namespace marvolt::commands::admin_accounts {

// Sent as the body of create_embajador, with the keys "usuarioId" and "codigo".
struct EmbajadorCreate {
  std::string usuario_id;
  std::string codigo;
};

// States the wanted value and is no toggle, so sending the same request twice asks for the same
// state. Left unset, it asks for inactive.
struct EmbajadorSetActivoRequest {
  bool activo = false;
};

struct AdminEmbajadorUsuario {
  std::string id;
  std::string nombre;
  std::string email;
};

// The two amounts come without a currency, unlike a pending commission, which has `moneda` beside
// `monto`.
struct AdminEmbajadorStats {
  int32_t referral_count = 0;
  int32_t active_referrals = 0;
  double pending = 0;
  double paid = 0;
};

// `usuario` and `stats` are nested records with field tables of their own, so the server sends
// them as nested values and not as flat keys.
struct AdminEmbajadorListItem {
  std::string id;
  std::string codigo;
  bool activo = false;
  double comision_pct = 0;
  std::string created_at;
  AdminEmbajadorUsuario usuario;
  AdminEmbajadorStats stats;
};

// The list sits under the key "data", and this record has no place for page information; the list
// of users does.
struct AdminListEmbajadoresResponse {
  std::vector<AdminEmbajadorListItem> data;
};

struct AdminComisionEmbajador {
  std::string nombre;
  std::string email;
};

// The period and the end of the window stay the server's text; nothing here parses them as dates.
struct AdminComisionPendienteItem {
  std::string id;
  AdminComisionEmbajador embajador;
  double monto = 0;
  std::string moneda;
  std::string periodo_pago;
  std::string ventana_fin;
};

struct AdminListComisionesPendientesResponse {
  std::vector<AdminComisionPendienteItem> data;
};

// The ids go out as given: marcar_comisiones_pagadas does not look for an empty list or repeated
// ids.
struct ComisionesMarcarPagadasRequest {
  std::vector<std::string> ids;
};

struct ComisionesMarcarPagadasResult {
  int32_t updated = 0;
};

// `perfil_rol` and `ultimo_login` may be absent, while `auth_role` is a plain string. Code that
// shows a row must allow for a user with no profile role or no recorded login.
struct AdminUsuarioListItem {
  std::string id;
  std::string nombre;
  std::string email;
  std::string auth_role;
  std::optional<std::string> perfil_rol;
  bool email_verificado = false;
  std::optional<std::string> ultimo_login;
  std::string created_at;
};

struct AdminListUsuariosResponse {
  std::vector<AdminUsuarioListItem> data;
  admin::AdminPagination pagination;
};

struct UsuarioDeactivateRequest {
  std::string confirm_email;
};

struct UsuarioDisconnectDeviceRequest {
  std::string dispositivo_id;
};

// An empty optional is an order to clear the role, not to leave it unchanged, so a caller must
// fill in the current role to keep it.
struct UsuarioPerfilRolUpdate {
  std::optional<std::string> perfil_rol;
};

// There is no empty state to send: a default-constructed value carries an empty string, not null.
struct UsuarioAuthRoleUpdate {
  std::string auth_role;
};

// A song listed with the recording proposed for it and the confidence of that match; the two lists
// below give a reason or an error text instead.
struct EnrichNeedsReviewEntry {
  std::string cancion_id;
  std::string titulo;
  int32_t confidence = 0;
  std::string mb_recording_id;
};

struct EnrichNoMatchEntry {
  std::string cancion_id;
  std::string titulo;
  std::string reason;
};

struct EnrichFailureEntry {
  std::string cancion_id;
  std::string titulo;
  std::string error;
};

// Combines totals with per-song lists. Nothing on this side checks that the totals agree with the
// lengths of the lists.
struct EnrichMusicbrainzResult {
  uint32_t processed = 0;
  uint32_t enriched_canciones = 0;
  uint32_t enriched_artistas = 0;
  uint32_t already_enriched = 0;
  std::vector<EnrichNeedsReviewEntry> needs_review;
  std::vector<EnrichNoMatchEntry> no_match;
  std::vector<EnrichFailureEntry> failures;
};

Result<AdminListEmbajadoresResponse> list_embajadores();
Result<json> get_embajador(std::string embajador_id);
Result<json> create_embajador(EmbajadorCreate data);
Result<json> set_embajador_activo(std::string embajador_id, EmbajadorSetActivoRequest data);
Result<AdminListComisionesPendientesResponse> list_comisiones_pendientes();
Result<ComisionesMarcarPagadasResult> marcar_comisiones_pagadas(ComisionesMarcarPagadasRequest data);
using Text = std::optional<std::string>;
// The six Text parameters share one type, so swapping two of them still compiles. Their order must
// match the definition and the key list in register_admin_accounts.
Result<AdminListUsuariosResponse> list_usuarios(std::optional<int32_t> page, std::optional<int32_t> limit, Text search,
                                                Text rol, Text desde, Text hasta, Text sort, Text dir);
Result<json> get_usuario(std::string usuario_id);
Result<json> usuario_desactivar(std::string usuario_id, UsuarioDeactivateRequest data);
Result<json> usuario_desconectar_dispositivo(std::string usuario_id, UsuarioDisconnectDeviceRequest data);
Result<json> update_usuario_perfil_rol(std::string usuario_id, UsuarioPerfilRolUpdate data);
Result<json> update_usuario_auth_role(std::string usuario_id, UsuarioAuthRoleUpdate data);
Result<EnrichMusicbrainzResult> enrich_elenco_musicbrainz(std::string elenco_id);

void register_admin_accounts(dispatch::CommandTable& t);

}  // namespace marvolt::commands::admin_accounts

// The field tables stand outside the namespace because they name their types in full. The CAMEL
// form turns `usuario_id` into the key "usuarioId"; the plain form keeps the member's name. A new
// member of a struct is neither read nor written until it is added to its table.
MV_RECORD_CAMEL(marvolt::commands::admin_accounts::EmbajadorCreate, usuario_id, codigo);
MV_RECORD(marvolt::commands::admin_accounts::EmbajadorSetActivoRequest, activo);
MV_RECORD(marvolt::commands::admin_accounts::AdminEmbajadorUsuario, id, nombre, email);
MV_RECORD_CAMEL(marvolt::commands::admin_accounts::AdminEmbajadorStats, referral_count, active_referrals, pending, paid);
MV_RECORD_CAMEL(marvolt::commands::admin_accounts::AdminEmbajadorListItem, id, codigo, activo, comision_pct, created_at,
                usuario, stats);
MV_RECORD(marvolt::commands::admin_accounts::AdminListEmbajadoresResponse, data);
MV_RECORD(marvolt::commands::admin_accounts::AdminComisionEmbajador, nombre, email);
MV_RECORD_CAMEL(marvolt::commands::admin_accounts::AdminComisionPendienteItem, id, embajador, monto, moneda,
                periodo_pago, ventana_fin);
MV_RECORD(marvolt::commands::admin_accounts::AdminListComisionesPendientesResponse, data);
MV_RECORD(marvolt::commands::admin_accounts::ComisionesMarcarPagadasRequest, ids);
MV_RECORD(marvolt::commands::admin_accounts::ComisionesMarcarPagadasResult, updated);
MV_RECORD_CAMEL(marvolt::commands::admin_accounts::AdminUsuarioListItem, id, nombre, email, auth_role, perfil_rol,
                email_verificado, ultimo_login, created_at);
MV_RECORD(marvolt::commands::admin_accounts::AdminListUsuariosResponse, data, pagination);
MV_RECORD_CAMEL(marvolt::commands::admin_accounts::UsuarioDeactivateRequest, confirm_email);
MV_RECORD_CAMEL(marvolt::commands::admin_accounts::UsuarioDisconnectDeviceRequest, dispositivo_id);
// The two role updates keep the keys "perfil_rol" and "auth_role", though the user list reads the
// same values as "perfilRol" and "authRole". Switching these to the CAMEL form would change the
// request the server gets.
MV_RECORD(marvolt::commands::admin_accounts::UsuarioPerfilRolUpdate, perfil_rol);
MV_RECORD(marvolt::commands::admin_accounts::UsuarioAuthRoleUpdate, auth_role);
MV_RECORD_CAMEL(marvolt::commands::admin_accounts::EnrichNeedsReviewEntry, cancion_id, titulo, confidence,
                mb_recording_id);
MV_RECORD_CAMEL(marvolt::commands::admin_accounts::EnrichNoMatchEntry, cancion_id, titulo, reason);
MV_RECORD_CAMEL(marvolt::commands::admin_accounts::EnrichFailureEntry, cancion_id, titulo, error);
MV_RECORD_CAMEL(marvolt::commands::admin_accounts::EnrichMusicbrainzResult, processed, enriched_canciones,
                enriched_artistas, already_enriched, needs_review, no_match, failures);
