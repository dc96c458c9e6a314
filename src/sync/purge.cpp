#include "sync/purge.hpp"

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/time.hpp"
#include "db/outbox.hpp"
#include "db/queries/sync_purge.hpp"
#include "log/best_effort.hpp"
#include "log/log.hpp"

namespace marvolt::sync {

namespace {

struct LinkRef {
  std::string table, column, parent_column;
};

// The link columns that point at `table`.
std::vector<LinkRef> links_to(db::Connection& conn, std::string_view table) {
  std::vector<LinkRef> out;
  for (std::string_view link : db::kKeyOnlyLinkTables) {
    auto refs = db::link_foreign_keys(conn, link, table);
    if (!refs) continue;
    for (auto& [from, to] : *refs) out.push_back({std::string(link), std::move(from), std::move(to)});
  }
  return out;
}

// One savepoint around the deletion of the chosen rows and their link rows.
Result<int64_t> delete_with_links(db::Connection& conn, std::string_view table, const std::vector<LinkRef>& links,
                                  db::PurgeScope which, const std::string& cutoff, const db::Value& rowid) {
  MV_TRYV(db::open_purge_savepoint(conn));
  auto body = [&]() -> Result<int64_t> {
    for (const LinkRef& l : links)
      MV_TRY(db::delete_purgeable_links(conn, l.table, l.column, l.parent_column, table, which, cutoff, rowid));
    return db::delete_purgeable_rows(conn, table, which, cutoff, rowid);
  };
  Result<int64_t> n = body();
  if (!n) {
    // The deletion's error is the answer; the savepoint is undone as far as it can be.
    log::log_if_failed(db::kSyncEngineTarget, "purge_deleted: savepoint rollback failed",
                       db::undo_purge_savepoint(conn));
    log::log_if_failed(db::kSyncEngineTarget, "purge_deleted: savepoint release failed",
                       db::release_purge_savepoint(conn));
    return n;
  }
  MV_TRYV(db::release_purge_savepoint(conn));
  return n;
}

// The table's purgeable rows: all at once, or, when some row cannot go (a live row references
// it), one by one, keeping the ones that cannot.
int64_t purge_table(db::Connection& conn, std::string_view table, const std::string& cutoff) {
  const auto links = links_to(conn, table);
  if (auto n = delete_with_links(conn, table, links, db::PurgeScope::All, cutoff, nullptr)) return *n;

  auto rowids = db::purgeable_rowids(conn, table, cutoff);
  if (!rowids) {
    log::emit(log::Level::Warn, db::kSyncEngineTarget, "purge_deleted: table skipped",
              {log::kv("table", std::string(table)), log::kv("error", rowids.error().display())});
    return 0;
  }
  int64_t deleted = 0;
  int64_t kept = 0;
  std::string last_error;
  for (int64_t rowid : *rowids) {
    if (auto n = delete_with_links(conn, table, links, db::PurgeScope::OneRow, cutoff, rowid)) {
      deleted += *n;
    } else {
      ++kept;
      last_error = n.error().display();
    }
  }
  if (kept > 0)
    log::emit(log::Level::Warn, db::kSyncEngineTarget, "purge_deleted: rows still referenced were kept",
              {log::kv("table", std::string(table)), log::kv("kept", kept), log::kv("error", last_error)});
  return deleted;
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
  // A parent whose deleted children come later in the list goes on the second pass.
  for (int pass = 0; pass < 2; ++pass) {
    int64_t this_pass = 0;
    for (std::string_view table : db::SYNCABLE_ENTITY_TYPES) {
      auto has = db::table_has_deletion_mark(conn, table);
      if (!has || *has == 0) continue;
      this_pass += purge_table(conn, table, cutoff);
    }
    total += this_pass;
    if (this_pass == 0) break;
  }
  return total;
}

}  // namespace marvolt::sync
