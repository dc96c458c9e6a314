#include "db/outbox.hpp"
#include "db/outbox_hold.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include <sqlite3.h>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/time.hpp"
#include "log/log.hpp"

namespace marvolt::db {

namespace {

// The database files whose outbox is held, once per hold; the count lets every enqueue of the
// program pass at the price of one load while no switch runs.
struct HeldOutboxes {
  std::mutex mutex;
  std::vector<std::string> files;
};
HeldOutboxes& held_outboxes() {
  static HeldOutboxes held;
  return held;
}
std::atomic<int> g_outbox_holds{0};

std::string held_file_key(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ec);
  return ec ? path.string() : canonical.string();
}

Result<void> refuse_while_held(Connection& conn) {
  if (g_outbox_holds.load(std::memory_order_seq_cst) == 0) return {};
  const char* name = sqlite3_db_filename(conn.raw(), "main");
  if (name == nullptr || *name == '\0') return {};
  const std::string file = held_file_key(name);
  auto& held = held_outboxes();
  std::lock_guard lock(held.mutex);
  if (std::find(held.files.begin(), held.files.end(), file) != held.files.end())
    return fail(AppError::sync(kStoreChangingHands));
  return {};
}

// One statement against the partial unique index: insert, or merge into the waiting row while
// keeping its id, creation time (its place in the queue), attempts and last error. ?6 is the
// new row's creation time, ?7 the time of the change: the new row's, and on a merge the row's
// time of its latest change.
const std::string& outbox_enqueue_sql() {
  static const std::string sql = fmt::format(R"sql(
INSERT INTO cola_sincronizacion (id, entidad_tipo, entidad_id, operacion, datos, created_at, updated_at, estado)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'pendiente')
ON CONFLICT (entidad_tipo, entidad_id) WHERE estado = 'pendiente' DO UPDATE SET
  datos = excluded.datos,
  updated_at = excluded.updated_at,
  operacion = {}
)sql",
                                             merged_operation_sql("cola_sincronizacion.operacion", "excluded.operacion",
                                                                  "excluded.datos"));
  return sql;
}

constexpr const char* kOutboxPendingIdSql =
    "SELECT id FROM cola_sincronizacion WHERE entidad_tipo = ?1 AND entidad_id = ?2 AND estado = 'pendiente'";

// The merge of the upsert above, into a waiting row found by its id. The upsert is an insert that
// turns into an update, and as such costs the engine two and a half times this update of one row
// by its key (about 110 K instructions a merge against 44 K): a batch that records a hundred
// waiting rows again (a collection's cascade) paid that for each.
const std::string& outbox_merge_sql() {
  static const std::string sql = fmt::format(R"sql(
UPDATE cola_sincronizacion SET
  datos = ?2,
  updated_at = ?4,
  operacion = {}
WHERE id = ?1 AND estado = 'pendiente'
)sql",
                                             merged_operation_sql("operacion", "?3", "?2"));
  return sql;
}

// Merges the change into the entity's waiting row, if it has one; its id, or none when there is
// no waiting row (then the upsert records the change).
Result<std::optional<std::string>> merge_into_waiting(Connection& conn, std::string_view entity_type,
                                                      std::string_view entity_id, std::string_view operation,
                                                      std::string_view datos, std::string_view changed_at) {
  auto waiting = MV_TRY(query_optional(conn, kOutboxPendingIdSql, [](const Row& r) { return r.get<std::string>(0); },
                                       entity_type, entity_id));
  if (!waiting) return waiting;
  Statement st = MV_TRY(conn.prepare(outbox_merge_sql()));
  MV_TRYV(st.bind_text(1, *waiting));
  MV_TRYV(st.bind_text(2, datos));
  MV_TRYV(st.bind_text(3, operation));
  MV_TRYV(st.bind_text(4, changed_at));
  const auto stepped = st.step();
  st.reset();
  if (!stepped) return fail(stepped.error());
  if (conn.changes() == 0) return std::optional<std::string>();
  return waiting;
}

// The synced tables whose rows carry a change time (`updated_at`), each with the columns that find
// a row by its entity id: its id, or a link row's two keys in the order the id joins them.
struct TimedTable {
  std::string_view table;
  std::string_view first_key;
  std::string_view second_key;  // empty for a row found by its id
};
constexpr std::array<TimedTable, 30> kTimedTables = {{
    {"elenco", "id", ""},
    {"danza", "id", ""},
    {"danza_contenido_fuente", "id", ""},
    {"nota_personal_danza", "id", ""},
    {"artista", "id", ""},
    {"portada_album", "id", ""},
    {"cancion", "id", ""},
    {"asociacion_danza_cancion", "id", ""},
    {"usuario_catalogo_instalado", "usuario_id", "elenco_id"},
    {"tag", "id", ""},
    {"sesion", "id", ""},
    {"sesion_favorita", "id", ""},
    {"item_sesion", "id", ""},
    {"coleccion", "id", ""},
    {"coleccion_sesion", "coleccion_id", "sesion_id"},
    {"plantilla_sesion", "id", ""},
    {"preferencia_usuario", "usuario_id", "clave"},
    {"usuario_cancion", "usuario_id", "cancion_id"},
    {"grupo", "id", ""},
    {"alumno", "id", ""},
    {"grupo_curso", "id", ""},
    {"tarifa", "id", ""},
    {"grupo_encuentro", "id", ""},
    {"grupo_alumno", "grupo_id", "alumno_id"},
    {"instancia_uso_sesion", "id", ""},
    {"registro_pago", "id", ""},
    {"cuota", "id", ""},
    {"gasto_recurrente", "id", ""},
    {"gasto", "id", ""},
    {"favorito", "id", ""},
}};

// The statement that reads a timed table's change time by its entity id.
const std::string* held_time_sql(std::string_view entity_type) {
  static const std::array<std::string, kTimedTables.size()> sql = [] {
    std::array<std::string, kTimedTables.size()> out;
    for (size_t i = 0; i < kTimedTables.size(); ++i) {
      const TimedTable& t = kTimedTables[i];
      out[i] = t.second_key.empty()
                   ? fmt::format("SELECT updated_at FROM {} WHERE {} = ?1", t.table, t.first_key)
                   : fmt::format("SELECT updated_at FROM {} WHERE {} = ?1 AND {} = ?2", t.table, t.first_key,
                                 t.second_key);
    }
    return out;
  }();
  for (size_t i = 0; i < kTimedTables.size(); ++i)
    if (kTimedTables[i].table == entity_type) return &sql[i];
  return nullptr;
}

// Whether the text is a stamp of the form the program writes, which compares in time order.
bool is_change_stamp(std::string_view s) {
  if (s.size() != 24) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char want = "0000-00-00T00:00:00.000Z"[i];
    if (want == '0' ? (s[i] < '0' || s[i] > '9') : s[i] != want) return false;
  }
  return true;
}

// The change time the entity's row holds (in the program's stamp form), if it has a row that
// carries one.
Result<std::optional<std::string>> held_change_time(Connection& conn, std::string_view entity_type,
                                                   std::string_view entity_id) {
  const std::string* sql = held_time_sql(entity_type);
  if (sql == nullptr) return std::optional<std::string>();
  const auto text = [](const Row& r) { return r.is_null(0) ? std::string() : r.get<std::string>(0); };
  std::optional<std::string> held;
  if (sql->find("?2") == std::string::npos) {
    held = MV_TRY(query_optional(conn, *sql, text, entity_id));
  } else {
    const size_t colon = entity_id.find(':');
    if (colon == std::string_view::npos) return std::optional<std::string>();
    held = MV_TRY(query_optional(conn, *sql, text, entity_id.substr(0, colon), entity_id.substr(colon + 1)));
  }
  if (!held || !is_change_stamp(*held)) return std::optional<std::string>();
  return held;
}

// The payload with its own `updated_at` (when it has one) at the change's time.
std::string payload_at(std::string datos, std::string_view at) {
  json p = json::parse(datos, nullptr, false);
  if (!p.is_object() || !p.contains("updated_at") || !p["updated_at"].is_string()) return datos;
  p["updated_at"] = at;
  return p.dump(-1, ' ', false, json::error_handler_t::strict);
}

// The payload's compact JSON text, written when the change is recorded.
std::function<std::string()> payload_dump(const json& data) {
  return [&data] { return data.dump(-1, ' ', false, json::error_handler_t::strict); };
}

}  // namespace

std::string merged_operation_sql(std::string_view waiting, std::string_view arriving, std::string_view arriving_datos) {
  // A change whose row says it is live (`eliminado` false) after a waiting deletion is a
  // restore: the row is to be on the server again, so the deletion must not be what is sent.
  // It goes as a creation, which stands whether or not the server ever had the row (a creation
  // pushed before may have reached it unanswered).
  const std::string revives = fmt::format(
      "(CASE WHEN json_valid({0}) THEN json_extract({0}, '$.eliminado') IS 0 ELSE 0 END)", arriving_datos);
  return fmt::format(
      "CASE WHEN {1} = 'eliminar' THEN 'eliminar' "
      "WHEN {0} = 'eliminar' AND ({1} = 'crear' OR {2}) THEN 'crear' "
      "WHEN {0} = 'eliminar' THEN 'eliminar' "
      "WHEN {0} = 'crear' THEN 'crear' "
      "WHEN {1} = 'crear' THEN 'crear' "
      "ELSE 'actualizar' END",
      waiting, arriving, revives);
}

bool is_syncable(std::string_view entity_type) {
  return std::find(SYNCABLE_ENTITY_TYPES.begin(), SYNCABLE_ENTITY_TYPES.end(), entity_type) !=
         SYNCABLE_ENTITY_TYPES.end();
}

bool carries_change_time(std::string_view entity_type) { return held_time_sql(entity_type) != nullptr; }

std::string link_id(std::string_view first, std::string_view second) {
  std::string out(first);
  out.push_back(':');
  out.append(second);
  return out;
}

OutboxBatch::OutboxBatch(Connection& conn) : conn_(conn), recording_(conn.outbox_batch() == nullptr) {
  if (recording_) conn_.set_outbox_batch(this);
}

OutboxBatch::~OutboxBatch() {
  if (!recording_) return;
  conn_.set_outbox_batch(nullptr);
  upsert_.reset();
  if (recorded_) conn_.emit_event("sync-queue-changed");
}

Result<std::string> OutboxBatch::record(std::string_view entity_type, std::string_view entity_id,
                                        std::string_view operation, std::string_view datos,
                                        std::optional<std::string_view> changed_at) {
  if (!upsert_) upsert_.emplace(MV_TRY(conn_.prepare(outbox_enqueue_sql())));
  Statement& st = *upsert_;
  // A new row moves the connection's last inserted rowid and keeps the id it was given; a merge
  // leaves the rowid alone and keeps the waiting row's id, which is read back. (A rowid that
  // happens to repeat the last one only costs the read.) RETURNING would answer both, but its
  // result table costs more than the read.
  std::string id = ids_.next();
  const std::string created_at = utc_now_iso();
  const int64_t last_rowid = conn_.last_insert_rowid();
  const auto bind_and_step = [&]() -> Result<void> {
    MV_TRYV(st.bind_text(1, id));
    MV_TRYV(st.bind_text(2, entity_type));
    MV_TRYV(st.bind_text(3, entity_id));
    MV_TRYV(st.bind_text(4, operation));
    MV_TRYV(st.bind_text(5, datos));
    MV_TRYV(st.bind_text(6, created_at));
    MV_TRYV(st.bind_text(7, changed_at.value_or(created_at)));
    MV_TRY(st.step());
    return {};
  };
  const Result<void> stepped = bind_and_step();
  // Reset at once, so that no later savepoint or commit finds the statement still running.
  st.reset();
  if (!stepped) return fail(stepped.error());
  if (conn_.last_insert_rowid() == last_rowid)
    id = MV_TRY(query_scalar<std::string>(conn_, kOutboxPendingIdSql, entity_type, entity_id));
  recorded_ = true;
  return id;
}

namespace outbox_detail {

Result<std::string> enqueue_at(Connection& conn, std::string_view entity_type, std::string_view entity_id,
                               SyncOperation operation, const std::function<std::string()>& write_payload,
                               std::optional<std::string_view> changed_at) {
  const std::string_view op_text = codec::enum_text(operation);
  // A bulk writer records thousands of rows: the span's fields are only built when it is kept.
  std::optional<log::SpanGuard> span;
  if (log::enabled(log::Level::Debug, kSyncEngineTarget))
    span.emplace(log::Level::Debug, kSyncEngineTarget, "enqueue",
                 log::Fields{log::kv("entity_type", std::string(entity_type)),
                             log::kv("entity_id", std::string(entity_id)), log::kv("operation", std::string(op_text))});
  if (!is_syncable(entity_type))
    return fail(AppError::sync("Entity type '" + std::string(entity_type) + "' is not syncable"));

  std::string datos;
  try {
    datos = write_payload();
  } catch (const json::exception& e) {
    return fail(AppError::sync(std::string("Failed to serialize sync data: ") + e.what()));
  }
  // A change is never sent as older than the row it changed: a row whose time was raised above
  // the clock's (migration 098: a write never stamps a row below the time it held) gives the
  // change its time, and the payload says the same.
  std::optional<std::string> at;
  if (changed_at) at.emplace(*changed_at);
  auto held = MV_TRY(held_change_time(conn, entity_type, entity_id));
  if (held && *held > (at ? *at : utc_now_iso())) {
    at = std::move(*held);
    datos = payload_at(std::move(datos), *at);
  }
  const std::optional<std::string_view> change_at = at ? std::optional<std::string_view>(*at) : std::nullopt;
  MV_TRYV(refuse_while_held(conn));
  std::string id;
  if (OutboxBatch* batch = conn.outbox_batch()) {
    // Within a batch (a cascade, an import) an entity that already waits is merged by its key.
    if (auto merged = MV_TRY(merge_into_waiting(conn, entity_type, entity_id, op_text, datos,
                                                change_at ? std::string(*change_at) : utc_now_iso()))) {
      batch->recorded_ = true;
      id = std::move(*merged);
    } else {
      id = MV_TRY(batch->record(entity_type, entity_id, op_text, datos, change_at));
    }
  } else {
    // A change of its own is a batch of one, which reports its event as it closes.
    OutboxBatch one(conn);
    id = MV_TRY(one.record(entity_type, entity_id, op_text, datos, change_at));
  }
  // Looked at again with the change recorded: the transaction holds the write lock now, so a hold
  // that begins after this look has its switch's transaction wait for this one's commit and find
  // the change in the outbox; one that began before fails it here, and it rolls back.
  if (conn.in_transaction()) MV_TRYV(refuse_while_held(conn));
  return id;
}

}  // namespace outbox_detail

Result<std::string> enqueue_text(Connection& conn, std::string_view entity_type, std::string_view entity_id,
                                 SyncOperation operation, const std::function<std::string()>& write_payload) {
  return outbox_detail::enqueue_at(conn, entity_type, entity_id, operation, write_payload, std::nullopt);
}

Result<std::string> enqueue_changed_at(Connection& conn, std::string_view entity_type, std::string_view entity_id,
                                       SyncOperation operation, const json& data, std::string_view changed_at) {
  return outbox_detail::enqueue_at(conn, entity_type, entity_id, operation, payload_dump(data), changed_at);
}

Result<std::string> enqueue(Connection& conn, std::string_view entity_type, std::string_view entity_id,
                            SyncOperation operation, const json& data) {
  return outbox_detail::enqueue_at(conn, entity_type, entity_id, operation, payload_dump(data), std::nullopt);
}

OutboxHold::OutboxHold(const std::filesystem::path& database) : file_(held_file_key(database)) {
  auto& held = held_outboxes();
  std::lock_guard lock(held.mutex);
  held.files.push_back(file_);
  g_outbox_holds.fetch_add(1, std::memory_order_seq_cst);
}

OutboxHold::~OutboxHold() {
  auto& held = held_outboxes();
  std::lock_guard lock(held.mutex);
  if (const auto it = std::find(held.files.begin(), held.files.end(), file_); it != held.files.end())
    held.files.erase(it);
  g_outbox_holds.fetch_sub(1, std::memory_order_seq_cst);
}

}  // namespace marvolt::db
