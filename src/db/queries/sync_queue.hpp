// The outbox table (`cola_sincronizacion`) as the sync engine reads and settles it: the waiting
// rows of a push and their marks, the tidying of failed rows, the retiming of children behind
// their parent, and the purge of an entity's waiting rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

// One outbox row as the push reads it.
struct SyncQueueRow {
  std::string id;
  std::string entidad_tipo;
  std::string entidad_id;
  std::string operacion;
  std::string datos;
  std::string created_at;
  std::string estado;
  int32_t intentos = 0;
  std::optional<std::string> ultimo_error;
  // The time of the latest change the row holds (none on a row written without one).
  std::optional<std::string> updated_at;
};

// A row the server has not taken: still waiting, or failed with the text and word of its last
// failure.
struct UnacceptedQueueRow {
  std::string entidad_tipo;
  std::string entidad_id;
  std::string estado;
  std::optional<std::string> ultimo_error;
  std::optional<std::string> ultimo_error_kind;
};

// A failed row whose rejection has used up its retries.
struct AgedOutRejection {
  std::string id;
  std::string entidad_tipo;
  std::string entidad_id;
  std::string ultimo_error_kind;
  std::string datos;
};

// The waiting rows in queue order (creation time, then insertion order).
Result<std::vector<SyncQueueRow>> query_pending_queue_rows(Connection& c);

// 'pendiente' rows.
Result<int64_t> count_pending_queue_rows(Connection& c);

// The 'pendiente' and 'error' rows in queue order.
Result<std::vector<UnacceptedQueueRow>> query_unaccepted_queue_rows(Connection& c);

// The marks of one waiting row, by queue id; each answers the number of rows changed. The
// synchronised mark also requires the row still to hold the sent change.
Result<int64_t> mark_queue_row_synced(Connection& c, std::string_view id, std::string_view datos,
                                      std::string_view operacion);
Result<int64_t> mark_queue_row_error(Connection& c, std::string_view id, std::string_view error);
// Replaces the change a waiting row holds while it still holds `held`; its place in the queue
// and the time of its latest change stay. Answers the number of rows changed.
Result<int64_t> replace_pending_queue_change(Connection& c, std::string_view id, std::string_view held,
                                             std::string_view operacion, std::string_view datos);
Result<int64_t> mark_queue_row_error_with_kind(Connection& c, std::string_view id, std::string_view kind,
                                               std::string_view error);

// The 'error' rows rejected as 'invalid' or 'forbidden' at least `budget` times.
Result<std::vector<AgedOutRejection>> query_aged_out_rejections(Connection& c, int64_t budget);

Result<void> delete_queue_row(Connection& c, std::string_view id);

// 'error' rows.
Result<int64_t> count_failed_queue_rows(Connection& c);

// Deletes every failed row that a later change of its entity, which the server has taken
// ('sincronizado'), supersedes: every queued change carries the whole row, so the server already
// holds what the failed one would send, or newer. The later change is queued after the failed
// one (creation time, then insertion order) and holds a change no older than the failed one's;
// and the two fold, as the outbox merges a change into a waiting one, into what the server took:
// the later change's operation, or a creation (the server stored the later change's whole row).
// A failed deletion followed by a change that does not make the row live again stays. Answers
// how many rows went.
Result<int64_t> drop_superseded_failed_queue_rows(Connection& c);

// Drops the failed rows a taken change supersedes, collapses each entity's other failed rows
// into one, folds it into the entity's waiting row when there is one, and sets the rest back to
// 'pendiente'; runs in the caller's transaction.
Result<void> requeue_failed_queue_rows(Connection& c);

// The creation time of the entity's waiting row, if it has one.
Result<std::optional<std::string>> pending_queue_created_at(Connection& c, std::string_view entity_type,
                                                            std::string_view entity_id);

// The stamp one second after `at`, in the stored form; none when `at` is no time.
Result<std::optional<std::string>> one_second_after(Connection& c, std::string_view at);

// Moves the child's waiting and failed rows created no later than `parent_at` to `later`;
// answers how many moved.
Result<int64_t> retime_queue_rows(Connection& c, std::string_view later, std::string_view child_type,
                                  std::string_view parent_at, std::string_view child_id);

// Whether the entity has a 'pendiente' or 'error' row.
Result<bool> has_unsent_queue_row(Connection& c, std::string_view entity_type, std::string_view entity_id);

// The time of the entity's latest change the outbox recorded, sent or not, when that change
// deletes it; none when its latest change does not (or none was recorded).
Result<std::optional<std::string>> latest_deletion_time(Connection& c, std::string_view entity_type,
                                                        std::string_view entity_id);

// The ids among `entity_ids` whose 'pendiente' or 'error' row is a creation.
Result<std::vector<std::string>> waiting_creation_ids(Connection& c, std::string_view entity_type,
                                                      const std::vector<std::string>& entity_ids);

// Deletes the 'pendiente' and 'error' rows of those entities; answers how many went. An empty
// list touches nothing.
Result<uint64_t> delete_waiting_queue_rows(Connection& c, std::string_view entity_type,
                                           const std::vector<std::string>& entity_ids);

// Deletes every outbox row of the song.
Result<void> delete_cancion_queue_rows(Connection& c, std::string_view cancion_id);

// Puts a row saved before a wipe back as waiting, unless its id is already there: a new waiting
// row, or, when the entity already has one, merged into it as the outbox merges a change (the
// newer of the two by creation time gives the payload and the change time, the operations fold
// oldest first), so no change of the entity is dropped. The time of a row's latest change is
// the one its payload names, else its creation time. Answers 1 for the row handled.
Result<int64_t> replay_queue_row(Connection& c, std::string_view id, std::string_view entidad_tipo,
                                 std::string_view entidad_id, std::string_view operacion, std::string_view datos,
                                 std::string_view created_at);

}  // namespace marvolt::db

MV_ROW(marvolt::db::SyncQueueRow, id, entidad_tipo, entidad_id, operacion, datos, created_at, estado, intentos,
       ultimo_error, updated_at);
MV_ROW(marvolt::db::UnacceptedQueueRow, entidad_tipo, entidad_id, estado, ultimo_error, ultimo_error_kind);
MV_ROW(marvolt::db::AgedOutRejection, id, entidad_tipo, entidad_id, ultimo_error_kind, datos);
