/*
 * Writes one pulled link row into its table. link_key_columns names the type's two key columns,
 * split_link_id cuts the id into their values, and apply_link_row counts the rows held under that
 * pair to choose between inserting, updating, deleting and leaving the row out. Which of the
 * version, time and deletion columns get written depends on what the table has, looked up through
 * the caller's ColumnCache, so one path serves link tables of different shapes.
 */
#include "sync/link_rows.hpp"

#include <array>

#include <fmt/format.h>

#include "db/queries/sync_server_copy.hpp"
#include "log/log.hpp"
#include "sync/pulled_row.hpp"

namespace marvolt::sync {

namespace {

struct LinkKeys {
  std::string_view type, first, second;
};

// The order of the two columns is the order of the halves in the id: "s1:u1" of sesion_autor means
// sesion_id s1 and usuario_id u1. Swapped names would put each value in the other's column.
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

}  // namespace

Result<std::pair<std::string, std::string>> split_link_id(std::string_view entity_id) {
  // Only the first ':' cuts, so "u1:a:b" gives "u1" and "a:b": the second half may hold a ':', the
  // first cannot.
  const size_t at = entity_id.find(':');
  if (at == std::string_view::npos)
    return fail(AppError::sync(fmt::format("Composite-PK entity_id '{}' must contain ':'", entity_id)));
  if (at == 0 || at + 1 == entity_id.size())
    return fail(AppError::sync(fmt::format("Composite-PK entity_id '{}' has empty half", entity_id)));
  return std::pair{std::string(entity_id.substr(0, at)), std::string(entity_id.substr(at + 1))};
}

// The views returned point into the constant table, not into the argument, so they outlive the
// call.
std::optional<std::pair<std::string_view, std::string_view>> link_key_columns(std::string_view entity_type) {
  for (const LinkKeys& k : kLinkKeys)
    if (k.type == entity_type) return std::pair{k.first, k.second};
  return std::nullopt;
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
  // value as the column holds it (a deletion's values that do not fit left out).
  const TableColumns* table = MV_TRY(table_columns(columns, conn, t));
  // A value that fails ends the walk with its error after earlier columns were already added, so a
  // caller must drop its half-filled lists then.
  auto data_columns = [&](auto&& add) -> Result<void> {
    if (!e.data.is_object()) return {};
    for (const std::string& k : data_keys(e.data, {a_col, b_col}))
      if (const auto column = table->names.find(k); column != table->names.end())
        if (auto v = MV_TRY(pulled_row_value(e, k, column->second, e.data[k]))) add(k, std::move(*v));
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
    // A deletion of a link not held here leaves no deleted row behind.
    if (n < 1) return false;
    if (!has_eliminado) {
      MV_TRYV(db::delete_synced_link(conn, t, a_col, b_col, a, b));
      return true;
    }
    // As for a row by id: the deleted link keeps the data it was deleted with, or the deletion
    // alone when those columns cannot be written.
    const std::string at = deletion_time(e);
    auto mark_deleted = [&](bool with_data) -> Result<void> {
      // Built anew on each call, so the retry without data carries nothing over from the failed
      // attempt.
      std::vector<db::ColumnSet> sets;
      std::vector<db::Value> params;
      if (with_data) MV_TRYV(data_sets(sets, params));
      with_version_and_time(sets, params);
      // A column set to One takes no param. The others take theirs in the order of the sets, and
      // the two key values come last.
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
  // Only a live row needs an object; a deletion was handled above without one.
  if (!e.data.is_object()) return fail(not_an_object());
  if (n < 1) {
    // The keys go first, matching the 2 passed to upsert_synced_row.
    std::vector<std::string> cols{std::string(a_col), std::string(b_col)};
    std::vector<db::Value> params{db::Value(a), db::Value(b)};
    MV_TRYV(data_columns([&](const std::string& k, db::Value v) { cols.push_back(k), params.push_back(std::move(v)); }));
    // A version or time already taken from the data stays, and its column is not listed twice.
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
  // A live row clears the mark, so a link deleted here earlier becomes live again in place.
  if (has_eliminado) {
    sets.push_back({"eliminado", db::SetTo::Zero});
    if (MV_TRY(table_has_column(columns, conn, t, "eliminado_at"))) sets.push_back({"eliminado_at", db::SetTo::Null});
  }
  // With nothing to set, the link held here already is the pulled row, which counts as applied.
  if (sets.empty()) return true;
  params.emplace_back(a);
  params.emplace_back(b);
  MV_TRYV(db::update_synced_row(conn, t, sets, {a_col, b_col}, params));
  return true;
}

}  // namespace marvolt::sync
