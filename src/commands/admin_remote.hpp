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
// A declaration is enough because only a reference to the table appears here; it spares includers
// the dispatch header.
class CommandTable;
}

namespace marvolt::commands::admin_remote {

// The keys of bloques are data, not fixed fields, so they are not known to the type. A std::map
// holds each key once and keeps them sorted.
struct DanzaContenidoFuenteUpdate {
  std::map<std::string, std::string> bloques;
};

// The two ids are plain strings and have no unset state; the other three texts may be missing.
struct ElencoAsociacionCreate {
  std::string danza_id;
  std::string cancion_id;
  std::optional<std::string> coleccion_referencia;
  std::optional<std::string> notas_asociacion;
  std::optional<std::string> musica_propuesta_por;
};

// Holds the optional texts of the create record but not its ids, so an update cannot move an
// association to another dance or song. A record with nothing set is a legal value.
struct ElencoAsociacionUpdate {
  std::optional<std::string> coleccion_referencia;
  std::optional<std::string> notas_asociacion;
  std::optional<std::string> musica_propuesta_por;
};

// Can be moved but not copied, because it carries a password; pass it on with std::move.
struct UsuarioCreate {
  std::string email;
  std::string password;
  std::string nombre;
  std::optional<std::string> apellidos;
  std::optional<std::string> telefono;
  std::optional<std::string> auth_role;
  std::optional<std::string> perfil_rol;
  // Defined in the .cpp file, where the password is wiped. Declaring a destructor stops the
  // compiler from adding moves by itself, hence the explicit ones below.
  ~UsuarioCreate();
  // Declaring a move constructor removes the implicit default one, so it is asked for here.
  UsuarioCreate() = default;
  // With the moves declared, the language deletes the copy operations.
  UsuarioCreate(UsuarioCreate&&) = default;
  UsuarioCreate& operator=(UsuarioCreate&&) = default;
};

// Has no email, password or role fields, so those cannot be changed through this record.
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

// An unset number and 0 are different values: descuento_pct can be absent or an explicit 0.
struct CodigoAsociacionCreate {
  std::string asociacion_nombre;
  std::string codigo;
  std::optional<int32_t> descuento_pct;
  std::optional<int32_t> duracion_meses;
};

// Only the flag can be changed after creation; the code's text, discount and duration are not part
// of the update.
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
  // Kept as text and not as a json value: parsing and writing it again could change spacing or key
  // order, and with them the exact characters.
  std::string payload_json;
};

// id and applied may be absent, so test them before reading; the other fields have defaults.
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
// confirm_email may be left out; the request then still has a body, an empty object.
Result<void> usuarios_delete(std::string usuario_id, std::optional<std::string> confirm_email);
Result<json> codigos_asociacion_create(CodigoAsociacionCreate data);
Result<json> codigos_asociacion_update(std::string codigo_id, CodigoAsociacionUpdate data);
Result<void> codigos_asociacion_delete(std::string codigo_id);
// Yields the package type that publicacion_import_from_staging takes, so marking comes before
// importing.
Result<PublicacionPackage> publicacion_mark_for_import(int32_t version);
Result<PublicacionImportFromStagingResult> publicacion_import_from_staging(PublicacionPackage data,
                                                                           std::string payload_hash);

void register_admin_remote(dispatch::CommandTable& t);

}  // namespace marvolt::commands::admin_remote

// Keeps the member name as the JSON key; a single lower-case word would be the same in camel case.
MV_RECORD(marvolt::commands::admin_remote::DanzaContenidoFuenteUpdate, bloques);

// The camel form turns danza_id into danzaId on the wire, so renaming a member here renames its
// JSON key too.
MV_RECORD_CAMEL(marvolt::commands::admin_remote::ElencoAsociacionCreate, danza_id, cancion_id, coleccion_referencia,
                notas_asociacion, musica_propuesta_por);

// In the array form the values may stop early; the rest are not set.
MV_RECORD_CAMEL(marvolt::commands::admin_remote::ElencoAsociacionUpdate, (coleccion_referencia, kDefault),
                (notas_asociacion, kDefault), (musica_propuesta_por, kDefault));

// password is an ordinary field of the mapping, so any JSON made from this record contains it in
// clear.
MV_RECORD_CAMEL(marvolt::commands::admin_remote::UsuarioCreate, email, password, nombre, apellidos, telefono, auth_role,
                perfil_rol);

MV_RECORD_CAMEL(marvolt::commands::admin_remote::UsuarioUpdate, nombre, apellidos, telefono, descripcion, escuela_id,
                foto_url, ubicacion, region_pricing);

MV_RECORD_CAMEL(marvolt::commands::admin_remote::CodigoAsociacionCreate, asociacion_nombre, codigo, descuento_pct,
                duracion_meses);

MV_RECORD(marvolt::commands::admin_remote::CodigoAsociacionUpdate, activo);

MV_RECORD_CAMEL(marvolt::commands::admin_remote::PublicacionPackage, version, environment, signed_at, signature,
                payload_hash, payload_json);

// id and applied are marked kOmitNull: when unset, their keys are left out instead of being
// written as null.
MV_RECORD_CAMEL(marvolt::commands::admin_remote::PublicacionImportFromStagingResult, version, (id, kOmitNull),
                applied_at, environment, already_applied, (applied, kOmitNull));
