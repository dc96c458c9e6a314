#include "sync/row_by_id.hpp"

#include <algorithm>
#include <variant>

#include "core/digest.hpp"
#include "db/queries/sync_server_copy.hpp"
#include "db/write_transaction.hpp"
#include "log/log.hpp"
#include "sync/pulled_row.hpp"
#include "sync/same_thing.hpp"

namespace marvolt::sync {

namespace {

// The value as its column holds it (none: left out; see pulled_row_value). The waveform column:
// a local waveform is never replaced; a pulled one is Base64 text.
Result<std::optional<db::Value>> pulled_value_to_sql(db::Connection& conn, const PullEntity& e, std::string_view column,
                                                     ColumnKind kind, const json& v) {
  const std::string& table = e.entity_type;
  const std::string& id = e.entity_id;
  if (table != "cancion" || column != "waveform_data") return pulled_row_value(e, column, kind, v);
  // A failed check stops the row: taken as "no local waveform", it would replace the local one.
  if (MV_TRY(db::has_local_waveform(conn, id)) != 0) return std::optional<db::Value>{};
  if (!v.is_string()) return std::optional<db::Value>{};
  auto bytes = base64_decode_strict(v.get_ref<const std::string&>());
  if (!bytes) return std::optional<db::Value>{};
  return std::optional<db::Value>(db::Value(db::Blob(bytes->begin(), bytes->end())));
}

// The data's keys but "id" that the table has, each with its value.
Result<void> pulled_data_columns(db::Connection& conn, const PullEntity& e, ColumnCache& columns,
                                 std::vector<std::string>& cols, std::vector<db::Value>& params) {
  const std::string& t = e.entity_type;
  const TableColumns* table = MV_TRY(table_columns(columns, conn, t));
  for (const std::string& k : data_keys(e.data, {})) {
    const auto column = table->names.find(k);
    if (column == table->names.end()) continue;
    auto v = MV_TRY(pulled_value_to_sql(conn, e, k, column->second, e.data[k]));
    if (!v) continue;
    cols.push_back(k);
    params.push_back(std::move(*v));
  }
  return {};
}

// The assignments of the data's columns whose value differs from the row held under the id.
// Only those are set: an update that names a column rewrites the entries of every index on it,
// even to the value it had, and a pulled row is most often the row as this device pushed it.
Result<void> changed_data_sets(db::Connection& conn, const PullEntity& e, ColumnCache& columns,
                               std::vector<db::ColumnSet>& sets, std::vector<db::Value>& params) {
  std::vector<std::string> pulled_columns;
  std::vector<db::Value> pulled;
  MV_TRYV(pulled_data_columns(conn, e, columns, pulled_columns, pulled));
  const std::optional<std::vector<db::Value>> held =
      MV_TRY(db::read_synced_row(conn, e.entity_type, pulled_columns, e.entity_id));
  for (size_t i = 0; i < pulled_columns.size(); ++i) {
    if (held && (*held)[i].v == pulled[i].v) continue;
    sets.push_back({pulled_columns[i]});
    params.push_back(std::move(pulled[i]));
  }
  return {};
}

// The assignments of a pulled row held under its id: the data's changed columns, then the
// server's version and time (which win over the data's).
Result<void> pulled_row_sets(db::Connection& conn, const PullEntity& e, ColumnCache& columns,
                             std::vector<db::ColumnSet>& sets, std::vector<db::Value>& params) {
  MV_TRYV(changed_data_sets(conn, e, columns, sets, params));
  sets.push_back({"sync_version"});
  params.emplace_back(e.sync_version);
  sets.push_back({"updated_at"});
  params.emplace_back(e.updated_at);
  return {};
}

Result<void> insert_row_by_id(db::Connection& conn, const PullEntity& e, ColumnCache& columns) {
  if (!e.data.is_object()) return fail(not_an_object());
  const std::string& t = e.entity_type;
  std::vector<std::string> cols{"id"};
  std::vector<db::Value> params{db::Value(e.entity_id)};
  MV_TRYV(pulled_data_columns(conn, e, columns, cols, params));
  auto supplied = [&](std::string_view c) { return std::find(cols.begin(), cols.end(), c) != cols.end(); };
  if (!supplied("sync_version")) cols.push_back("sync_version"), params.emplace_back(e.sync_version);
  if (!supplied("updated_at")) cols.push_back("updated_at"), params.emplace_back(e.updated_at);
  MV_TRYV(fill_required_columns(conn, e, columns, cols, params));
  return db::upsert_synced_row(conn, t, 1, cols, params);
}

// A pulled deletion carries the row as the device that deleted it last had it: its columns are
// written with the deletion in one statement, as a pulled live row's are, so that every device's
// deleted row is that last version and a restore anywhere brings back the last values. The
// deletion must land all the same: a value its column cannot hold is left out (pulled_row_value),
// and a deletion without a row (no object, or only the flags an older version sent) sets the
// deletion alone, as does one whose columns this device cannot write (a song it does not hold).
Result<void> write_deleted_row_by_id(db::Connection& conn, const PullEntity& e, ColumnCache& columns) {
  const std::string& t = e.entity_type;
  const std::string at = deletion_time(e);
  if (e.data.is_object()) {
    std::vector<db::ColumnSet> sets;
    std::vector<db::Value> params;
    MV_TRYV(pulled_row_sets(conn, e, columns, sets, params));
    sets.push_back({"eliminado", db::SetTo::One});
    sets.push_back({"eliminado_at"});
    params.emplace_back(at);
    params.emplace_back(e.entity_id);
    auto written = db::update_synced_row(conn, t, sets, {"id"}, params);
    if (written) return {};
    log::emit(log::Level::Warn, kApplyTarget, "pulled deletion's row could not be written; marking it deleted only",
              {log::kv("entity_type", t), log::kv("entity_id", e.entity_id), log::kv("e", written.error().display())});
  }
  return db::mark_synced_row_deleted(conn, t, e.entity_id, at, e.sync_version, e.updated_at);
}

// The tables that keep a deleted record of a row this device never saw alive. Students, groups
// and courses keep theirs for the records that name them. A session, a collection and a song set
// keep one so that a row of theirs that reaches this device later (an item added, a session filed
// or a song added elsewhere while the parent was deleted) finds its parent deleted and goes with
// it, rather than failing for a parent it lacks; a deletion whose data cannot make the row (the
// flags alone, as older versions sent) is left out, as before.
enum class KeepDeleted { No, Always, WhenTheDataMakesTheRow };

KeepDeleted keeps_deleted_record(std::string_view table) {
  if (table == "alumno" || table == "grupo" || table == "grupo_curso") return KeepDeleted::Always;
  if (table == "sesion" || table == "coleccion" || table == "elenco") return KeepDeleted::WhenTheDataMakesTheRow;
  return KeepDeleted::No;
}

// A pulled row this device does not hold under its id. A row of one thing that two devices may
// have made under two ids settles with the one held (same_thing.cpp), and its deletion is kept
// even where the row never was: the row standing deleted for the thing, an older row of it that
// the server sends later finds it and stays out, as it does on the devices that held the thing.
// Such a deletion that cannot be written here (it names a session this device lacks) is left
// out, as before: it only orders what comes after it.
Result<bool> apply_row_not_held(db::Connection& conn, const PullEntity& e, ColumnCache& columns,
                                const UniqueBesidesId* unique, const std::optional<HeldSameThing>& held) {
  const std::string& t = e.entity_type;
  KeepDeleted keep = keeps_deleted_record(t);
  SettledHeld settled;
  if (held) {
    settled = MV_TRY(settle_same_thing_held(conn, e, *held));
    if (settled.outcome == SameThing::HeldIsNewer) return false;
  }
  const bool dropped = settled.outcome == SameThing::HeldDropped;
  if (!e.eliminado) {
    MV_TRYV(insert_row_by_id(conn, e, columns));
    MV_TRYV(name_the_kept_row(conn, e, settled));
    return true;
  }
  // A newer deletion stands where the held row was, so that the older row, should the server
  // send it again, finds it and stays out; one whose data cannot make the row leaves the held
  // row gone all the same.
  if (unique && keep == KeepDeleted::No) keep = KeepDeleted::WhenTheDataMakesTheRow;
  if (keep == KeepDeleted::No) return false;
  auto inserted = insert_row_by_id(conn, e, columns);
  if (!inserted) {
    // A whole row that cannot be written yet (a subcollection recorded before its parent) waits
    // aside for what it lacks, as long as that can still come (unheld_deletions); only a
    // deletion carrying its flags alone is left out at once, and so is one of a thing's rows,
    // which only orders what comes after it (unless links of the row it dropped wait to name it:
    // the whole settle is then undone and waits aside).
    if (keep == KeepDeleted::Always || (!dropped && !unique && !carries_deletion_flags_only(e.data)) ||
        !settled.links.empty())
      return fail(std::move(inserted).error());
    log::emit(log::Level::Debug, kApplyTarget, "pulled deletion of a row never held cannot be written here; not kept",
              {log::kv("entity_type", t), log::kv("entity_id", e.entity_id), log::kv("e", inserted.error().display())});
    return dropped;
  }
  MV_TRYV(write_deleted_row_by_id(conn, e, columns));
  MV_TRYV(name_the_kept_row(conn, e, settled));
  return true;
}

}  // namespace

Result<bool> apply_row_by_id(db::Connection& conn, const PullEntity& e, ColumnCache& columns) {
  const std::string& t = e.entity_type;
  const int64_t n = MV_TRY(db::count_synced_rows(conn, t, e.entity_id));
  if (n == 0) {
    const UniqueBesidesId* unique = unique_besides_id(t);
    if (!unique) return apply_row_not_held(conn, e, columns, nullptr, std::nullopt);
    // A row that may take another's place, or a deletion kept for its thing, is written whole or
    // not at all; a live row of a thing held under no other id is one insert.
    const std::optional<HeldSameThing> held = MV_TRY(find_same_thing_held(conn, e, *unique));
    if (!held && !e.eliminado) return apply_row_not_held(conn, e, columns, unique, held);
    return db::in_write_transaction(conn, [&] { return apply_row_not_held(conn, e, columns, unique, held); });
  }
  if (e.eliminado) {
    MV_TRYV(write_deleted_row_by_id(conn, e, columns));
    return true;
  }
  if (!e.data.is_object()) return fail(not_an_object());
  std::vector<db::ColumnSet> sets;
  std::vector<db::Value> params;
  MV_TRYV(pulled_row_sets(conn, e, columns, sets, params));
  if (MV_TRY(table_has_column(columns, conn, t, "eliminado"))) {
    sets.push_back({"eliminado", db::SetTo::Zero});
    if (MV_TRY(table_has_column(columns, conn, t, "eliminado_at"))) sets.push_back({"eliminado_at", db::SetTo::Null});
  }
  params.emplace_back(e.entity_id);
  MV_TRYV(db::update_synced_row(conn, t, sets, {"id"}, params));
  return true;
}

}  // namespace marvolt::sync
