#include "sync/purge.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "core/time.hpp"
#include "db/outbox.hpp"
#include "db/queries/sync_purge.hpp"
#include "db/write_transaction.hpp"
#include "log/log.hpp"

namespace marvolt::sync {

namespace {

// The rows that go with the row they refer to: the key-only link rows with either row they join,
// and the attendance marks of a class given with the class (they carry no deletion mark and
// never travel on their own). A deleted student's marks of a class that stays are kept, and so
// is the student.
bool hangs_on_parent(const db::ReferringKey& k) {
  if (std::find(db::kKeyOnlyLinkTables.begin(), db::kKeyOnlyLinkTables.end(), k.table) != db::kKeyOnlyLinkTables.end())
    return true;
  return k.table == "registro_asistencia" && k.column == "instancia_uso_id";
}

struct PurgePlan {
  std::vector<db::ReferringKey> hanging;  // deleted with the rows they refer to
  std::vector<db::ReferringKey> keeping;  // keep the rows they refer to
};

// The keys that point at the table, by what they do to its due rows. A key that clears its
// reference, or cascades from a table without deletion marks (rows that only describe the
// parent), neither keeps nor is deleted here: the engine does what the key says.
Result<PurgePlan> plan_purge(db::Connection& conn, std::string_view table) {
  PurgePlan plan;
  for (db::ReferringKey& k : MV_TRY(db::keys_referring_to(conn, table))) {
    if (hangs_on_parent(k)) plan.hanging.push_back(std::move(k));
    else if (k.on_delete == "SET NULL" || k.on_delete == "SET DEFAULT" || (k.on_delete == "CASCADE" && !k.marked)) continue;
    else plan.keeping.push_back(std::move(k));
  }
  return plan;
}

struct TablePurge {
  int64_t deleted = 0;  // the due rows and the rows that hung on them
  int64_t kept = 0;  // due rows that rows referring to them keep
};

// The table's due rows that nothing keeps, with the rows that hang on them, in one transaction.
// Nothing is begun for a table with no due rows.
Result<TablePurge> purge_table(db::Connection& conn, std::string_view table, const std::string& cutoff) {
  const int64_t due = MV_TRY(db::count_purgeable_rows(conn, table, cutoff));
  if (due == 0) return TablePurge{};
  const PurgePlan plan = MV_TRY(plan_purge(conn, table));
  int64_t hanging = 0;
  const int64_t deleted = MV_TRY(db::in_write_transaction(conn, [&]() -> Result<int64_t> {
    hanging = 0;
    for (const db::ReferringKey& h : plan.hanging)
      hanging += MV_TRY(db::delete_hanging_rows(conn, h, table, plan.keeping, cutoff));
    return db::delete_unkept_purgeable_rows(conn, table, plan.keeping, cutoff);
  }));
  return TablePurge{deleted + hanging, std::max<int64_t>(due - deleted, 0)};
}

}  // namespace

std::string purge_cutoff(int64_t days) {
  const auto at = clock_now() - std::chrono::seconds(days * 86'400);
  const auto since = at.time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
  return format_utc_iso(secs.count(), static_cast<uint32_t>(nanos.count()));
}

Result<int64_t> purge_deleted(db::Connection& conn, int64_t days) {
  log::SpanGuard span(log::Level::Debug, db::kSyncEngineTarget, "purge_deleted", {log::kv("days_threshold", days)});
  const std::string cutoff = purge_cutoff(days);
  int64_t total = 0;
  // Children go before their parents. The syncable list names parents first, so it is walked
  // backwards; a row whose due children come later that way (or sit in its own table) goes on
  // the next pass, and the passes end with the first that removes nothing.
  for (;;) {
    int64_t this_pass = 0;
    std::vector<std::pair<std::string_view, int64_t>> kept;
    for (auto it = db::SYNCABLE_ENTITY_TYPES.rbegin(); it != db::SYNCABLE_ENTITY_TYPES.rend(); ++it) {
      auto has = db::table_has_deletion_mark(conn, *it);
      if (!has || *has == 0) continue;
      const TablePurge t = MV_TRY(purge_table(conn, *it, cutoff));
      this_pass += t.deleted;
      if (t.kept > 0) kept.emplace_back(*it, t.kept);
    }
    total += this_pass;
    if (this_pass > 0) continue;
    for (const auto& [table, n] : kept)
      log::emit(log::Level::Debug, db::kSyncEngineTarget, "purge_deleted: rows still referenced were kept",
                {log::kv("table", std::string(table)), log::kv("kept", n)});
    return total;
  }
}

}  // namespace marvolt::sync
