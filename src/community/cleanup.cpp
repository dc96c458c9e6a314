/*
 * Deletes other users' leftover public content in one immediate transaction and writes a marker in
 * that same transaction, so later calls return at once. The start-up function borrows a pooled
 * connection and turns an error into a logged false. Beneath it, the marker is checked, outbox
 * events are held back, the deletions run in a fixed order, and the events go out after the
 * commit.
 */
#include "community/cleanup.hpp"

#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/time.hpp"
#include "db/queries/configuracion_local.hpp"
#include "db/queries/orphan_public_cleanup.hpp"
#include "log/log.hpp"
#include "song_pool/song_merge.hpp"
#include "db/outbox.hpp"
#include "db/queries/sync_payloads.hpp"

namespace marvolt::community {

namespace {

constexpr const char* kLogTarget = "sync::cleanup_orphan_public";

// The report counts are unsigned, so a negative change count would wrap to a huge number.
uint64_t count(int64_t changes) { return static_cast<uint64_t>(changes); }

// Holds the connection's events while the run is open; they are announced only after commit.
class HeldEvents {
 public:
  explicit HeldEvents(db::Connection& conn) : conn_(conn), sink_(conn.event_sink()) {
    // The event arrives as a view, so its text is copied into a string that lasts until the
    // announcement. The callback captures this, which is why the object must stay where it was
    // built.
    conn_.set_event_sink([this](std::string_view e) { held_.emplace_back(e); });
  }
  // Also runs after an error: the connection gets its own sink back and the held events are
  // dropped unannounced.
  ~HeldEvents() { conn_.set_event_sink(sink_); }
  HeldEvents(const HeldEvents&) = delete;
  HeldEvents& operator=(const HeldEvents&) = delete;

  void announce() {
    // The original sink goes back first; otherwise the events emitted below would be appended to
    // held_ while the loop is walking it.
    conn_.set_event_sink(sink_);
    for (const std::string& e : held_) conn_.emit_event(e);
    held_.clear();
  }

 private:
  db::Connection& conn_;
  EventSink sink_;
  std::vector<std::string> held_;
};

// Needs the caller's open transaction: the first error returns at once, with the earlier deletions
// already made but not committed.
Result<OrphanPublicCleanupReport> run(db::Connection& conn, const std::string& user_id) {
  OrphanPublicCleanupReport report;
  MV_TRYV(db::create_orphan_cleanup_scratch(conn));

  MV_TRYV(db::choose_orphan_sesiones(conn, user_id));
  report.sesiones = count(MV_TRY(db::delete_chosen_sesiones(conn)));

  MV_TRYV(db::choose_orphan_colecciones(conn, user_id));
  report.colecciones = count(MV_TRY(db::delete_chosen_colecciones(conn)));

  report.orphan_elenco_cancion = count(MV_TRY(db::delete_orphan_elenco_cancion(conn)));
  report.stuck_items =
      count(MV_TRY(db::delete_items_sesion_by_id(conn, STUCK_ITEM_IDS[0], STUCK_ITEM_IDS[1], STUCK_ITEM_IDS[2])));

  MV_TRYV(db::choose_orphan_elencos(conn, user_id));
  // Listed before the deletion, while the chosen elencos are still there to match against.
  const std::vector<std::string> detached = MV_TRY(db::list_user_associations_of_chosen_elencos(conn, user_id));
  const std::string now = utc_now_iso();
  report.foreign_elencos = count(MV_TRY(db::delete_chosen_elencos(conn, user_id, now)));

  for (const std::string& id : detached) {
    // Read after the deletion, so the queued update carries the association as it now stands.
    const db::AsociacionRow row = MV_TRY(song_pool::get_asociacion_row(conn, id));
    auto payload = db::asociacion_sync_payload(row);
    if (!payload) return fail(AppError::sync(fmt::format("serialize asociacion: {}", payload.error().message())));
    MV_TRY(db::enqueue(conn, "asociacion_danza_cancion", id, db::SyncOperation::Update, *payload));
  }
  report.elenco_refs_repaired = detached.size();

  // Both purges follow the deletions, so rows removed above already count as missing.
  report.cola_entries_purged = count(MV_TRY(db::purge_outbox_rows_of_missing_entities(conn)));
  report.cola_entries_purged += count(MV_TRY(db::purge_outbox_rows_with_dangling_references(conn)));

  // The start check looks only for the marker's presence; the time stored in it is never compared.
  const std::string marked_at = utc_now_iso();
  MV_TRYV(db::set_config_value(conn, kOrphanPublicCleanupMarker, marked_at, marked_at));
  MV_TRYV(db::drop_orphan_cleanup_scratch(conn));
  return report;
}

}  // namespace

Result<OrphanPublicCleanupReport> cleanup_orphan_public_content(db::Connection& conn, const std::string& user_id) {
  const auto marker = MV_TRY(db::get_config_value(conn, kOrphanPublicCleanupMarker));
  if (marker) return OrphanPublicCleanupReport{};

  // Declared before the transaction and so destroyed after it: events stay held until an
  // uncommitted transaction has ended.
  HeldEvents events(conn);
  db::Transaction tx = MV_TRY(db::Transaction::begin(conn, db::Transaction::Kind::Immediate));
  if (user_id.empty())
    return fail(AppError::validation("cleanup_orphan_public_content: refusing to run with an empty user id"));
  const OrphanPublicCleanupReport report = MV_TRY(run(conn, user_id));
  MV_TRYV(tx.commit());
  events.announce();
  return report;
}

bool cleanup_orphan_public_at_startup(db::DbPool& pool, const std::string& user_id) {
  // The lambda gives the early returns of MV_TRY a Result to land in, since the outer function
  // returns a bool.
  auto report = [&]() -> Result<OrphanPublicCleanupReport> {
    auto conn = MV_TRY(pool.get());
    return cleanup_orphan_public_content(*conn, user_id);
  }();
  if (!report) {
    MV_ERROR(kLogTarget, "orphan public cleanup failed at startup; continuing",
             log::text("error", report.error().display()));
    return false;
  }
  // A zero total means the marker was found or nothing needed removing; both return true without a
  // log line.
  if (report->total() > 0) {
    MV_INFO(kLogTarget, "removed orphan public content from local SQLite", log::kv("user_id", user_id),
            log::kv("sesiones", report->sesiones), log::kv("colecciones", report->colecciones),
            log::kv("orphan_elenco_cancion", report->orphan_elenco_cancion),
            log::kv("stuck_items", report->stuck_items), log::kv("foreign_elencos", report->foreign_elencos),
            log::kv("elenco_refs_repaired", report->elenco_refs_repaired),
            log::kv("cola_entries_purged", report->cola_entries_purged));
  }
  return true;
}

}  // namespace marvolt::community
