// The first remote administration commands: a dance's content source, song-set associations
// and contents, ambassadors, user accounts, association codes and the publication transfer.
// Each reads its arguments, percent-encodes its identifiers into a path under "/api/admin/",
// sends one request through the administration routine and answers the server's value, a
// typed record or null. They keep nothing on this device.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/json_codec.hpp"

namespace marvolt::dispatch {
class CommandTable;
}

namespace marvolt::commands::admin_remote {

struct DanzaContenidoFuenteUpdate {
  std::map<std::string, std::string> bloques;
};

struct ElencoAsociacionCreate {
  std::string danza_id;
  std::string cancion_id;
  std::optional<std::string> coleccion_referencia;
  std::optional<std::string> notas_asociacion;
  std::optional<std::string> musica_propuesta_por;
};

struct ElencoAsociacionUpdate {
  std::optional<std::string> coleccion_referencia;
  std::optional<std::string> notas_asociacion;
  std::optional<std::string> musica_propuesta_por;
};

struct UsuarioCreate {
  std::string email;
  std::string password;
  std::string nombre;
  std::optional<std::string> apellidos;
  std::optional<std::string> telefono;
  std::optional<std::string> auth_role;
  std::optional<std::string> perfil_rol;
  ~UsuarioCreate();
  UsuarioCreate() = default;
  UsuarioCreate(UsuarioCreate&&) = default;
  UsuarioCreate& operator=(UsuarioCreate&&) = default;
};

struct UsuarioUpdate {
  std::optional<std::string> nombre;
  std::optional<std::string> apellidos;
  std::optional<std::string> telefono;
  std::optional<std::string> descripcion;
  std::optional<std::string> escuela_id;
  std::optional<std::string> foto_url;
  std::optional<std::string> ubicacion;
  std::optional<std::string> region_pricing;
};

struct CodigoAsociacionCreate {
  std::string asociacion_nombre;
  std::string codigo;
  std::optional<int32_t> descuento_pct;
  std::optional<int32_t> duracion_meses;
};

struct CodigoAsociacionUpdate {
  bool activo = false;
};

// The signed package of a publication; the import takes it back unchanged.
struct PublicacionPackage {
  int32_t version = 0;
  std::string environment;
  std::string signed_at;
  std::string signature;
  std::string payload_hash;
  std::string payload_json;
};

struct PublicacionImportFromStagingResult {
  int32_t version = 0;
  std::optional<std::string> id;
  std::string applied_at;
  std::string environment;
  bool already_applied = false;
  std::optional<json> applied;
};

Result<json> update_danza_contenido_fuente(std::string danza_id, std::string contenido_id,
                                           DanzaContenidoFuenteUpdate data);
Result<json> create_elenco_asociacion(std::string elenco_id, ElencoAsociacionCreate data);
Result<json> update_elenco_asociacion(std::string elenco_id, std::string asociacion_id, ElencoAsociacionUpdate data);
Result<void> delete_elenco_asociacion(std::string elenco_id, std::string asociacion_id);
Result<json> add_elenco_cancion(std::string elenco_id, std::string cancion_id);
Result<void> remove_elenco_cancion(std::string elenco_id, std::string cancion_id);
Result<json> add_elenco_danza(std::string elenco_id, std::string danza_id);
Result<void> remove_elenco_danza(std::string elenco_id, std::string danza_id);
Result<void> embajadores_delete(std::string embajador_id);
Result<json> usuarios_create(UsuarioCreate data);
Result<json> usuarios_update(std::string usuario_id, UsuarioUpdate data);
Result<void> usuarios_delete(std::string usuario_id, std::optional<std::string> confirm_email);
Result<json> codigos_asociacion_create(CodigoAsociacionCreate data);
Result<json> codigos_asociacion_update(std::string codigo_id, CodigoAsociacionUpdate data);
Result<void> codigos_asociacion_delete(std::string codigo_id);
Result<PublicacionPackage> publicacion_mark_for_import(int32_t version);
Result<PublicacionImportFromStagingResult> publicacion_import_from_staging(PublicacionPackage data,
                                                                           std::string payload_hash);

void register_admin_remote(dispatch::CommandTable& t);

}  // namespace marvolt::commands::admin_remote

template <>
struct marvolt::codec::Record<marvolt::commands::admin_remote::DanzaContenidoFuenteUpdate> {
  using T = marvolt::commands::admin_remote::DanzaContenidoFuenteUpdate;
  static constexpr std::string_view name = "DanzaContenidoFuenteUpdate";
  static constexpr auto fields = std::tuple{field("bloques", &T::bloques)};
};

template <>
struct marvolt::codec::Record<marvolt::commands::admin_remote::ElencoAsociacionCreate> {
  using T = marvolt::commands::admin_remote::ElencoAsociacionCreate;
  static constexpr std::string_view name = "ElencoAsociacionCreate";
  static constexpr auto fields =
      std::tuple{field("danzaId", &T::danza_id), field("cancionId", &T::cancion_id),
                 field("coleccionReferencia", &T::coleccion_referencia),
                 field("notasAsociacion", &T::notas_asociacion), field("musicaPropuestaPor", &T::musica_propuesta_por)};
};

// In the array form the values may stop early; the rest are not set.
template <>
struct marvolt::codec::Record<marvolt::commands::admin_remote::ElencoAsociacionUpdate> {
  using T = marvolt::commands::admin_remote::ElencoAsociacionUpdate;
  static constexpr std::string_view name = "ElencoAsociacionUpdate";
  static constexpr auto fields = std::tuple{field("coleccionReferencia", &T::coleccion_referencia, kDefault),
                                            field("notasAsociacion", &T::notas_asociacion, kDefault),
                                            field("musicaPropuestaPor", &T::musica_propuesta_por, kDefault)};
};

template <>
struct marvolt::codec::Record<marvolt::commands::admin_remote::UsuarioCreate> {
  using T = marvolt::commands::admin_remote::UsuarioCreate;
  static constexpr std::string_view name = "UsuarioCreate";
  static constexpr auto fields =
      std::tuple{field("email", &T::email),         field("password", &T::password),
                 field("nombre", &T::nombre),       field("apellidos", &T::apellidos),
                 field("telefono", &T::telefono),   field("authRole", &T::auth_role),
                 field("perfilRol", &T::perfil_rol)};
};

template <>
struct marvolt::codec::Record<marvolt::commands::admin_remote::UsuarioUpdate> {
  using T = marvolt::commands::admin_remote::UsuarioUpdate;
  static constexpr std::string_view name = "UsuarioUpdate";
  static constexpr auto fields =
      std::tuple{field("nombre", &T::nombre),           field("apellidos", &T::apellidos),
                 field("telefono", &T::telefono),       field("descripcion", &T::descripcion),
                 field("escuelaId", &T::escuela_id),    field("fotoUrl", &T::foto_url),
                 field("ubicacion", &T::ubicacion),     field("regionPricing", &T::region_pricing)};
};

template <>
struct marvolt::codec::Record<marvolt::commands::admin_remote::CodigoAsociacionCreate> {
  using T = marvolt::commands::admin_remote::CodigoAsociacionCreate;
  static constexpr std::string_view name = "CodigoAsociacionCreate";
  static constexpr auto fields =
      std::tuple{field("asociacionNombre", &T::asociacion_nombre), field("codigo", &T::codigo),
                 field("descuentoPct", &T::descuento_pct), field("duracionMeses", &T::duracion_meses)};
};

template <>
struct marvolt::codec::Record<marvolt::commands::admin_remote::CodigoAsociacionUpdate> {
  using T = marvolt::commands::admin_remote::CodigoAsociacionUpdate;
  static constexpr std::string_view name = "CodigoAsociacionUpdate";
  static constexpr auto fields = std::tuple{field("activo", &T::activo)};
};

template <>
struct marvolt::codec::Record<marvolt::commands::admin_remote::PublicacionPackage> {
  using T = marvolt::commands::admin_remote::PublicacionPackage;
  static constexpr std::string_view name = "PublicacionPackage";
  static constexpr auto fields =
      std::tuple{field("version", &T::version),         field("environment", &T::environment),
                 field("signedAt", &T::signed_at),      field("signature", &T::signature),
                 field("payloadHash", &T::payload_hash), field("payloadJson", &T::payload_json)};
};

template <>
struct marvolt::codec::Record<marvolt::commands::admin_remote::PublicacionImportFromStagingResult> {
  using T = marvolt::commands::admin_remote::PublicacionImportFromStagingResult;
  static constexpr std::string_view name = "PublicacionImportFromStagingResult";
  static constexpr auto fields =
      std::tuple{field("version", &T::version),          field("id", &T::id, kOmitNull),
                 field("appliedAt", &T::applied_at),     field("environment", &T::environment),
                 field("alreadyApplied", &T::already_applied), field("applied", &T::applied, kOmitNull)};
};
