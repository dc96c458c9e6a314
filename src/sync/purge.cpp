#include "sync/purge.hpp"

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/time.hpp"
#include "log/best_effort.hpp"
#include "log/log.hpp"
#include "db/outbox.hpp"

namespace marvolt::sync {

namespace {

// Link tables known by their two keys: they have no deletion mark of their own and live and die
// with the rows they join.
constexpr std::array<std::string_view, 6> kKeyOnlyLinks = {"elenco_cancion", "elenco_danza", "sesion_autor",
                                                           "sesion_tag",     "sesion_grupo", "coleccion_tag"};

constexpr const char* kPurgeable = "eliminado = 1 AND eliminado_at IS NOT NULL AND eliminado_at < ?1";

struct LinkRef {
  std::string table, column, parent_column;
};

// The link columns that point at `table`.
std::vector<LinkRef> links_to(db::Connection& conn, std::string_view table) {
  std::vector<LinkRef> out;
  for (std::string_view link : kKeyOnlyLinks) {
    auto refs = db::query(conn, "SELECT \"from\", \"to\" FROM pragma_foreign_key_list(?1) WHERE \"table\" = ?2",
                          [](const db::Row& r) {
                            return std::pair{r.get<std::string>(0), r.get<std::optional<std::string>>(1).value_or("id")};
                          },
                          link, table);
    if (!refs) continue;
    for (auto& [from, to] : *refs) out.push_back({std::string(link), std::move(from), std::move(to)});
  }
  return out;
}

// One savepoint around the deletion of the chosen rows and their link rows.
Result<int64_t> delete_with_links(db::Connection& conn, std::string_view table, const std::vector<LinkRef>& links,
                                  std::string_view which, const db::Value& a, const db::Value& b) {
  MV_TRYV(conn.exec("SAVEPOINT purge_rows"));
  auto body = [&]() -> Result<int64_t> {
    for (const LinkRef& l : links)
      MV_TRY(db::execute_values(conn,
                                fmt::format("DELETE FROM {} WHERE {} IN (SELECT {} FROM {} WHERE {})", l.table, l.column,
                                            l.parent_column, table, which),
                                {a, b}));
    return db::execute_values(conn, fmt::format("DELETE FROM {} WHERE {}", table, which), {a, b});
  };
  Result<int64_t> n = body();
  if (!n) {
    // The deletion's error is the answer; the savepoint is undone as far as it can be.
    log::log_if_failed(db::kSyncEngineTarget, "purge_deleted: savepoint rollback failed", conn.exec("ROLLBACK TO purge_rows"));
    log::log_if_failed(db::kSyncEngineTarget, "purge_deleted: savepoint release failed", conn.exec("RELEASE purge_rows"));
    return n;
  }
  MV_TRYV(conn.exec("RELEASE purge_rows"));
  return n;
}

// The table's purgeable rows: all at once, or, when some row cannot go (a live row references
// it), one by one, keeping the ones that cannot.
int64_t purge_table(db::Connection& conn, std::string_view table, const std::string& cutoff) {
  const auto links = links_to(conn, table);
  const std::string all = fmt::format("{} AND ?2 IS NULL", kPurgeable);
  if (auto n = delete_with_links(conn, table, links, all, cutoff, nullptr)) return *n;

  auto rowids = db::query(conn, fmt::format("SELECT rowid FROM {} WHERE {}", table, kPurgeable),
                          [](const db::Row& r) { return r.get<int64_t>(0); }, cutoff);
  if (!rowids) {
    log::emit(log::Level::Warn, "marvolt_lib::sync::engine", "purge_deleted: table skipped",
              {log::kv("table", std::string(table)), log::kv("error", rowids.error().display())});
    return 0;
  }
  const std::string one = fmt::format("{} AND rowid = ?2", kPurgeable);
  int64_t deleted = 0;
  int64_t kept = 0;
  std::string last_error;
  for (int64_t rowid : *rowids) {
    if (auto n = delete_with_links(conn, table, links, one, cutoff, rowid)) {
      deleted += *n;
    } else {
      ++kept;
      last_error = n.error().display();
    }
  }
  if (kept > 0)
    log::emit(log::Level::Warn, "marvolt_lib::sync::engine", "purge_deleted: rows still referenced were kept",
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
  log::SpanGuard span(log::Level::Debug, "marvolt_lib::sync::engine", "purge_deleted", {log::kv("days_threshold", days)});
  const std::string cutoff = purge_cutoff(days);
  int64_t total = 0;
  // A parent whose deleted children come later in the list goes on the second pass.
  for (int pass = 0; pass < 2; ++pass) {
    int64_t this_pass = 0;
    for (std::string_view table : db::SYNCABLE_ENTITY_TYPES) {
      auto has = db::query_scalar<int64_t>(conn, "SELECT COUNT(*) > 0 FROM pragma_table_info(?1) WHERE name = 'eliminado'", table);
      if (!has || *has == 0) continue;
      this_pass += purge_table(conn, table, cutoff);
    }
    total += this_pass;
    if (this_pass == 0) break;
  }
  return total;
}

}  // namespace marvolt::sync
