#include "commands/admin_publishing.hpp"

#include <fmt/format.h>

#include "admin/frame.hpp"
#include "admin/query.hpp"
#include "catalog_reset.hpp"
#include "core/json_tree.hpp"
#include "dispatch/command_table.hpp"

namespace marvolt::commands::admin_publishing {

namespace {

using admin::AdminMethod;
using admin::admin_path;
using admin::build_query_string;
using admin::free_reply;
using admin::typed_reply;

// Publication and rollback post an empty object, never an empty request.
AdminMethod post_empty_object() { return AdminMethod::post(json::object()); }

// The members of an object under the key, in text order (a key may be given twice).
std::vector<json*> members_named(json& object, std::string_view key) {
  std::vector<json*> found;
  for (auto& [k, v] : object.items())
    if (k == key) found.push_back(&v);
  return found;
}

// The summaries of a history page in its usual form (an object whose one "data" member lists
// objects, each with one "resumen" member), moved out of the parsed reply and left null there,
// which the record reads as it reads any value: the largest part of a page moves into the answer
// instead of being copied. None when the page has another form, which is then read as it stands.
std::vector<json> take_summaries(json& doc) {
  if (!doc.is_object()) return {};
  const std::vector<json*> data = members_named(doc, "data");
  if (data.size() != 1 || !data.front()->is_array()) return {};
  std::vector<json*> slots;
  json& items = *data.front();
  for (json& item : items) {
    if (!item.is_object()) return {};
    const std::vector<json*> resumen = members_named(item, "resumen");
    if (resumen.size() != 1) return {};
    slots.push_back(resumen.front());
  }
  std::vector<json> taken;
  taken.reserve(slots.size());
  for (json* slot : slots) {
    taken.push_back(std::move(*slot));
    *slot = nullptr;
  }
  return taken;
}

}  // namespace

Result<CatalogResetStats> catalog_reset() {
  // Two confirmations: the header, and the word the server expects in the body.
  const std::string body = MV_TRY(admin::body_text(json{{"confirm", build::CATALOG_RESET_CONFIRMATION}}));
  admin::DirectRequest request{"POST", "/api/admin/catalog/reset", body, {{"X-Confirm-Destructive", "yes"}}};
  return typed_reply<CatalogResetStats>(request, "catalog reset");
}

Result<json> codigos_asociacion_list() {
  return free_reply(AdminMethod::get(), "/api/admin/codigos-asociacion", "codigos asociacion list");
}

Result<json> create_escuela(EscuelaCreate data) {
  return free_reply(AdminMethod::post(admin::body_of(data)), "/api/admin/escuelas", "escuela create");
}

Result<AdminListEscuelasResponse> list_escuelas(std::optional<int32_t> page, std::optional<int32_t> limit,
                                                std::optional<std::string> search) {
  const std::string query = build_query_string({{"page", page.value_or(admin::kFirstPage)},
                                                {"limit", limit.value_or(admin::kPageOf50)},
                                                {"q", std::move(search)}});
  return typed_reply<AdminListEscuelasResponse>(AdminMethod::get(), "/api/admin/escuelas" + query, "escuelas list");
}

Result<json> update_traduccion_contenido_fuente(std::string contenido_id, TraduccionContenidoFuenteUpdate data) {
  const std::string path =
      MV_TRY(admin_path("/api/admin/traducciones/contenido-fuente/{}", {{"contenidoId", contenido_id}}));
  return free_reply(AdminMethod::patch(admin::body_of(data)), path, "traduccion contenido-fuente update");
}

Result<TraduccionContenidoFuenteListResponse> list_traducciones_contenido_fuente(std::optional<std::string> idioma,
                                                                                 std::optional<std::string> danza) {
  const std::string query = build_query_string({{"idioma", std::move(idioma)}, {"danza", std::move(danza)}});
  return typed_reply<TraduccionContenidoFuenteListResponse>(
      AdminMethod::get(), "/api/admin/traducciones/contenido-fuente" + query, "traducciones contenido-fuente list");
}

Result<json> update_traduccion_danza(std::string danza_id, TraduccionDanzaUpdate data) {
  const std::string path = MV_TRY(admin_path("/api/admin/traducciones/danzas/{}", {{"danzaId", danza_id}}));
  return free_reply(AdminMethod::patch(admin::body_of(data)), path, "traduccion danza update");
}

Result<TraduccionDanzasListResponse> list_traducciones_danzas(std::optional<int32_t> page,
                                                              std::optional<int32_t> limit,
                                                              std::optional<std::string> idioma,
                                                              std::optional<std::string> estado,
                                                              std::optional<std::string> search) {
  const std::string query = build_query_string({{"page", page.value_or(admin::kFirstPage)},
                                                {"limit", limit.value_or(admin::kPageOf20)},
                                                {"idioma", std::move(idioma)},
                                                {"estado", std::move(estado)},
                                                {"q", std::move(search)}});
  return typed_reply<TraduccionDanzasListResponse>(AdminMethod::get(), "/api/admin/traducciones/danzas" + query,
                                                   "traducciones danzas list");
}

Result<json> update_traduccion_enum(std::string tabla, int32_t id_enum, TraduccionEnumUpdate data) {
  const std::string path = MV_TRY(
      admin_path("/api/admin/traducciones/enums/{}/{}", {{"tabla", tabla}, {"idEnum", std::to_string(id_enum)}}));
  return free_reply(AdminMethod::patch(admin::body_of(data)), path, "traduccion enum update");
}

Result<TraduccionEnumsListResponse> get_traducciones_enums(std::optional<std::string> idioma,
                                                           std::optional<std::string> tabla) {
  const std::string query = build_query_string({{"idioma", std::move(idioma)}, {"tabla", std::move(tabla)}});
  return typed_reply<TraduccionEnumsListResponse>(AdminMethod::get(), "/api/admin/traducciones/enums" + query,
                                                  "traducciones enums list");
}

Result<TraduccionProgressResponse> get_traducciones_progreso() {
  return typed_reply<TraduccionProgressResponse>(AdminMethod::get(), "/api/admin/traducciones/progreso",
                                                 "traducciones progreso");
}

Result<PublicacionPublishResult> publish_catalog(std::optional<bool> force) {
  // A publication that is not forced carries no parameter at all.
  const std::string query =
      build_query_string({{"force", force.value_or(false) ? std::optional<std::string>("true") : std::nullopt}});
  return typed_reply<PublicacionPublishResult>(post_empty_object(), "/api/admin/publicacion/publicar" + query,
                                               "publicacion publicar");
}

Result<PublicacionRollbackResult> rollback_publicacion(int32_t version) {
  return typed_reply<PublicacionRollbackResult>(post_empty_object(),
                                                fmt::format("/api/admin/publicacion/rollback/{}", version),
                                                "publicacion rollback");
}

Result<PublicacionCambiosPendientes> get_publicacion_cambios_pendientes() {
  return typed_reply<PublicacionCambiosPendientes>(AdminMethod::get(), "/api/admin/publicacion/cambios-pendientes",
                                                   "publicacion cambios pendientes");
}

Result<PublicacionEstado> get_publicacion_estado() {
  return typed_reply<PublicacionEstado>(AdminMethod::get(), "/api/admin/publicacion/estado", "publicacion estado");
}

// The summary is a free value: its objects answer their keys in byte order.
Result<PublicacionHistorialItem> get_publicacion(int32_t version) {
  PublicacionHistorialItem item = MV_TRY(typed_reply<PublicacionHistorialItem>(
      AdminMethod::get(), fmt::format("/api/admin/publicacion/historial/{}", version), "publicacion historial detail"));
  item.resumen = sorted_keys(item.resumen);
  return item;
}

Result<AdminListPublicacionesResponse> list_publicaciones(std::optional<int32_t> page, std::optional<int32_t> limit) {
  const std::string query = build_query_string(
      {{"page", page.value_or(admin::kFirstPage)}, {"limit", limit.value_or(admin::kPageOf20)}});
  constexpr std::string_view kLabel = "publicacion historial list";
  const http::Response reply =
      MV_TRY(admin::admin_request(AdminMethod::get(), "/api/admin/publicacion/historial" + query));
  json doc = MV_TRY(admin::parse_admin_reply(reply, kLabel));
  std::vector<json> summaries = take_summaries(doc);
  AdminListPublicacionesResponse list = MV_TRY(admin::read_admin_record<AdminListPublicacionesResponse>(doc, kLabel));
  for (size_t i = 0; i < summaries.size(); ++i) list.data[i].resumen = std::move(summaries[i]);
  // Each summary as the record reads a free value (a key given twice keeps its last value), its
  // keys in byte order.
  for (PublicacionHistorialItem& item : list.data) collapse_and_sort_keys(item.resumen);
  return list;
}

void register_admin_publishing(dispatch::CommandTable& t) {
  constexpr auto kNone = dispatch::SpanLevel::None;
  t.family("marvolt_lib::commands::admin_remote")
      .async("admin_remote_catalog_reset", catalog_reset, {}, kNone)
      .async("admin_remote_codigos_asociacion_list", codigos_asociacion_list, {}, kNone)
      .async("admin_remote_create_escuela", create_escuela, {"data"}, kNone)
      .async("admin_remote_list_escuelas", list_escuelas, {"page", "limit", "search"}, kNone)
      .async("admin_remote_update_traduccion_contenido_fuente", update_traduccion_contenido_fuente,
             {"contenidoId", "data"}, kNone)
      .async("admin_remote_list_traducciones_contenido_fuente", list_traducciones_contenido_fuente,
             {"idioma", "danza"}, kNone)
      .async("admin_remote_update_traduccion_danza", update_traduccion_danza, {"danzaId", "data"}, kNone)
      .async("admin_remote_list_traducciones_danzas", list_traducciones_danzas,
             {"page", "limit", "idioma", "estado", "search"}, kNone)
      .async("admin_remote_update_traduccion_enum", update_traduccion_enum, {"tabla", "idEnum", "data"}, kNone)
      .async("admin_remote_get_traducciones_enums", get_traducciones_enums, {"idioma", "tabla"}, kNone)
      .async("admin_remote_get_traducciones_progreso", get_traducciones_progreso, {}, kNone)
      .async("admin_remote_publish_catalog", publish_catalog, {"force"}, kNone)
      .async("admin_remote_rollback_publicacion", rollback_publicacion, {"version"}, kNone)
      .async("admin_remote_get_publicacion_cambios_pendientes", get_publicacion_cambios_pendientes, {}, kNone)
      .async("admin_remote_get_publicacion_estado", get_publicacion_estado, {}, kNone)
      .async("admin_remote_get_publicacion", get_publicacion, {"version"}, kNone)
      .async("admin_remote_list_publicaciones", list_publicaciones, {"page", "limit"}, kNone);
}

}  // namespace marvolt::commands::admin_publishing
