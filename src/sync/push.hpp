// The outbox push: read the pending rows, cut them into bounded chunks, send one chunk to the
// server and mark each row by its answer. The sync cycle and the forced flush share it.
//
// A row is marked synchronised only while it still holds the change that was sent: a change
// merged into it while its chunk was in flight keeps it waiting for the next push. Markers only
// ever touch rows still waiting, so a row already settled is never marked again.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "db/pool.hpp"
#include "db/queries/sync_queue.hpp"
#include "http/transport.hpp"
#include "sync/server_copy.hpp"
#include "sync/wire.hpp"

namespace marvolt::sync {

inline constexpr size_t CHUNK_MAX_ROWS = 50;
inline constexpr size_t CHUNK_MAX_BYTES = 512'000;
inline constexpr size_t CHUNK_ROW_OVERHEAD = 256;
// The start of the error text of a row parked because this server version does not serve its
// type (it is stored without an error word).
inline constexpr std::string_view PARKED_ERROR_PREFIX = "not served by this server version: ";

using SyncQueueRow = db::SyncQueueRow;

struct RejectedPush {
  std::string entity_type;
  std::string entity_id;
  std::string kind;
  std::string detail;
};

struct PushChunkOutcome {
  std::vector<RejectedPush> rejected;
  std::optional<RejectedPush> sample;
  int64_t pushed = 0;
  int64_t conflicts = 0;
  int64_t errors = 0;
  int64_t set_aside = 0;  // conflicts whose server copy could not be applied here, kept aside
  std::map<std::string, int64_t> breakdown;
  std::map<std::string, int64_t> parked;
  bool queued = false;  // applying the server's copies recorded changes in the outbox
};

// Whether the outbox recorded a change through the connection while this lives: it hears the
// connection's "sync-queue-changed" and passes every event on to the sink the connection had,
// which it gives back as it ends. It lives in one scope on the connection's thread.
class OutboxChangesOn {
 public:
  explicit OutboxChangesOn(db::Connection& conn);
  ~OutboxChangesOn();
  OutboxChangesOn(const OutboxChangesOn&) = delete;
  OutboxChangesOn& operator=(const OutboxChangesOn&) = delete;
  bool recorded() const { return *recorded_; }

 private:
  db::Connection& conn_;
  EventSink before_;
  std::shared_ptr<bool> recorded_ = std::make_shared<bool>(false);
};

using QueueChunk = std::span<const SyncQueueRow>;

// The waiting rows in queue order (creation time, then insertion order). A change of a row whose
// newer server copy is set aside is first rebased on that copy (sync/kept_copy_merge.hpp); one
// whose rebase failed is held back from this push.
Result<std::vector<SyncQueueRow>> read_pending_queue(db::Connection& conn);

// Chunks of 1 to 50 rows whose estimates (datos bytes + 256) stay within 512,000 bytes; a row
// larger than that travels alone.
std::vector<QueueChunk> chunk_queue_rows(const std::vector<SyncQueueRow>& rows);

// The push body of a chunk; a `datos` that is not one JSON value goes as an empty object, and
// objects go with their keys in byte order. Each entry's updated_at is the time of the latest
// change its row holds (the row's creation time where it has none).
PushBatchRequest push_request(QueueChunk rows);

// Sends the chunk and marks its rows. Request failures come back untouched (no row marked);
// the connection for the marks is taken only once the reply is in. The server's copy of a
// conflicting row is recorded and applied only while no newer local edit waits for it, for
// `user`, the user the token acts for (apply_pulled_entity); a copy that cannot be applied is set
// aside as a pulled one is, and the chunk goes on.
Result<PushChunkOutcome> push_chunk(db::DbPool& pool, const http::Client& client, std::string_view access_token,
                                    QueueChunk rows, std::string_view user = {});

// Markers, by queue id. Each touches a row only while it is 'pendiente'; `mark_synced` also
// requires the row still to hold the sent change. They answer whether a row changed.
Result<bool> mark_synced(db::Connection& conn, const SyncQueueRow& sent);
Result<bool> mark_error(db::Connection& conn, std::string_view queue_id, std::string_view error);
Result<bool> mark_error_with_kind(db::Connection& conn, std::string_view queue_id, std::string_view kind,
                                  std::string_view error);
// Writes the server's version back onto the local row. Only tables with an `id` and a
// `sync_version` keep one; for the link tables there is nothing to write.
Result<void> set_row_sync_version(db::Connection& conn, ColumnCache& columns, std::string_view entity_type,
                                  std::string_view entity_id, int64_t sync_version);

// Rows still waiting for the server: 'pendiente' ones.
Result<int64_t> count_pending_rows(db::Connection& conn);

}  // namespace marvolt::sync
