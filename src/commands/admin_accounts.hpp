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
class CommandTable;
}

namespace marvolt::commands::admin_accounts {

struct EmbajadorCreate {
  std::string usuario_id;
  std::string codigo;
};

struct EmbajadorSetActivoRequest {
  bool activo = false;
};

struct AdminEmbajadorUsuario {
  std::string id;
  std::string nombre;
  std::string email;
};

struct AdminEmbajadorStats {
  int32_t referral_count = 0;
  int32_t active_referrals = 0;
  double pending = 0;
  double paid = 0;
};

struct AdminEmbajadorListItem {
  std::string id;
  std::string codigo;
  bool activo = false;
  double comision_pct = 0;
  std::string created_at;
  AdminEmbajadorUsuario usuario;
  AdminEmbajadorStats stats;
};

struct AdminListEmbajadoresResponse {
  std::vector<AdminEmbajadorListItem> data;
};

struct AdminComisionEmbajador {
  std::string nombre;
  std::string email;
};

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

struct ComisionesMarcarPagadasRequest {
  std::vector<std::string> ids;
};

struct ComisionesMarcarPagadasResult {
  int32_t updated = 0;
};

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

struct UsuarioPerfilRolUpdate {
  std::optional<std::string> perfil_rol;
};

struct UsuarioAuthRoleUpdate {
  std::string auth_role;
};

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

#define MV_ADMIN_RECORD_(T, ...)                                                       \
  template <>                                                                          \
  struct marvolt::codec::Record<marvolt::commands::admin_accounts::T> {                \
    using R = marvolt::commands::admin_accounts::T;                                    \
    static constexpr std::string_view name = #T;                                       \
    static constexpr auto fields = std::tuple{__VA_ARGS__};                            \
  }

MV_ADMIN_RECORD_(EmbajadorCreate, field("usuarioId", &R::usuario_id), field("codigo", &R::codigo));
MV_ADMIN_RECORD_(EmbajadorSetActivoRequest, field("activo", &R::activo));
MV_ADMIN_RECORD_(AdminEmbajadorUsuario, field("id", &R::id), field("nombre", &R::nombre), field("email", &R::email));
MV_ADMIN_RECORD_(AdminEmbajadorStats, field("referralCount", &R::referral_count),
                 field("activeReferrals", &R::active_referrals), field("pending", &R::pending),
                 field("paid", &R::paid));
MV_ADMIN_RECORD_(AdminEmbajadorListItem, field("id", &R::id), field("codigo", &R::codigo), field("activo", &R::activo),
                 field("comisionPct", &R::comision_pct), field("createdAt", &R::created_at),
                 field("usuario", &R::usuario), field("stats", &R::stats));
MV_ADMIN_RECORD_(AdminListEmbajadoresResponse, field("data", &R::data));
MV_ADMIN_RECORD_(AdminComisionEmbajador, field("nombre", &R::nombre), field("email", &R::email));
MV_ADMIN_RECORD_(AdminComisionPendienteItem, field("id", &R::id), field("embajador", &R::embajador),
                 field("monto", &R::monto), field("moneda", &R::moneda), field("periodoPago", &R::periodo_pago),
                 field("ventanaFin", &R::ventana_fin));
MV_ADMIN_RECORD_(AdminListComisionesPendientesResponse, field("data", &R::data));
MV_ADMIN_RECORD_(ComisionesMarcarPagadasRequest, field("ids", &R::ids));
MV_ADMIN_RECORD_(ComisionesMarcarPagadasResult, field("updated", &R::updated));
MV_ADMIN_RECORD_(AdminUsuarioListItem, field("id", &R::id), field("nombre", &R::nombre), field("email", &R::email),
                 field("authRole", &R::auth_role), field("perfilRol", &R::perfil_rol),
                 field("emailVerificado", &R::email_verificado), field("ultimoLogin", &R::ultimo_login),
                 field("createdAt", &R::created_at));
MV_ADMIN_RECORD_(AdminListUsuariosResponse, field("data", &R::data), field("pagination", &R::pagination));
MV_ADMIN_RECORD_(UsuarioDeactivateRequest, field("confirmEmail", &R::confirm_email));
MV_ADMIN_RECORD_(UsuarioDisconnectDeviceRequest, field("dispositivoId", &R::dispositivo_id));
MV_ADMIN_RECORD_(UsuarioPerfilRolUpdate, field("perfil_rol", &R::perfil_rol));
MV_ADMIN_RECORD_(UsuarioAuthRoleUpdate, field("auth_role", &R::auth_role));
MV_ADMIN_RECORD_(EnrichNeedsReviewEntry, field("cancionId", &R::cancion_id), field("titulo", &R::titulo),
                 field("confidence", &R::confidence), field("mbRecordingId", &R::mb_recording_id));
MV_ADMIN_RECORD_(EnrichNoMatchEntry, field("cancionId", &R::cancion_id), field("titulo", &R::titulo),
                 field("reason", &R::reason));
MV_ADMIN_RECORD_(EnrichFailureEntry, field("cancionId", &R::cancion_id), field("titulo", &R::titulo),
                 field("error", &R::error));
MV_ADMIN_RECORD_(EnrichMusicbrainzResult, field("processed", &R::processed),
                 field("enrichedCanciones", &R::enriched_canciones), field("enrichedArtistas", &R::enriched_artistas),
                 field("alreadyEnriched", &R::already_enriched), field("needsReview", &R::needs_review),
                 field("noMatch", &R::no_match), field("failures", &R::failures));
