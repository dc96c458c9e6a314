#include "sync/kept_copy_merge.hpp"

#include <type_traits>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "db/outbox.hpp"
#include "db/queries/sync_queue.hpp"
#include "db/queries/sync_server_copy.hpp"
#include "db/write_transaction.hpp"
#include "log/log.hpp"
#include "sync/link_rows.hpp"
#include "sync/log_target.hpp"
#include "sync/parent_rules.hpp"
#include "sync/pulled_row.hpp"
#include "sync/pulled_value.hpp"

namespace marvolt::sync {

namespace {

// The columns a rebase leaves to the row here: its key, its version and the time of its latest
// change (the push and the server set those), and a song's waveform, which a pulled one never
// replaces.
bool kept_copy_leaves_alone(std::string_view table, std::string_view column) {
  return column == "id" || column == "sync_version" || column == "updated_at" ||
         (table == "cancion" && column == "waveform_data");
}

// The copy's row: its data, with the deletion mark the entity carries (a live copy makes the row
// live).
json kept_copy_row(const PullEntity& copy) {
  json row = copy.data;
  row["eliminado"] = copy.eliminado;
  row["eliminado_at"] = copy.eliminado ? json(deletion_time(copy)) : json(nullptr);
  return row;
}

// A column value as kept beside the copy: bytes by their digest, which is all a comparison needs.
json kept_column_value(const db::Value& v) {
  return std::visit(
      [](const auto& x) -> json {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          return json(nullptr);
        } else if constexpr (std::is_same_v<T, db::Blob>) {
          return json{{"sha256", sha256_hex(std::string_view(reinterpret_cast<const char*>(x.data()), x.size()))}};
        } else {
          return json(x);
        }
      },
      v.v);
}

std::string kept_text(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

Result<std::optional<std::string>> kept_copy_local_values(db::Connection& conn, const PullEntity& copy) {
  const std::string& t = copy.entity_type;
  if (!copy.data.is_object() || !db::is_syncable(t) || link_key_columns(t)) return std::optional<std::string>();
  ColumnCache columns;
  const TableColumns* table = MV_TRY(table_columns(columns, conn, t));
  if (!table->names.contains("id") || !table->names.contains("sync_version")) return std::optional<std::string>();
  const json row = kept_copy_row(copy);
  std::vector<std::string> cols;
  for (const auto& [k, _] : row.items())
    if (table->names.contains(k) && !kept_copy_leaves_alone(t, k)) cols.push_back(k);
  if (cols.empty()) return std::optional<std::string>();
  const auto held = MV_TRY(db::read_synced_row(conn, t, cols, copy.entity_id));
  if (!held) return std::optional<std::string>();
  json local = json::object();
  for (size_t i = 0; i < cols.size(); ++i) {
    const auto pulled = pulled_column_value(t, cols[i], table->names.at(cols[i]), row[cols[i]]);
    if (!pulled || pulled->v != (*held)[i].v) local[cols[i]] = kept_column_value((*held)[i]);
  }
  return std::optional<std::string>(kept_text(local));
}

// Rebases the waiting change on its kept copy, in the caller's transaction.
Result<void> kept_copy_rebase(db::Connection& conn, const db::KeptCopyUnderChange& k) {
  const json stored = json::parse(k.entidad, nullptr, false);
  // An unreadable kept row is no copy to rebase on; the pull names it when it tries it again.
  if (stored.is_discarded()) return {};
  auto read = codec::read<PullEntity>(stored);
  if (!read) return {};
  const PullEntity& copy = *read;
  const json local = json::parse(k.datos_locales, nullptr, false);
  json change = json::parse(k.datos, nullptr, false);
  if (!local.is_object() || local.empty() || !change.is_object()) return {};

  const std::string& t = copy.entity_type;
  ColumnCache columns;
  const TableColumns* table = MV_TRY(table_columns(columns, conn, t));
  const auto version = MV_TRY(db::read_synced_row(conn, t, {"sync_version"}, copy.entity_id));
  if (!version) return {};
  // A copy older than the row here is one the server has replaced since.
  if (const auto* held = std::get_if<int64_t>(&(*version)[0].v); held && copy.sync_version < *held) return {};
  std::vector<std::string> cols;
  for (const auto& [c, _] : local.items())
    if (table->names.contains(c)) cols.push_back(c);
  if (cols.empty()) return {};
  const auto now = MV_TRY(db::read_synced_row(conn, t, cols, copy.entity_id));
  if (!now) return {};

  const json row = kept_copy_row(copy);
  std::vector<std::string> taken;
  std::vector<db::ColumnSet> sets;
  std::vector<db::Value> params;
  json left = local;  // what stays to tell the change's columns from the copy's
  for (size_t i = 0; i < cols.size(); ++i) {
    const std::string& c = cols[i];
    // Changed here since the copy was kept: the change's own.
    if (kept_column_value((*now)[i]) != local[c]) continue;
    const json value = row.contains(c) ? row[c] : json(nullptr);
    change[c] = value;
    taken.push_back(c);
    if (auto fits = pulled_column_value(t, c, table->names.at(c), value)) {
      sets.push_back({c});
      params.push_back(std::move(*fits));
      left.erase(c);
    }
  }
  if (taken.empty()) return {};

  const auto mark = change.find("eliminado");
  const bool deleted = mark != change.end() && mark->is_boolean() && mark->get<bool>();
  const bool deletion_taken = copy.eliminado && local.contains("eliminado") && !left.contains("eliminado");
  bool wrote_here = false;
  if (!sets.empty()) {
    params.emplace_back(copy.entity_id);
    auto written = db::in_write_transaction(conn, [&]() -> Result<void> {
      MV_TRYV(db::update_synced_row(conn, t, sets, {"id"}, params));
      // The copy's deletion, taken: what goes with the row goes too.
      if (deletion_taken) MV_TRYV(take_children_along(conn, copy));
      return {};
    });
    if (written) {
      wrote_here = true;
    } else {
      log::emit(log::Level::Warn, kCycleTarget,
                "Sync push: the server's copy set aside could not be written here; the change carries it",
                {log::kv("entity_type", t), log::kv("entity_id", copy.entity_id),
                 log::kv("e", written.error().display())});
    }
  }
  if (wrote_here) MV_TRYV(db::set_set_aside_local_values(conn, t, copy.entity_id, kept_text(left)));
  const std::string operacion = deleted ? std::string("eliminar") : k.operacion;
  const std::string datos = kept_text(db::sorted_payload(change));
  if (datos == k.datos && operacion == k.operacion) return {};  // rebased before
  const int64_t replaced = MV_TRY(db::replace_pending_queue_change(conn, k.queue_id, k.datos, operacion, datos));
  if (replaced > 0)
    log::emit(log::Level::Info, kCycleTarget, "Sync push: a local change goes out on the server's newer copy set aside",
              {log::kv("entity_type", t), log::kv("entity_id", copy.entity_id),
               log::kv("columns", fmt::format("{}", fmt::join(taken, ","))), log::kv("written_here", wrote_here)});
  return {};
}

}  // namespace

std::optional<std::string> local_values_beside(db::Connection& conn, const PullEntity& copy) {
  auto read = kept_copy_local_values(conn, copy);
  if (read) return std::move(*read);
  log::emit(log::Level::Error, kCycleTarget, "Failed to read the row held here of a copy set aside",
            {log::kv("entity_type", copy.entity_type), log::kv("entity_id", copy.entity_id),
             log::kv("e", read.error().display())});
  return std::nullopt;
}

Result<std::set<std::string>> rebase_changes_on_kept_copies(db::Connection& conn) {
  std::set<std::string> held_back;
  // Most pushes find none, and take no write lock.
  if (MV_TRY(db::kept_copies_under_pending_changes(conn)).empty()) return held_back;
  MV_TRYV(db::in_write_transaction(conn, [&]() -> Result<void> {
    const std::vector<db::KeptCopyUnderChange> kept = MV_TRY(db::kept_copies_under_pending_changes(conn));
    for (const db::KeptCopyUnderChange& k : kept) {
      auto rebased = db::in_write_transaction(conn, [&] { return kept_copy_rebase(conn, k); });
      if (rebased) continue;
      log::emit(log::Level::Error, kCycleTarget,
                "Sync push: a change of a row whose newer copy is set aside could not be rebased; held back",
                {log::kv("entity_type", k.entidad_tipo), log::kv("entity_id", k.entidad_id),
                 log::kv("e", rebased.error().display())});
      held_back.insert(fmt::format("{}:{}", k.entidad_tipo, k.entidad_id));
    }
    return {};
  }));
  return held_back;
}

}  // namespace marvolt::sync
