#include "commands/admin_catalog.hpp"

#include <fmt/format.h>


#include "admin/frame.hpp"
#include "admin/query.hpp"
#include "core/json_tree.hpp"
#include "dispatch/command_table.hpp"

namespace marvolt::commands::admin_catalog {

namespace {

using admin::AdminMethod;
using admin::admin_path;
using admin::build_query_string;
using admin::free_reply;
using admin::no_result;
using admin::typed_reply;

std::optional<std::string> flag(std::optional<bool> value) {
  if (!value) return std::nullopt;
  return *value ? "true" : "false";
}

// A dashboard total: an integer the signed 32-bit range holds, else none.
std::optional<int32_t> total(const json& reply, std::string_view key) {
  if (!reply.is_object()) return std::nullopt;
  const auto it = reply.find(std::string(key));
  if (it == reply.end()) return std::nullopt;
  auto value = codec::read<int32_t>(*it);
  if (!value) return std::nullopt;
  return *value;
}

}  // namespace

// ---- dances ------------------------------------------------------------------------------

Result<json> get_danza(std::string danza_id) {
  const std::string path = MV_TRY(admin_path("/api/admin/danzas/{}", {{"danzaId", danza_id}}));
  return free_reply(AdminMethod::get(), path, "danza detail");
}

Result<void> delete_danza(std::string danza_id) {
  const std::string path = MV_TRY(admin_path("/api/admin/danzas/{}", {{"danzaId", danza_id}}));
  return no_result(AdminMethod::del(), path);
}

Result<json> update_danza(std::string danza_id, DanzaUpdate data) {
  const std::string path = MV_TRY(admin_path("/api/admin/danzas/{}", {{"danzaId", danza_id}}));
  return free_reply(AdminMethod::patch(admin::body_of(data)), path, "danza update");
}

Result<json> create_danza(DanzaCreate data) {
  return free_reply(AdminMethod::post(admin::body_of(data)), "/api/admin/danzas", "danza create");
}

Result<AdminListDanzasResponse> list_danzas(Int page, Int limit, Text search, Text sort, Text dir) {
  const std::string query = build_query_string({{"page", page.value_or(admin::kFirstPage)},
                                                {"limit", limit.value_or(admin::kPageOf50)},
                                                {"q", std::move(search)},
                                                {"sort", std::move(sort)},
                                                {"dir", std::move(dir)}});
  return typed_reply<AdminListDanzasResponse>(AdminMethod::get(), "/api/admin/danzas" + query, "danzas list");
}

// ---- songs -------------------------------------------------------------------------------

Result<json> get_cancion(std::string cancion_id) {
  const std::string path = MV_TRY(admin_path("/api/admin/canciones/{}", {{"cancionId", cancion_id}}));
  return free_reply(AdminMethod::get(), path, "cancion detail");
}

Result<json> create_cancion(CancionCreate data) {
  return free_reply(AdminMethod::post(admin::body_of(data)), "/api/admin/canciones", "cancion create");
}

Result<json> update_cancion(std::string cancion_id, CancionUpdate data) {
  const std::string path = MV_TRY(admin_path("/api/admin/canciones/{}", {{"cancionId", cancion_id}}));
  return free_reply(AdminMethod::patch(admin::body_of(data)), path, "cancion update");
}

Result<void> delete_cancion(std::string cancion_id) {
  const std::string path = MV_TRY(admin_path("/api/admin/canciones/{}", {{"cancionId", cancion_id}}));
  return no_result(AdminMethod::del(), path);
}

Result<AdminListCancionesResponse> list_canciones(Int page, Int limit, Text search, Text sort, Text dir) {
  const std::string query = build_query_string({{"page", page.value_or(admin::kFirstPage)},
                                                {"limit", limit.value_or(admin::kPageOf50)},
                                                {"q", std::move(search)},
                                                {"sort", std::move(sort)},
                                                {"dir", std::move(dir)}});
  return typed_reply<AdminListCancionesResponse>(AdminMethod::get(), "/api/admin/canciones" + query,
                                                 "canciones list");
}

// ---- artists -----------------------------------------------------------------------------

Result<AdminListArtistasResponse> list_artistas(Int page, Int limit, Text search, std::optional<bool> has_foto,
                                                std::optional<bool> has_mbid, Text sort, Text dir) {
  const std::string query = build_query_string({{"page", page.value_or(admin::kFirstPage)},
                                                {"limit", limit.value_or(admin::kPageOf50)},
                                                {"q", std::move(search)},
                                                {"hasFoto", flag(has_foto)},
                                                {"hasMbid", flag(has_mbid)},
                                                {"sort", std::move(sort)},
                                                {"dir", std::move(dir)}});
  return typed_reply<AdminListArtistasResponse>(AdminMethod::get(), "/api/admin/artistas" + query, "artistas list");
}

Result<json> get_artista(std::string artista_id) {
  const std::string path = MV_TRY(admin_path("/api/admin/artistas/{}", {{"artistaId", artista_id}}));
  return free_reply(AdminMethod::get(), path, "artista detail");
}

Result<json> create_artista(ArtistaCreate data) {
  return free_reply(AdminMethod::post(admin::body_of(data)), "/api/admin/artistas", "artista create");
}

Result<json> update_artista(std::string artista_id, ArtistaUpdate data) {
  const std::string path = MV_TRY(admin_path("/api/admin/artistas/{}", {{"artistaId", artista_id}}));
  return free_reply(AdminMethod::patch(admin::body_of(data)), path, "artista update");
}

Result<ArtistaMergeResult> merge_artistas(ArtistaMergeRequest data) {
  // The server would remove the artist that is meant to stay.
  if (data.conservar_id == data.eliminar_id)
    return fail(AppError::validation("an artist cannot be merged into itself"));
  return typed_reply<ArtistaMergeResult>(AdminMethod::post(admin::body_of(data)), "/api/admin/artistas/merge",
                                         "artista merge");
}

// ---- song sets ---------------------------------------------------------------------------

Result<json> get_elenco(std::string elenco_id) {
  const std::string path = MV_TRY(admin_path("/api/admin/elencos/{}", {{"elencoId", elenco_id}}));
  return free_reply(AdminMethod::get(), path, "elenco detail");
}

Result<json> create_elenco(ElencoCreate data) {
  return free_reply(AdminMethod::post(admin::body_of(data)), "/api/admin/elencos", "elenco create");
}

Result<json> update_elenco(std::string elenco_id, ElencoUpdate data) {
  const std::string path = MV_TRY(admin_path("/api/admin/elencos/{}", {{"elencoId", elenco_id}}));
  return free_reply(AdminMethod::patch(admin::body_of(data)), path, "elenco update");
}

Result<void> delete_elenco(std::string elenco_id) {
  const std::string path = MV_TRY(admin_path("/api/admin/elencos/{}", {{"elencoId", elenco_id}}));
  return no_result(AdminMethod::del(), path);
}

// No page or limit of its own: only the pairs given are sent, the kind first.
Result<AdminListElencosResponse> list_elencos(Text tipo, Int page, Int limit, Text sort, Text dir) {
  const std::string query = build_query_string({{"tipo", std::move(tipo)},
                                                {"page", page},
                                                {"limit", limit},
                                                {"sort", std::move(sort)},
                                                {"dir", std::move(dir)}});
  return typed_reply<AdminListElencosResponse>(AdminMethod::get(), "/api/admin/elencos" + query, "elencos list");
}

// ---- dashboard ---------------------------------------------------------------------------

Result<AdminDashboardSummary> dashboard_summary() {
  const http::Response reply = MV_TRY(admin::admin_request(AdminMethod::get(), "/api/admin/dashboard/summary"));
  auto raw = admin::decode_admin_json(reply, "dashboard");
  if (!raw) {
    const std::string why =
        reply.body_error ? reply.body_error->text : std::string(admin::detail::kDecodeFailure);
    return fail(AppError::network(fmt::format("invalid JSON: {}", why)));
  }
  AdminDashboardSummary summary;
  summary.usuarios_total = total(*raw, "totalUsers");
  summary.danzas_total = total(*raw, "totalDanzas");
  summary.canciones_total = total(*raw, "totalCanciones");
  summary.artistas_total = total(*raw, "totalArtistas");
  summary.elencos_total = total(*raw, "totalElencos");
  summary.raw = std::move(*raw);
  return summary;
}

// ---- associations ------------------------------------------------------------------------

Result<AdminListAsociacionesResponse> list_asociaciones(Int page, Int limit, Text search, Text elenco, Text linea,
                                                        Text sort, Text dir) {
  const std::string query = build_query_string({{"page", page.value_or(admin::kFirstPage)},
                                                {"limit", limit.value_or(admin::kPageOf50)},
                                                {"q", std::move(search)},
                                                {"elenco", std::move(elenco)},
                                                {"linea", std::move(linea)},
                                                {"sort", std::move(sort)},
                                                {"dir", std::move(dir)}});
  return typed_reply<AdminListAsociacionesResponse>(AdminMethod::get(), "/api/admin/asociaciones" + query,
                                                    "asociaciones list");
}

Result<json> create_asociacion(AsociacionCreate data) {
  return free_reply(AdminMethod::post(admin::body_of(data)), "/api/admin/asociaciones", "asociacion create");
}

Result<json> update_asociacion(std::string asociacion_id, AsociacionUpdate data) {
  const std::string path = MV_TRY(admin_path("/api/admin/asociaciones/{}", {{"asociacionId", asociacion_id}}));
  return free_reply(AdminMethod::patch(admin::body_of(data)), path, "asociacion update");
}

Result<void> delete_asociacion(std::string asociacion_id) {
  const std::string path = MV_TRY(admin_path("/api/admin/asociaciones/{}", {{"asociacionId", asociacion_id}}));
  return no_result(AdminMethod::del(), path);
}

void register_admin_catalog(dispatch::CommandTable& t) {
  constexpr auto kNone = dispatch::SpanLevel::None;
  t.family("marvolt_lib::commands::admin_remote")
      .async("admin_remote_dashboard_summary", dashboard_summary, {}, kNone)
      .async("admin_remote_list_danzas", list_danzas, {"page", "limit", "search", "sort", "dir"}, kNone)
      .async("admin_remote_get_danza", get_danza, {"danzaId"}, kNone)
      .async("admin_remote_create_danza", create_danza, {"data"}, kNone)
      .async("admin_remote_update_danza", update_danza, {"danzaId", "data"}, kNone)
      .async("admin_remote_delete_danza", delete_danza, {"danzaId"}, kNone)
      .async("admin_remote_list_canciones", list_canciones, {"page", "limit", "search", "sort", "dir"}, kNone)
      .async("admin_remote_get_cancion", get_cancion, {"cancionId"}, kNone)
      .async("admin_remote_create_cancion", create_cancion, {"data"}, kNone)
      .async("admin_remote_update_cancion", update_cancion, {"cancionId", "data"}, kNone)
      .async("admin_remote_delete_cancion", delete_cancion, {"cancionId"}, kNone)
      .async("admin_remote_list_artistas", list_artistas,
             {"page", "limit", "search", "hasFoto", "hasMbid", "sort", "dir"}, kNone)
      .async("admin_remote_get_artista", get_artista, {"artistaId"}, kNone)
      .async("admin_remote_create_artista", create_artista, {"data"}, kNone)
      .async("admin_remote_update_artista", update_artista, {"artistaId", "data"}, kNone)
      .async("admin_remote_merge_artistas", merge_artistas, {"data"}, kNone)
      .async("admin_remote_list_elencos_remote", list_elencos, {"tipo", "page", "limit", "sort", "dir"}, kNone)
      .async("admin_remote_get_elenco", get_elenco, {"elencoId"}, kNone)
      .async("admin_remote_create_elenco", create_elenco, {"data"}, kNone)
      .async("admin_remote_update_elenco", update_elenco, {"elencoId", "data"}, kNone)
      .async("admin_remote_delete_elenco", delete_elenco, {"elencoId"}, kNone)
      .async("admin_remote_list_asociaciones", list_asociaciones,
             {"page", "limit", "search", "elenco", "linea", "sort", "dir"}, kNone)
      .async("admin_remote_create_asociacion", create_asociacion, {"data"}, kNone)
      .async("admin_remote_update_asociacion", update_asociacion, {"asociacionId", "data"}, kNone)
      .async("admin_remote_delete_asociacion", delete_asociacion, {"asociacionId"}, kNone);
}

}  // namespace marvolt::commands::admin_catalog
