// The change outbox: every write to a syncable row records the change here, on the writer's own
// connection (inside its transaction), for the sync engine to send. A change to an entity that
// is still waiting merges into the waiting row, which keeps its place in the queue and takes the
// change's time, which the push sends: the one its record says (`updated_at`, a deletion's
// `eliminado_at`: the reading that stamped the row), the clock's (core/server_clock) for a record
// that says none, or the row's own when later: it never falls below the row's (migration 098).
//
// Outbox payloads list the keys of every object in ascending byte order, whatever order the
// record was built in, so that the server and the merge of waiting rows see one stable text.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/digest.hpp"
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

// Whether the type's rows carry a change time (`updated_at`), which a write of this device's never
// stamps below the time the row holds (migration 098) and a change of it is never sent below.
bool carries_change_time(std::string_view entity_type);

// The SQL expression of the operation a waiting change becomes when another change of the same
// entity arrives, from the texts of the waiting operation, the arriving one and the arriving
// payload: a deletion wins over what waits; a creation, or a change that makes the row live
// again (its payload's `eliminado` is false), after a waiting deletion is a creation; a
// deletion that waits stays otherwise; a waiting creation stays one; else an update.
std::string merged_operation_sql(std::string_view waiting, std::string_view arriving, std::string_view arriving_datos);

// The entity id of a link row: its two keys joined by ":".
std::string link_id(std::string_view first, std::string_view second);

// Records the change and answers the id of the entity's pending outbox row; reports
// "sync-queue-changed" through the connection's event sink (once per batch while an OutboxBatch
// is open on the connection).
Result<std::string> enqueue(Connection& conn, std::string_view entity_type, std::string_view entity_id,
                            SyncOperation operation, const json& data);

// The same with the payload written as text by `write_payload`, which gives the very text the
// payload's JSON dumps to (codec::to_sorted_text of core/json_sorted_text.hpp writes a record's
// that way). It runs once the entity type is known to be syncable; a json::exception it throws (a
// text that is not UTF-8) fails the call as enqueue's serialization does.
Result<std::string> enqueue_text(Connection& conn, std::string_view entity_type, std::string_view entity_id,
                                 SyncOperation operation, const std::function<std::string()>& write_payload);

// The same with the time of the change given rather than read from the clock: a change whose
// time comes from another row (a child deleted along with its parent takes the parent's
// deletion time), so that every device that derives the change sends it with the same time.
Result<std::string> enqueue_changed_at(Connection& conn, std::string_view entity_type, std::string_view entity_id,
                                       SyncOperation operation, const json& data, std::string_view changed_at);

namespace outbox_detail {
// enqueue_text, with the change's time given (none: the clock's).
Result<std::string> enqueue_at(Connection& conn, std::string_view entity_type, std::string_view entity_id,
                               SyncOperation operation, const std::function<std::string()>& write_payload,
                               std::optional<std::string_view> changed_at);
}  // namespace outbox_detail

// The changes of a bulk writer (hundreds or thousands of rows in one transaction), recorded
// through one statement. While a batch is open on a connection, every enqueue on it, in whatever
// query function it is made, binds the batch's prepared upsert (prepared once, bound per row),
// takes its new id from the batch's UuidSource, and reports no event of its own:
// "sync-queue-changed" is reported once, when the batch closes, if it recorded a change. The rows
// are exactly those the calls store one by one, in the same order: the same ids kept on a merge,
// payload texts, merged operations, creation times and times of the latest change (each row's
// and each merge's own reading of the clock).
//
//   auto tx = MV_TRY(db::Transaction::begin(conn));
//   {
//     db::OutboxBatch batch(conn);
//     for (const Cuota& q : dues) MV_TRY(db::enqueue(conn, "cuota", q.id, op, payload(q)));
//   }
//   MV_TRYV(tx.commit());
//
// A batch opened while another is open on the connection leaves the work to that one. A batch
// lives in one scope on the connection's thread and closes before the connection goes back to
// its pool.
class OutboxBatch {
 public:
  explicit OutboxBatch(Connection& conn);
  ~OutboxBatch();
  OutboxBatch(const OutboxBatch&) = delete;
  OutboxBatch& operator=(const OutboxBatch&) = delete;

 private:
  friend Result<std::string> outbox_detail::enqueue_at(Connection&, std::string_view, std::string_view, SyncOperation,
                                                       const std::function<std::string()>&,
                                                       std::optional<std::string_view>);
  Result<std::string> record(std::string_view entity_type, std::string_view entity_id, std::string_view operation,
                             std::string_view datos, std::optional<std::string_view> changed_at);

  Connection& conn_;
  bool recording_;  // false when an outer batch records for this one
  bool recorded_ = false;
  std::optional<Statement> upsert_;
  UuidSource ids_;
};

// The value with the keys of all its objects, nested ones included, sorted by byte order.
inline json sorted_payload(const json& v) { return sorted_keys(v); }

// The payload of a deleted row: its record as it stands, marked deleted at `eliminado_at`, keys in
// byte order. A deletion carries the row, so that a device that holds it deleted holds its last
// values and a restore there brings them back.
inline json deleted_row_payload(json record, std::string_view eliminado_at) {
  record["eliminado"] = true;
  record["eliminado_at"] = eliminado_at;
  return sorted_payload(record);
}

// The payload of a soft deletion without its row: {"eliminado": true, "eliminado_at": time}.
inline json deletion_payload(std::string_view eliminado_at) { return deleted_row_payload(json::object(), eliminado_at); }

// A link row as recorded: its two key columns, in byte order.
inline json link_payload(std::string_view k1, std::string_view v1, std::string_view k2, std::string_view v2) {
  if (k2 < k1) {
    std::swap(k1, k2);
    std::swap(v1, v2);
  }
  json p = json::object();
  p[std::string(k1)] = v1;
  p[std::string(k2)] = v2;
  return p;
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
