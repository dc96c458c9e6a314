#include "sync/server_copy.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <variant>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "db/outbox.hpp"
#include "db/queries/colecciones.hpp"
#include "db/queries/elenco_deletion.hpp"
#include "db/queries/sesiones.hpp"
#include "db/queries/sync_queue.hpp"
#include "db/write_transaction.hpp"
#include "log/log.hpp"

namespace marvolt::sync {

namespace {

constexpr const char* kApplyTarget = "sync::apply";

struct LinkKeys {
  std::string_view type, first, second;
};

constexpr std::array<LinkKeys, 11> kLinkKeys = {{
    {"sesion_autor", "sesion_id", "usuario_id"},
    {"sesion_tag", "sesion_id", "tag_id"},
    {"sesion_grupo", "sesion_id", "grupo_id"},
    {"coleccion_sesion", "coleccion_id", "sesion_id"},
    {"coleccion_tag", "coleccion_id", "tag_id"},
    {"elenco_danza", "elenco_id", "danza_id"},
    {"elenco_cancion", "elenco_id", "cancion_id"},
    {"grupo_alumno", "grupo_id", "alumno_id"},
    {"preferencia_usuario", "usuario_id", "clave"},
    {"usuario_cancion", "usuario_id", "cancion_id"},
    {"usuario_catalogo_instalado", "usuario_id", "elenco_id"},
}};

// The rows that live and die with a parent row, and the column that names it: the parent's own
// delete takes them along (db::delete_sesion_children, db::delete_coleccion_children,
// db::delete_elenco_children), and so does a deletion of it pulled from the server. A collection's
// session link has two parents; it goes with either.
struct FollowsParent {
  std::string_view type, parent_column, parent_type;
};

constexpr std::array<FollowsParent, 11> kFollowsParent = {{
    {"item_sesion", "sesion_id", "sesion"},
    {"sesion_favorita", "sesion_id", "sesion"},
    {"coleccion_sesion", "sesion_id", "sesion"},
    {"instancia_uso_sesion", "sesion_id", "sesion"},
    {"sesion_autor", "sesion_id", "sesion"},
    {"sesion_tag", "sesion_id", "sesion"},
    {"sesion_grupo", "sesion_id", "sesion"},
    {"coleccion_sesion", "coleccion_id", "coleccion"},
    {"coleccion", "coleccion_padre_id", "coleccion"},
    {"elenco_danza", "elenco_id", "elenco"},
    {"elenco_cancion", "elenco_id", "elenco"},
}};

// The rows that stand for one thing of the user's, and the columns that say which: a unique key
// of the table besides its id, with the value a column must hold for the key to apply. Such rows
// take an id derived from those columns (db/queries/derived_ids.hpp), so that two devices make
// one thing under one id; rows made before carry random ids, and the server may hold two of
// them for one thing, one from each device. Tags, whose ids are derived too, are not settled so:
// session and collection links name a tag by its id, and a tag left out here would leave the
// links that name it, held or pulled later, without their tag.
struct UniqueBesidesId {
  std::string_view type;
  std::array<std::string_view, 3> columns;
  std::string_view only_when_column, only_when_value;
};

constexpr std::array<UniqueBesidesId, 3> kUniqueBesidesId = {{
    {"sesion_favorita", {"usuario_id", "sesion_id", ""}, "", ""},
    {"favorito", {"usuario_id", "tipo", "referencia_id"}, "", ""},
    {"asociacion_danza_cancion", {"danza_id", "cancion_id", "origen_usuario_id"}, "origen_tipo", "personal"},
}};

const UniqueBesidesId* unique_besides_id(std::string_view type) {
  for (const UniqueBesidesId& u : kUniqueBesidesId)
    if (u.type == type) return &u;
  return nullptr;
}

AppError not_an_object() { return AppError::sync("Pull data must be a JSON object"); }

Result<const TableColumns*> table_columns(ColumnCache& cache, db::Connection& conn, std::string_view table) {
  auto it = cache.find(table);
  if (it == cache.end()) {
    // A failed read is not cached as a table without columns: every pulled value of the batch
    // would be dropped.
    TableColumns columns;
    for (auto& c : MV_TRY(db::synced_table_columns(conn, table))) {
      if (!c.name) continue;
      if (c.required) columns.required.push_back(*c.name);
      columns.names.emplace(std::move(*c.name), column_kind(c.type));
    }
    it = cache.emplace(std::string(table), std::move(columns)).first;
  }
  return &it->second;
}

// Whether the applier gives a pulled row this required column when the server left it out: the
// row's own timestamps (`created_at` and the other "…_at" columns), which a row written here gets
// from its writer and which the pushed records of several types do not carry.
bool is_row_timestamp_column(std::string_view column) { return column.ends_with("_at"); }

// A new row gets every column its table requires: the row's own timestamps that the server left
// out (or sent as null) take the time the table would have given a row written here, the row's
// time on the server (now when the server sent none). Without them the insert fails the table's
// NOT NULL constraint, and the row would never reach this device.
Result<void> fill_required_columns(db::Connection& conn, const PullEntity& e, ColumnCache& columns,
                                   std::vector<std::string>& cols, std::vector<db::Value>& params) {
  const TableColumns* table = MV_TRY(table_columns(columns, conn, e.entity_type));
  const std::string at = e.updated_at.empty() ? utc_now_iso() : e.updated_at;
  for (const std::string& c : table->required) {
    if (!is_row_timestamp_column(c)) continue;
    const auto given = std::find(cols.begin(), cols.end(), c);
    if (given == cols.end()) {
      cols.push_back(c);
      params.emplace_back(at);
    } else if (db::Value& v = params[static_cast<size_t>(given - cols.begin())];
               std::holds_alternative<std::nullptr_t>(v.v)) {
      v = db::Value(at);
    }
  }
  return {};
}

// The value as its column holds it (or the error that it does not fit there). The waveform
// column: a local waveform is never replaced; a pulled one is Base64 text.
Result<std::optional<db::Value>> pulled_value_to_sql(db::Connection& conn, std::string_view table,
                                                     std::string_view id, std::string_view column, ColumnKind kind,
                                                     const json& v) {
  if (table != "cancion" || column != "waveform_data")
    return std::optional<db::Value>(MV_TRY(pulled_column_value(table, column, kind, v)));
  // A failed check stops the row: taken as "no local waveform", it would replace the local one.
  if (MV_TRY(db::has_local_waveform(conn, id)) != 0) return std::optional<db::Value>{};
  if (!v.is_string()) return std::optional<db::Value>{};
  auto bytes = base64_decode_strict(v.get_ref<const std::string&>());
  if (!bytes) return std::optional<db::Value>{};
  return std::optional<db::Value>(db::Value(db::Blob(bytes->begin(), bytes->end())));
}

// The data's keys in byte order, without "id" and the given keys.
std::vector<std::string> data_keys(const json& data, std::initializer_list<std::string_view> skip) {
  std::vector<std::string> keys;
  for (const auto& [k, _] : data.items())
    if (k != "id" && std::find(skip.begin(), skip.end(), k) == skip.end()) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

// The data's keys but "id" that the table has, each with its value.
Result<void> pulled_data_columns(db::Connection& conn, const PullEntity& e, ColumnCache& columns,
                                 std::vector<std::string>& cols, std::vector<db::Value>& params) {
  const std::string& t = e.entity_type;
  const TableColumns* table = MV_TRY(table_columns(columns, conn, t));
  for (const std::string& k : data_keys(e.data, {})) {
    const auto column = table->names.find(k);
    if (column == table->names.end()) continue;
    auto v = MV_TRY(pulled_value_to_sql(conn, t, e.entity_id, k, column->second, e.data[k]));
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

// When a deleted row was deleted: the time its data says, else the server's time of the row.
std::string deletion_time(const PullEntity& e) {
  if (e.data.is_object())
    if (auto it = e.data.find("eliminado_at"); it != e.data.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
      return it->get<std::string>();
  return e.updated_at;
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
// deleted row is that last version and a restore anywhere brings back the last values. A
// deletion without a row (no object, or only the flags an older version sent) sets the deletion
// alone, and so does one whose columns this device cannot take (a song it does not hold): the
// deletion must land all the same.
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

// What older versions sent for a deletion: the flags and times, no column of the row itself.
bool carries_deletion_flags_only(const json& data) {
  if (!data.is_object()) return true;
  for (const auto& [key, value] : data.items())
    if (key != "eliminado" && key != "eliminado_at" && key != "updated_at" && key != "sync_version") return false;
  return true;
}

KeepDeleted keeps_deleted_record(std::string_view table) {
  if (table == "alumno" || table == "grupo" || table == "grupo_curso") return KeepDeleted::Always;
  if (table == "sesion" || table == "coleccion" || table == "elenco") return KeepDeleted::WhenTheDataMakesTheRow;
  return KeepDeleted::No;
}

// When the pulled row was last written: a deletion's time; else the time its data carries, the
// writer's own, which an insert here keeps; else the server's.
std::string written_at(const PullEntity& e) {
  if (e.eliminado) return deletion_time(e);
  if (e.data.is_object())
    if (auto it = e.data.find("updated_at"); it != e.data.end() && it->is_string()) return it->get<std::string>();
  return e.updated_at;
}

enum class SameThing { NoneHeld, HeldIsNewer, HeldDropped };

// A pulled row that this device does not hold under its id, but whose unique key names a row it
// holds under another id: two devices made one thing under two ids (before such ids were
// derived), and the server holds both. Every device holds one of the two, the one written last
// (by its time, then by the larger id), whichever it meets first: the newer pulled row takes the
// held one's place, which goes with its waiting changes, or the pulled one is left out. Nothing
// is queued, so that no device sends the other's row back: each settles the two alike.
Result<SameThing> settle_same_thing_held(db::Connection& conn, const PullEntity& e, const UniqueBesidesId& unique) {
  if (!e.data.is_object()) return SameThing::NoneHeld;
  std::vector<std::string> key_columns, keys;
  for (std::string_view column : unique.columns) {
    if (column.empty()) continue;
    const auto it = e.data.find(std::string(column));
    if (it == e.data.end() || !it->is_string()) return SameThing::NoneHeld;
    key_columns.emplace_back(column);
    keys.push_back(it->get<std::string>());
  }
  if (!unique.only_when_column.empty()) {
    const auto it = e.data.find(std::string(unique.only_when_column));
    if (it == e.data.end() || !it->is_string() || it->get_ref<const std::string&>() != unique.only_when_value)
      return SameThing::NoneHeld;
    key_columns.emplace_back(unique.only_when_column);
    keys.emplace_back(unique.only_when_value);
  }
  const auto held =
      MV_TRY(db::read_synced_row_by_key(conn, e.entity_type, {"id", "updated_at"}, key_columns, keys));
  if (!held) return SameThing::NoneHeld;
  const auto text = [](const db::Value& v) {
    const auto* s = std::get_if<std::string>(&v.v);
    return s ? *s : std::string();
  };
  const std::string held_id = text((*held)[0]), held_at = text((*held)[1]), pulled_at = written_at(e);
  if (held_id == e.entity_id) return SameThing::NoneHeld;
  const bool pulled_is_newer = pulled_at != held_at ? pulled_at > held_at : e.entity_id > held_id;
  log::emit(log::Level::Info, kApplyTarget,
            pulled_is_newer ? "pulled row replaces an older row of the same thing held under another id"
                            : "pulled row is older than the row of the same thing held under another id; left out",
            {log::kv("entity_type", e.entity_type), log::kv("entity_id", e.entity_id), log::kv("held_id", held_id)});
  if (!pulled_is_newer) return SameThing::HeldIsNewer;
  MV_TRYV(db::delete_synced_row(conn, e.entity_type, held_id));
  MV_TRY(db::delete_waiting_queue_rows(conn, e.entity_type, {held_id}));
  return SameThing::HeldDropped;
}

// A pulled row this device does not hold under its id.
Result<bool> apply_row_not_held(db::Connection& conn, const PullEntity& e, ColumnCache& columns) {
  const std::string& t = e.entity_type;
  KeepDeleted keep = keeps_deleted_record(t);
  bool dropped = false;
  if (const UniqueBesidesId* unique = unique_besides_id(t)) {
    const SameThing same = MV_TRY(settle_same_thing_held(conn, e, *unique));
    if (same == SameThing::HeldIsNewer) return false;
    dropped = same == SameThing::HeldDropped;
  }
  if (!e.eliminado) {
    MV_TRYV(insert_row_by_id(conn, e, columns));
    return true;
  }
  // A newer deletion stands where the held row was, so that the older row, should the server
  // send it again, finds it and stays out; one whose data cannot make the row leaves the held
  // row gone all the same.
  if (dropped) keep = KeepDeleted::WhenTheDataMakesTheRow;
  if (keep == KeepDeleted::No) return false;
  auto inserted = insert_row_by_id(conn, e, columns);
  if (!inserted) {
    // A whole row that cannot be written yet (a subcollection recorded before its parent) waits
    // aside for what it lacks; only a deletion carrying its flags alone is left out.
    if (keep == KeepDeleted::Always || (!dropped && !carries_deletion_flags_only(e.data)))
      return fail(std::move(inserted).error());
    log::emit(log::Level::Debug, kApplyTarget, "pulled deletion of a row never held carries no whole row; not kept",
              {log::kv("entity_type", t), log::kv("entity_id", e.entity_id), log::kv("e", inserted.error().display())});
    return dropped;
  }
  MV_TRYV(write_deleted_row_by_id(conn, e, columns));
  return true;
}

Result<bool> apply_row_by_id(db::Connection& conn, const PullEntity& e, ColumnCache& columns) {
  const std::string& t = e.entity_type;
  const int64_t n = MV_TRY(db::count_synced_rows(conn, t, e.entity_id));
  if (n == 0) {
    // A row that may take another's place is written whole or not at all.
    if (unique_besides_id(t))
      return db::in_write_transaction(conn, [&] { return apply_row_not_held(conn, e, columns); });
    return apply_row_not_held(conn, e, columns);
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

Result<bool> apply_link_row(db::Connection& conn, const PullEntity& e, std::string_view a_col, std::string_view b_col,
                            ColumnCache& columns) {
  const auto [a, b] = MV_TRY(split_link_id(e.entity_id));
  const std::string& t = e.entity_type;
  const int64_t n = MV_TRY(db::count_synced_links(conn, t, a_col, b_col, a, b));
  const bool has_eliminado = MV_TRY(table_has_column(columns, conn, t, "eliminado"));
  const bool has_version = MV_TRY(table_has_column(columns, conn, t, "sync_version"));
  const bool has_updated = MV_TRY(table_has_column(columns, conn, t, "updated_at"));

  // The data's columns that the table has, but the keys, which come from the id, each with its
  // value as the column holds it.
  const TableColumns* table = MV_TRY(table_columns(columns, conn, t));
  auto data_columns = [&](auto&& add) -> Result<void> {
    if (!e.data.is_object()) return {};
    for (const std::string& k : data_keys(e.data, {a_col, b_col}))
      if (const auto column = table->names.find(k); column != table->names.end())
        add(k, MV_TRY(pulled_column_value(t, k, column->second, e.data[k])));
    return {};
  };
  auto data_sets = [&](std::vector<db::ColumnSet>& sets, std::vector<db::Value>& params) -> Result<void> {
    return data_columns([&](const std::string& k, db::Value v) { sets.push_back({k}), params.push_back(std::move(v)); });
  };
  auto with_version_and_time = [&](std::vector<db::ColumnSet>& sets, std::vector<db::Value>& params) {
    if (has_version) sets.push_back({"sync_version"}), params.emplace_back(e.sync_version);
    if (has_updated) sets.push_back({"updated_at"}), params.emplace_back(e.updated_at);
  };

  if (e.eliminado) {
    if (n < 1) return false;
    if (!has_eliminado) {
      MV_TRYV(db::delete_synced_link(conn, t, a_col, b_col, a, b));
      return true;
    }
    // As for a row by id: the deleted link keeps the data it was deleted with, or the deletion
    // alone when those columns cannot be written.
    const std::string at = deletion_time(e);
    auto mark_deleted = [&](bool with_data) -> Result<void> {
      std::vector<db::ColumnSet> sets;
      std::vector<db::Value> params;
      if (with_data) MV_TRYV(data_sets(sets, params));
      with_version_and_time(sets, params);
      sets.push_back({"eliminado", db::SetTo::One});
      sets.push_back({"eliminado_at"});
      params.emplace_back(at);
      params.emplace_back(a);
      params.emplace_back(b);
      return db::update_synced_row(conn, t, sets, {a_col, b_col}, params);
    };
    if (e.data.is_object()) {
      auto written = mark_deleted(true);
      if (written) return true;
      log::emit(log::Level::Warn, kApplyTarget, "pulled deletion's row could not be written; marking it deleted only",
                {log::kv("entity_type", t), log::kv("entity_id", e.entity_id), log::kv("e", written.error().display())});
    }
    MV_TRYV(mark_deleted(false));
    return true;
  }
  if (!e.data.is_object()) return fail(not_an_object());
  if (n < 1) {
    std::vector<std::string> cols{std::string(a_col), std::string(b_col)};
    std::vector<db::Value> params{db::Value(a), db::Value(b)};
    MV_TRYV(data_columns([&](const std::string& k, db::Value v) { cols.push_back(k), params.push_back(std::move(v)); }));
    auto supplied = [&](std::string_view c) { return std::find(cols.begin(), cols.end(), c) != cols.end(); };
    if (has_version && !supplied("sync_version")) cols.push_back("sync_version"), params.emplace_back(e.sync_version);
    if (has_updated && !supplied("updated_at")) cols.push_back("updated_at"), params.emplace_back(e.updated_at);
    MV_TRYV(fill_required_columns(conn, e, columns, cols, params));
    MV_TRYV(db::upsert_synced_row(conn, t, 2, cols, params));
    return true;
  }
  std::vector<db::ColumnSet> sets;
  std::vector<db::Value> params;
  MV_TRYV(data_sets(sets, params));
  with_version_and_time(sets, params);
  if (has_eliminado) {
    sets.push_back({"eliminado", db::SetTo::Zero});
    if (MV_TRY(table_has_column(columns, conn, t, "eliminado_at"))) sets.push_back({"eliminado_at", db::SetTo::Null});
  }
  if (sets.empty()) return true;
  params.emplace_back(a);
  params.emplace_back(b);
  MV_TRYV(db::update_synced_row(conn, t, sets, {a_col, b_col}, params));
  return true;
}

Result<void> apply_danza_consigna(db::Connection& conn, const std::string& danza_id,
                                  const std::optional<std::string>& elenco_id, const std::optional<std::string>& autor,
                                  std::string_view consigna, std::string_view updated_at) {
  if (consigna.empty()) return db::delete_danza_consigna(conn, danza_id);
  std::optional<std::string> source;
  if (elenco_id)
    source = MV_TRY(db::find_elenco_contenido_fuente(conn, danza_id, *elenco_id));
  else if (autor)
    source = MV_TRY(db::find_own_contenido_fuente(conn, danza_id));
  else
    return {};  // nowhere to file it
  if (source) {
    MV_TRYV(db::set_contenido_fuente_autor(conn, *source, autor, updated_at));
  } else {
    source = new_uuid_v4();
    MV_TRYV(db::insert_contenido_fuente(conn, *source, danza_id, elenco_id, autor, updated_at));
  }
  return db::upsert_danza_consigna(conn, new_uuid_v4(), *source, consigna, updated_at);
}

Result<bool> apply_danza(db::Connection& conn, const PullEntity& e, ColumnCache& columns) {
  const auto local = MV_TRY(db::local_danza_es_oficial(conn, e.entity_id));
  const bool official = local ? *local != 0
                              : e.data.is_object() && e.data.contains("es_oficial") && is_truthy_oficial(e.data["es_oficial"]);
  if (official) {
    log::emit(log::Level::Warn, kApplyTarget,
              "refusing pulled danza that belongs to the official catalog — those arrive via catalog_apply",
              {log::kv("entity_id", e.entity_id), log::kv("existed_locally", local.has_value())});
    return false;
  }
  if (e.eliminado) return apply_row_by_id(conn, e, columns);

  PullEntity prepared = e;
  std::optional<std::string> consigna, autor, elenco_id;
  if (prepared.data.is_object()) {
    json& d = prepared.data;
    if (auto it = d.find("consigna"); it != d.end()) {
      if (it->is_string()) consigna = it->get<std::string>();
      else if (it->is_null()) consigna = std::string();
      d.erase(it);
    }
    if (auto it = d.find("autor_nombre"); it != d.end()) {
      if (it->is_string() && !trim_unicode(it->get_ref<const std::string&>()).empty()) autor = it->get<std::string>();
      d.erase(it);
    }
    if (auto it = d.find("primera_fuente_elenco_id"); it != d.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      const std::string id = it->get<std::string>();
      if (MV_TRY(db::elenco_row_exists(conn, id))) {
        elenco_id = id;
      } else {
        *it = nullptr;
        log::emit(log::Level::Debug, kApplyTarget,
                  "pulled danza references an elenco missing locally — storing NULL attribution",
                  {log::kv("entity_id", e.entity_id), log::kv("elenco_id", id)});
      }
    }
    if (auto it = d.find("creado_por_usuario_id"); it != d.end() && it->is_string()) {
      if (!MV_TRY(db::usuario_row_exists(conn, it->get<std::string>()))) *it = nullptr;
    }
  }
  const bool wrote = MV_TRY(apply_row_by_id(conn, prepared, columns));
  MV_TRYV(db::revive_deleted_danza(conn, e.entity_id));
  if (consigna)
    MV_TRYV(apply_danza_consigna(conn, e.entity_id, elenco_id, autor, trim_unicode(*consigna), e.updated_at));
  return wrote;
}

Result<bool> apply_cancion_artista(db::Connection& conn, const PullEntity& e, ColumnCache& columns) {
  const std::string& id = e.entity_id;
  const size_t c1 = id.find(':');
  if (id.empty() || c1 == 0) return fail(AppError::sync(fmt::format("cancion_artista entity_id '{}' missing cancion_id", id)));
  if (c1 == std::string::npos || c1 + 1 == id.size() || id[c1 + 1] == ':')
    return fail(AppError::sync(fmt::format("cancion_artista entity_id '{}' missing artista_id", id)));
  const size_t c2 = id.find(':', c1 + 1);
  if (c2 == std::string::npos || c2 + 1 == id.size())
    return fail(AppError::sync(fmt::format("cancion_artista entity_id '{}' missing rol", id)));
  const std::string cancion = id.substr(0, c1), artista = id.substr(c1 + 1, c2 - c1 - 1), rol = id.substr(c2 + 1);
  if (e.eliminado) {
    MV_TRYV(db::delete_cancion_artista(conn, cancion, artista, rol));
    return true;
  }
  const bool cancion_present = MV_TRY(db::cancion_row_exists(conn, cancion));
  const bool artista_present = MV_TRY(db::artista_row_exists(conn, artista));
  if (!cancion_present || !artista_present) {
    log::emit(log::Level::Debug, kApplyTarget, "skipping cancion_artista pull — FK target missing locally",
              {log::kv("entity_id", id), log::kv("cancion_present", cancion_present),
               log::kv("artista_present", artista_present)});
    return false;
  }
  // An order that is no integer counts as 0; an integer the column cannot hold fails the link.
  int64_t orden = 0;
  if (e.data.is_object())
    if (auto it = e.data.find("orden"); it != e.data.end() && it->is_number_integer()) {
      const TableColumns* table = MV_TRY(table_columns(columns, conn, "cancion_artista"));
      const auto column = table->names.find("orden");
      const ColumnKind kind = column == table->names.end() ? ColumnKind::Integer : column->second;
      const db::Value held = MV_TRY(pulled_column_value("cancion_artista", "orden", kind, *it));
      if (const int64_t* n = std::get_if<int64_t>(&held.v)) orden = *n;
    }
  MV_TRYV(db::replace_cancion_artista(conn, cancion, artista, rol, orden));
  return true;
}

Result<bool> apply_by_type(db::Connection& conn, const PullEntity& entity, ColumnCache& columns) {
  const std::string& t = entity.entity_type;
  if (t == "danza") return apply_danza(conn, entity, columns);
  if (t == "cancion_artista") return apply_cancion_artista(conn, entity, columns);
  if (const auto keys = link_key_columns(t)) {
    const bool wrote = MV_TRY(apply_link_row(conn, entity, keys->first, keys->second, columns));
    if (t == "usuario_catalogo_instalado") {
      const auto [_, elenco_id] = MV_TRY(split_link_id(entity.entity_id));
      MV_TRYV(db::set_elenco_installed(conn, elenco_id, int64_t(entity.eliminado ? 0 : 1)));
    }
    return wrote;
  }
  return apply_row_by_id(conn, entity, columns);
}

// The parent a child row names in `column`: a key of a link row, else the pulled data's value
// (none when the data names none: a top-level collection's null parent), else the value the row
// held here has.
Result<std::optional<std::string>> named_parent(db::Connection& conn, const PullEntity& e, std::string_view column) {
  if (const auto keys = link_key_columns(e.entity_type)) {
    const auto [a, b] = MV_TRY(split_link_id(e.entity_id));
    if (keys->first == column) return std::optional<std::string>(a);
    if (keys->second == column) return std::optional<std::string>(b);
    return std::optional<std::string>();
  }
  if (e.data.is_object())
    if (auto it = e.data.find(std::string(column)); it != e.data.end())
      return it->is_string() ? std::optional<std::string>(it->get<std::string>()) : std::optional<std::string>();
  const auto held = MV_TRY(db::parent_id_of_row(conn, e.entity_type, column, e.entity_id));
  if (held && *held) return std::optional<std::string>(**held);
  return std::optional<std::string>();
}

// The parent this device holds deleted that a live pulled row belongs to (by the first of the
// row's parent columns that names one), with that deletion's time (empty when it names none).
struct DeletedParent {
  const FollowsParent* link = nullptr;
  std::string id, deleted_at;
};

Result<std::optional<DeletedParent>> deleted_parent_of(db::Connection& conn, const PullEntity& e) {
  for (const FollowsParent& f : kFollowsParent) {
    if (f.type != e.entity_type) continue;
    auto parent = MV_TRY(named_parent(conn, e, f.parent_column));
    if (!parent) continue;
    auto deleted_at = MV_TRY(db::deleted_row_at(conn, f.parent_type, *parent));
    if (!deleted_at) continue;  // live, or not held here
    return std::optional<DeletedParent>(DeletedParent{&f, std::move(*parent), std::move(*deleted_at)});
  }
  return std::optional<DeletedParent>();
}

// A live child pulled under a parent this device holds deleted goes with its parent, as the
// parent's own delete took its children along: it is stored deleted, and its deletion is queued
// so that the server's row follows too (and a device that never held the child learns it). So
// does one written after the parent's deletion, by a device that had not seen it: the server
// keeps that write, and it leaves the parent deleted. (A parent made live again on the server
// by a later write of its own is applied before its children: its type comes first in a pull,
// and a child written after the deletion waits while the parent's type has more to send, or
// while this device's own deletion of the parent has not reached the server, which may keep a
// newer live parent over it; see waits_for_parent.) The answer is the deletion to apply and queue: the pulled row, deleted at
// the parent's deletion time (the clock's when the parent names none) or at the row's own last
// change when that is later, so that the server takes the deletion over that change and every
// device that follows the same parent derives the same row.
Result<std::optional<PullEntity>> deletion_following_parent(db::Connection& conn, const PullEntity& e) {
  const auto gone = MV_TRY(deleted_parent_of(conn, e));
  if (!gone) return std::optional<PullEntity>();
  const std::string at = std::max({gone->deleted_at.empty() ? utc_now_iso() : gone->deleted_at, e.updated_at, written_at(e)});
  json row = e.data.is_object() ? e.data : json::object();
  if (const auto keys = link_key_columns(e.entity_type)) {
    const auto [a, b] = MV_TRY(split_link_id(e.entity_id));
    row[std::string(keys->first)] = a;
    row[std::string(keys->second)] = b;
  }
  if (row.contains("updated_at")) row["updated_at"] = at;
  log::emit(log::Level::Info, kApplyTarget, "pulled row of a deleted parent follows it",
            {log::kv("entity_type", e.entity_type), log::kv("entity_id", e.entity_id), log::kv("parent_id", gone->id)});
  return std::optional<PullEntity>(
      PullEntity{e.entity_type, e.entity_id, db::deleted_row_payload(std::move(row), at), e.sync_version, true, at});
}

// What goes with a deletion this device applied from the server (pulled, or a pulled row that
// followed its deleted parent): the children the parent's own delete takes along, each deletion
// queued, at the parent's deletion time, so that every device that pulls the same deletion
// derives the same deleted children (and the device that deleted the parent made them so too).
Result<void> take_children_along(db::Connection& conn, const PullEntity& deleted) {
  const std::string& t = deleted.entity_type;
  if (t == "sesion") return db::delete_sesion_children(conn, deleted.entity_id, deletion_time(deleted));
  if (t == "coleccion") return db::delete_coleccion_children(conn, deleted.entity_id, deletion_time(deleted));
  if (t == "elenco") return db::delete_elenco_children(conn, deleted.entity_id);
  return {};
}

}  // namespace

Result<bool> table_has_column(ColumnCache& cache, db::Connection& conn, std::string_view table,
                              std::string_view column) {
  return MV_TRY(table_columns(cache, conn, table))->names.contains(column);
}

db::Value json_to_sql(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return db::Value();
    case json::value_t::boolean: return db::Value(v.get<bool>());
    case json::value_t::number_integer: return db::Value(v.get<int64_t>());
    case json::value_t::number_unsigned: {
      const uint64_t u = v.get<uint64_t>();
      if (u <= uint64_t(std::numeric_limits<int64_t>::max())) return db::Value(int64_t(u));
      return db::Value(double(u));
    }
    case json::value_t::number_float: return db::Value(v.get<double>());
    case json::value_t::string: return db::Value(v.get<std::string>());
    default: return db::Value(v.dump());
  }
}

ColumnKind column_kind(std::string_view declared_type) {
  const std::string type = ascii_lower(declared_type);
  auto has = [&](std::string_view part) { return type.find(part) != std::string::npos; };
  if (has("int")) return ColumnKind::Integer;
  if (has("char") || has("clob") || has("text")) return ColumnKind::Text;
  if (has("blob") || type.empty()) return ColumnKind::Blob;
  if (has("real") || has("floa") || has("doub")) return ColumnKind::Real;
  return ColumnKind::Numeric;
}

namespace {

struct WideIntegerColumn {
  std::string_view column;
  IntegerRange range;
};

// The INTEGER columns of the synced tables whose readers take more than 32 bits.
constexpr std::array<WideIntegerColumn, 2> kWideIntegerColumns = {{
    {"sync_version", {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}},
    {"file_size_bytes", {0, std::numeric_limits<int64_t>::max()}},
}};

// A number written as text, as the engine reads one into a numeric column: an optional sign,
// digits with an optional fraction and exponent, spaces around; none for any other text.
std::optional<double> numeric_text(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  std::string_view digits = s;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || !(std::isdigit(static_cast<unsigned char>(digits.front())) || digits.front() == '.')) return std::nullopt;
  if (s.front() == '+') s.remove_prefix(1);
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The text integer, exactly, where the text is one.
std::optional<int64_t> integer_text(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string_view json_kind_name(const json& v) {
  switch (v.type()) {
    case json::value_t::string: return "a text";
    case json::value_t::array: return "an array";
    case json::value_t::object: return "an object";
    case json::value_t::number_float: return "a fraction";
    default: return "a number";
  }
}

}  // namespace

IntegerRange integer_range(std::string_view column) {
  for (const WideIntegerColumn& w : kWideIntegerColumns)
    if (w.column == column) return w.range;
  return {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
}

Result<db::Value> pulled_column_value(std::string_view table, std::string_view column, ColumnKind kind,
                                      const json& v) {
  auto misfit = [&](std::string_view why) {
    return fail(AppError::sync(fmt::format("Pulled {}.{} does not fit its column: {}", table, column, why)));
  };
  auto takes = [&](std::string_view what) { return fmt::format("{} where it takes {}", json_kind_name(v), what); };
  switch (kind) {
    case ColumnKind::Text:
    case ColumnKind::Numeric: return json_to_sql(v);
    case ColumnKind::Blob: {
      if (v.is_null()) return db::Value();
      // Bytes travel as the list of their values, as the records write them.
      if (!v.is_array()) return misfit(takes("bytes"));
      db::Blob bytes;
      bytes.reserve(v.size());
      for (const json& b : v) {
        if (!b.is_number_unsigned() || b.get<uint64_t>() > 255) return misfit(takes("bytes"));
        bytes.push_back(static_cast<uint8_t>(b.get<uint64_t>()));
      }
      return db::Value(std::move(bytes));
    }
    case ColumnKind::Real: {
      if (v.is_null() || v.is_boolean() || v.is_number()) return json_to_sql(v);
      if (v.is_string())
        if (const auto n = numeric_text(v.get_ref<const std::string&>())) return db::Value(*n);
      return misfit(takes("a number"));
    }
    case ColumnKind::Integer: break;
  }
  if (v.is_null() || v.is_boolean()) return json_to_sql(v);
  std::optional<int64_t> n;
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max())) n = static_cast<int64_t>(v.get<uint64_t>());
  } else if (v.is_number_integer()) {
    n = v.get<int64_t>();
  } else if (v.is_string()) {
    n = integer_text(v.get_ref<const std::string&>());
  }
  if (!n && (v.is_number_float() || v.is_string())) {
    // A fraction, or a number written as text, whose value is a whole number: the engine keeps
    // it as that integer.
    const std::optional<double> d =
        v.is_number_float() ? std::optional<double>(v.get<double>()) : numeric_text(v.get_ref<const std::string&>());
    if (!d) return misfit(takes("an integer"));
    if (!(*d >= -9223372036854775808.0 && *d < 9223372036854775808.0) || std::trunc(*d) != *d)
      return misfit(fmt::format("{} is not an integer the column holds", v.dump()));
    n = static_cast<int64_t>(*d);
  }
  if (!n && !v.is_number()) return misfit(takes("an integer"));
  const IntegerRange range = integer_range(column);
  if (!n || *n < range.min || *n > range.max)
    return misfit(fmt::format("{} is outside the range the program reads ({} to {})", v.dump(), range.min, range.max));
  return db::Value(*n);
}

Result<std::pair<std::string, std::string>> split_link_id(std::string_view entity_id) {
  const size_t at = entity_id.find(':');
  if (at == std::string_view::npos)
    return fail(AppError::sync(fmt::format("Composite-PK entity_id '{}' must contain ':'", entity_id)));
  if (at == 0 || at + 1 == entity_id.size())
    return fail(AppError::sync(fmt::format("Composite-PK entity_id '{}' has empty half", entity_id)));
  return std::pair{std::string(entity_id.substr(0, at)), std::string(entity_id.substr(at + 1))};
}

std::optional<std::pair<std::string_view, std::string_view>> link_key_columns(std::string_view entity_type) {
  for (const LinkKeys& k : kLinkKeys)
    if (k.type == entity_type) return std::pair{k.first, k.second};
  return std::nullopt;
}

bool is_truthy_oficial(const json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer()) {
    if (v.is_number_unsigned()) {
      const uint64_t u = v.get<uint64_t>();
      return u != 0 && u <= uint64_t(std::numeric_limits<int64_t>::max());
    }
    return v.get<int64_t>() != 0;
  }
  if (v.is_string()) {
    const std::string s = ascii_lower(v.get_ref<const std::string&>());
    return s == "1" || s == "true";
  }
  return false;
}

Result<bool> waits_for_parent(db::Connection& conn, const PullEntity& e, const std::set<std::string, std::less<>>& unfinished) {
  if (e.eliminado) return false;
  const auto gone = MV_TRY(deleted_parent_of(conn, e));
  if (!gone || gone->deleted_at.empty() || std::max(e.updated_at, written_at(e)) <= gone->deleted_at) return false;
  if (unfinished.contains(gone->link->parent_type)) return true;
  return db::has_unsent_queue_row(conn, gone->link->parent_type, gone->id);
}

Result<bool> apply_pulled_entity(db::Connection& conn, const PullEntity& entity, ColumnCache& columns) {
  log::SpanGuard span(log::Level::Debug, db::kSyncEngineTarget, "apply_pulled_entity",
                      {log::kv("entity", debug_form(entity)), log::kv("entity_type", entity.entity_type),
                       log::kv("entity_id", entity.entity_id)});
  const std::string& t = entity.entity_type;
  // The type becomes a table name in the statements below.
  if (!db::is_syncable(t)) return fail(AppError::sync(fmt::format("Entity type '{}' is not syncable", t)));
  // The rows take the times the server gave, never raised above them as a change of this device's.
  const db::ServerCopyScope server_copy(conn);
  if (!entity.eliminado)
    if (const auto gone = MV_TRY(deletion_following_parent(conn, entity))) {
      const bool wrote = MV_TRY(apply_by_type(conn, *gone, columns));
      MV_TRY(db::enqueue_changed_at(conn, gone->entity_type, gone->entity_id, db::SyncOperation::Delete, gone->data,
                                    gone->updated_at));
      if (wrote) MV_TRYV(take_children_along(conn, *gone));
      return wrote;
    }
  const bool wrote = MV_TRY(apply_by_type(conn, entity, columns));
  if (wrote && entity.eliminado) MV_TRYV(take_children_along(conn, entity));
  return wrote;
}

Result<std::string> record_version_conflict(db::Connection& conn, std::string_view entity_type,
                                            std::string_view entity_id, const json& discarded, const json& applied) {
  std::string discarded_text, applied_text;
  try {
    discarded_text = discarded.dump(-1, ' ', false, json::error_handler_t::strict);
  } catch (const json::exception& e) {
    return fail(AppError::sync(fmt::format("Failed to serialize discarded data: {}", e.what())));
  }
  try {
    applied_text = applied.dump(-1, ' ', false, json::error_handler_t::strict);
  } catch (const json::exception& e) {
    return fail(AppError::sync(fmt::format("Failed to serialize applied data: {}", e.what())));
  }
  std::string id = new_uuid_v4();
  MV_TRYV(db::insert_version_conflict(conn, id, entity_type, entity_id, discarded_text, applied_text, utc_now_iso()));
  return id;
}

Result<std::vector<SyncConflict>> list_unnotified_conflicts(db::Connection& conn) {
  return db::query_unnotified_conflicts(conn);
}

}  // namespace marvolt::sync
