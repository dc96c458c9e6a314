// The change outbox: every write to a syncable row records the change here, on the writer's own
// connection (inside its transaction), for the sync engine to send. A change to an entity that
// is still waiting merges into the waiting row.
//
// Outbox payloads list the keys of every object in ascending byte order, whatever order the
// record was built in, so that the server and the merge of waiting rows see one stable text.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "core/json_tree.hpp"
#include "db/connection.hpp"

namespace marvolt::db {

// The log target of the sync engine: the outbox, the push, the pull and the purge.
inline constexpr const char* kSyncEngineTarget = "marvolt_lib::sync::engine";

enum class SyncOperation { Create, Update, Delete };

// The tables whose rows the server keeps for the user, in the order the sync asks for them.
inline constexpr std::array<std::string_view, 37> SYNCABLE_ENTITY_TYPES = {
    "elenco",           "danza",          "danza_contenido_fuente", "nota_personal_danza",
    "artista",          "portada_album",  "cancion",                "asociacion_danza_cancion",
    "cancion_artista",  "elenco_danza",   "elenco_cancion",         "usuario_catalogo_instalado",
    "tag",              "sesion",         "sesion_autor",           "sesion_favorita",
    "sesion_tag",       "sesion_grupo",   "item_sesion",            "coleccion",
    "coleccion_sesion", "coleccion_tag",  "plantilla_sesion",       "preferencia_usuario",
    "usuario_cancion",  "grupo",          "alumno",                 "grupo_curso",
    "tarifa",           "grupo_encuentro", "grupo_alumno",          "instancia_uso_sesion",
    "registro_pago",    "cuota",          "gasto_recurrente",       "gasto",
    "favorito",
};

bool is_syncable(std::string_view entity_type);

// The entity id of a link row: its two keys joined by ":".
std::string link_id(std::string_view first, std::string_view second);

// Records the change and answers the id of the entity's pending outbox row; reports
// "sync-queue-changed" through the connection's event sink.
Result<std::string> enqueue(Connection& conn, std::string_view entity_type, std::string_view entity_id,
                            SyncOperation operation, const json& data);

// The value with the keys of all its objects, nested ones included, sorted by byte order.
inline json sorted_payload(const json& v) { return sorted_keys(v); }

// The payload of a soft deletion: {"eliminado": true, "eliminado_at": time}.
inline json deletion_payload(std::string_view eliminado_at) {
  json p = json::object();
  p["eliminado"] = true;
  p["eliminado_at"] = eliminado_at;
  return p;
}

// A link row as recorded: its two key columns.
inline json link_payload(std::string_view k1, std::string_view v1, std::string_view k2, std::string_view v2) {
  json p = json::object();
  p[std::string(k1)] = v1;
  p[std::string(k2)] = v2;
  return sorted_payload(p);
}

// A deleted link row: its two key columns with the deletion.
inline json link_deletion_payload(std::string_view k1, std::string_view v1, std::string_view k2,
                                  std::string_view v2, std::string_view eliminado_at) {
  json p = deletion_payload(eliminado_at);
  p[std::string(k1)] = v1;
  p[std::string(k2)] = v2;
  return sorted_payload(p);
}

}  // namespace marvolt::db

MV_ENUM_TEXTS(marvolt::db::SyncOperation, (Create, "crear"), (Update, "actualizar"), (Delete, "eliminar"));
