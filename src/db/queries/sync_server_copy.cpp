/*
 * Reads and writes the local copies of synced rows. The generic functions build their SQL around
 * table and column names given at run time; names cannot be bound as parameters, so they go
 * through server_copy_check_names, while values are bound. Functions for particular tables carry
 * fixed SQL. Pulled rows that were set aside live in sync_pull_apartado, at most one per entity,
 * where version comparisons keep an older copy from displacing a newer one. Its en_espera flag
 * separates rows that wait from rows that failed, and the summary counts only the failed ones.
 */
#include "db/queries/sync_server_copy.hpp"

#include <fmt/format.h>

#include "db/outbox.hpp"
#include "db/row_reader.hpp"

MV_ROW(marvolt::db::SetAsideRow, entidad_tipo, entidad_id, sync_version, entidad, ultimo_error, intentos, en_espera);
// The last three members are read from the joined queue table, so they carry their own column text
// with the q alias. The others get the alias a from the query that lists them.
MV_ROW(marvolt::db::KeptCopyUnderChange, entidad_tipo, entidad_id, sync_version, entidad, datos_locales,
       (queue_id, "q.id"), (operacion, "q.operacion"), (datos, "q.datos"));

namespace marvolt::db {
namespace {
// A row of `PRAGMA table_info`, as far as the server copy reads it.
struct TableInfoColumn {
  std::optional<std::string> name;
  std::optional<std::string> type;
  int64_t notnull = 0;
  // The text of the DEFAULT expression, empty when the column declares none.
  std::optional<std::string> dflt_value;
  // The column's position within the primary key counted from 1, or 0 when it is not part of it.
  int64_t pk = 0;
};
// What is kept of a row set aside: its copy's version, its failure, and whether it waits.
struct SetAsideMark {
  int64_t sync_version = 0;
  std::string ultimo_error;
  // True while the row only waits, as opposed to having failed.
  bool en_espera = false;
};
}  // namespace
}  // namespace marvolt::db

// The namespaces are closed above and reopened below because MV_ROW is used at global scope and
// needs the types declared first. NOTNULL is an operator keyword in SQLite, hence the quoted
// column name.
MV_ROW(marvolt::db::TableInfoColumn, name, type, (notnull, "\"notnull\""), dflt_value, pk);
MV_ROW(marvolt::db::SetAsideMark, sync_version, ultimo_error, en_espera);

namespace marvolt::db {

namespace {

std::string server_copy_joined(const std::vector<std::string>& parts, std::string_view sep) {
  return fmt::format("{}", fmt::join(parts, sep));
}

// Accepts ASCII letters, digits and underscores, with no digit in front. So sync_version passes,
// while 2x, a name with a space and a quoted name are refused.
bool server_copy_is_identifier(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  // The ranges are spelled out, so the answer does not change with the locale as isalnum could.
  for (const char ch : name)
    if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_')) return false;
  return true;
}

// The table and column names that go into a statement's text.
Result<void> server_copy_check_names(std::string_view table, std::initializer_list<std::string_view> columns) {
  // The table has to be one that is_syncable accepts, which is stricter than having the form of a
  // name. Columns are tested by form only; one the table lacks is caught by SQLite when the
  // statement is prepared.
  if (!is_syncable(table)) return fail(AppError::sync(fmt::format("Entity type '{}' is not syncable", table)));
  for (std::string_view column : columns)
    if (!server_copy_is_identifier(column))
      return fail(AppError::sync(fmt::format("'{}' is not a column name of '{}'", column, table)));
  return {};
}

Result<void> server_copy_check_columns(std::string_view table, const std::vector<std::string>& columns) {
  // Checked separately so that the table is still tested when the column list is empty.
  MV_TRYV(server_copy_check_names(table, {}));
  for (const std::string& column : columns) MV_TRYV(server_copy_check_names(table, {column}));
  return {};
}

// Only Bound produces a placeholder. The other settings are written into the SQL and must have no
// entry in the list of values.
const char* server_copy_set_text(SetTo to) {
  switch (to) {
    case SetTo::Zero: return "0";
    case SetTo::One: return "1";
    case SetTo::Null: return "NULL";
    case SetTo::Bound: break;
  }
  return "?";
}

// Tells whether the query gives a row at all; the column's content is ignored. The callers' SQL
// does not look at eliminado, so a row flagged as deleted still exists here.
Result<bool> server_copy_exists(Connection& c, std::string_view sql, std::string_view id) {
  return MV_TRY(query_optional(c, sql, [](const Row&) { return 1; }, id)).has_value();
}

// For columns that cannot be NULL, or that the SQL has wrapped in COALESCE.
std::string server_copy_read_text(const Row& r) { return r.get<std::string>(0); }

// Keeps a NULL apart from a text, which the lookups with a nested optional rely on.
std::optional<std::string> server_copy_read_optional_text(const Row& r) {
  return r.get<std::optional<std::string>>(0);
}

}  // namespace

// ---- any synced table ------------------------------------------------------------------------

Result<std::vector<SyncedColumn>> synced_table_columns(Connection& c, std::string_view table) {
  MV_TRYV(server_copy_check_names(table, {}));
  static const std::string sql =
      fmt::format("SELECT {} FROM pragma_table_info(?1) ORDER BY cid", column_list<TableInfoColumn>());
  const std::vector<TableInfoColumn> rows = MV_TRY(query(c, sql, read_row<TableInfoColumn>, table));
  std::vector<SyncedColumn> out;
  out.reserve(rows.size());
  // The last value tells whether an insert has to supply the column: it is NOT NULL, has no
  // default and is outside the primary key. An `orden INTEGER NOT NULL` gives true, and the same
  // column with DEFAULT 0 gives false.
  for (const TableInfoColumn& r : rows)
    out.push_back({r.name, r.type.value_or(std::string()), r.notnull != 0 && !r.dflt_value && r.pk == 0});
  return out;
}

Result<std::vector<std::string>> synced_table_parents(Connection& c, std::string_view table) {
  MV_TRYV(server_copy_check_names(table, {}));
  return query(c, "SELECT DISTINCT \"table\" FROM pragma_foreign_key_list(?1) ORDER BY 1", server_copy_read_text, table);
}

Result<int64_t> count_synced_rows(Connection& c, std::string_view table, std::string_view id) {
  MV_TRYV(server_copy_check_names(table, {}));
  // Rows flagged as deleted are counted too.
  return query_scalar<int64_t>(c, fmt::format("SELECT COUNT(*) FROM {} WHERE id = ?1", table), id);
}

// For link tables identified by two columns instead of an id. The first value belongs to the first
// column and the second to the second.
Result<int64_t> count_synced_links(Connection& c, std::string_view table, std::string_view first_column,
                                   std::string_view second_column, std::string_view first, std::string_view second) {
  MV_TRYV(server_copy_check_names(table, {first_column, second_column}));
  return query_scalar<int64_t>(
      c, fmt::format("SELECT COUNT(*) FROM {} WHERE {} = ?1 AND {} = ?2", table, first_column, second_column), first,
      second);
}

Result<std::optional<std::vector<Value>>> read_synced_row(Connection& c, std::string_view table,
                                                          const std::vector<std::string>& columns, std::string_view id) {
  // The single key case of the function below, with the same checks and the same answer for a
  // missing row.
  return read_synced_row_by_key(c, table, columns, {"id"}, {std::string(id)});
}

// Returns the values in the order of `columns`, or an empty optional when no row matches. Keys are
// paired with key columns by position.
Result<std::optional<std::vector<Value>>> read_synced_row_by_key(Connection& c, std::string_view table,
                                                                 const std::vector<std::string>& columns,
                                                                 const std::vector<std::string>& key_columns,
                                                                 const std::vector<std::string>& keys) {
  MV_TRYV(server_copy_check_columns(table, columns));
  MV_TRYV(server_copy_check_columns(table, key_columns));
  // An empty key would leave a WHERE with no condition, and unequal lengths would leave a column
  // without its value, so both are refused before any SQL is built.
  if (key_columns.empty() || key_columns.size() != keys.size())
    return fail(AppError::sync(fmt::format("a key of '{}' needs one value per key column", table)));
  std::vector<std::string> where;
  std::vector<Value> values;
  // Key columns cancion_id and artista_id give `cancion_id = ? AND artista_id = ?`, and the values
  // are appended in that same order.
  for (size_t i = 0; i < key_columns.size(); ++i) {
    where.push_back(fmt::format("{} = ?", key_columns[i]));
    values.emplace_back(keys[i]);
  }
  // With no columns requested, the first key column stands in so that the SELECT stays valid. The
  // reader below still loops over `columns`, so a row that exists gives an empty list, distinct
  // from no row.
  const std::string list = columns.empty() ? key_columns.front() : server_copy_joined(columns, ", ");
  auto rows = MV_TRY(query_values(
      c, fmt::format("SELECT {} FROM {} WHERE {} LIMIT 1", list, table, server_copy_joined(where, " AND ")),
      [&](const Row& r) {
        std::vector<Value> out;
        out.reserve(columns.size());
        for (size_t i = 0; i < columns.size(); ++i) out.push_back(r.value(static_cast<int>(i)));
        return out;
      },
      values));
  if (rows.empty()) return std::optional<std::vector<Value>>();
  return std::optional<std::vector<Value>>(std::move(rows.front()));
}

// Inserts the row, or updates the one with the same key. The key columns must be the first
// `key_count` of `columns` and match a unique index or primary key, since SQLite refuses any other
// conflict target. `values` follows the order of `columns`.
Result<void> upsert_synced_row(Connection& c, std::string_view table, size_t key_count,
                               const std::vector<std::string>& columns, const std::vector<Value>& values) {
  MV_TRYV(server_copy_check_columns(table, columns));
  const std::vector<std::string> keys(columns.begin(), columns.begin() + std::min(key_count, columns.size()));
  std::vector<std::string> marks(columns.size(), "?");
  std::vector<std::string> updates;
  // With key_count 2 and columns cancion_id, artista_id, orden, only `orden = excluded.orden` is
  // produced. Columns that are not listed keep their stored values, which replacing the row would
  // lose.
  for (size_t i = key_count; i < columns.size(); ++i) updates.push_back(fmt::format("{0} = excluded.{0}", columns[i]));
  // When every column belongs to the key there is nothing to update, and DO UPDATE SET with an
  // empty list would not parse.
  const std::string action = updates.empty() ? "DO NOTHING" : "DO UPDATE SET " + server_copy_joined(updates, ", ");
  MV_TRY(execute_values(c,
                        fmt::format("INSERT INTO {} ({}) VALUES ({}) ON CONFLICT({}) {}", table,
                                    server_copy_joined(columns, ", "), server_copy_joined(marks, ", "),
                                    server_copy_joined(keys, ", "), action),
                        values));
  return {};
}

// The placeholders are positional, so `values` holds first the values of the Bound sets, in their
// order, then one per key column. Setting eliminado to Zero and updated_at to Bound with key id
// gives `SET eliminado = 0, updated_at = ? WHERE id = ?` and takes two values. At least one set
// and one key column are needed, or the SQL does not parse.
Result<void> update_synced_row(Connection& c, std::string_view table, const std::vector<ColumnSet>& sets,
                               const std::vector<std::string_view>& key_columns, const std::vector<Value>& values) {
  std::vector<std::string> set_texts;
  for (const ColumnSet& s : sets) {
    MV_TRYV(server_copy_check_names(table, {s.column}));
    set_texts.push_back(fmt::format("{} = {}", s.column, server_copy_set_text(s.to)));
  }
  std::vector<std::string> where;
  for (std::string_view k : key_columns) {
    MV_TRYV(server_copy_check_names(table, {k}));
    where.push_back(fmt::format("{} = ?", k));
  }
  MV_TRY(execute_values(c,
                        fmt::format("UPDATE {} SET {} WHERE {}", table, server_copy_joined(set_texts, ", "),
                                    server_copy_joined(where, " AND ")),
                        values));
  return {};
}

// Records a deletion with the version and dates the caller gives. soft_delete_synced_row differs
// in that it uses one time for both dates and leaves the version alone.
Result<void> mark_synced_row_deleted(Connection& c, std::string_view table, std::string_view id,
                                     std::string_view eliminado_at, int64_t sync_version,
                                     std::string_view updated_at) {
  MV_TRYV(server_copy_check_names(table, {}));
  MV_TRY(execute(
      c,
      fmt::format("UPDATE {} SET eliminado = 1, eliminado_at = ?2, sync_version = ?3, updated_at = ?4 WHERE id = ?1",
                  table),
      id, eliminado_at, sync_version, updated_at));
  return {};
}

// Removes the row itself, where the two functions that set eliminado keep it and its history.
Result<void> delete_synced_row(Connection& c, std::string_view table, std::string_view id) {
  MV_TRYV(server_copy_check_names(table, {}));
  MV_TRY(execute(c, fmt::format("DELETE FROM {} WHERE id = ?1", table), id));
  return {};
}

Result<void> delete_synced_link(Connection& c, std::string_view table, std::string_view first_column,
                                std::string_view second_column, std::string_view first, std::string_view second) {
  MV_TRYV(server_copy_check_names(table, {first_column, second_column}));
  MV_TRY(execute(c, fmt::format("DELETE FROM {} WHERE {} = ?1 AND {} = ?2", table, first_column, second_column), first,
                 second));
  return {};
}

Result<std::optional<std::string>> deleted_row_at(Connection& c, std::string_view table, std::string_view id) {
  MV_TRYV(server_copy_check_names(table, {}));
  // An empty optional means the row is live or absent. COALESCE lets a deleted row that has no
  // date still answer with a text, so it is not mistaken for a live one and the reader meets no
  // NULL.
  return query_optional(c, fmt::format("SELECT COALESCE(eliminado_at, '') FROM {} WHERE id = ?1 AND eliminado = 1", table),
                        server_copy_read_text, id);
}

// Changes nothing but the version; updated_at is left alone, so the row does not look freshly
// edited.
Result<void> set_synced_row_version(Connection& c, std::string_view table, std::string_view id,
                                    int64_t sync_version) {
  MV_TRYV(server_copy_check_names(table, {}));
  MV_TRY(execute(c, fmt::format("UPDATE {} SET sync_version = ?1 WHERE id = ?2", table), sync_version, id));
  return {};
}

// The version is not raised here, so a caller that needs a new one sets it separately.
Result<void> soft_delete_synced_row(Connection& c, std::string_view table, std::string_view id, std::string_view now) {
  MV_TRYV(server_copy_check_names(table, {}));
  MV_TRY(execute(c, fmt::format("UPDATE {} SET eliminado = 1, eliminado_at = ?2, updated_at = ?2 WHERE id = ?1", table),
                 id, now));
  return {};
}

// The outer optional is empty when there is no such row, the inner one when the row exists but its
// cancion_id is NULL. Test the outer one first.
Result<std::optional<std::optional<std::string>>> cancion_id_of_row(Connection& c, std::string_view table,
                                                                    std::string_view id) {
  MV_TRYV(server_copy_check_names(table, {}));
  return query_optional(c, fmt::format("SELECT cancion_id FROM {} WHERE id = ?1", table),
                        server_copy_read_optional_text, id);
}

// Same two levels of absence as cancion_id_of_row, with the column chosen by the caller.
Result<std::optional<std::optional<std::string>>> parent_id_of_row(Connection& c, std::string_view table,
                                                                   std::string_view column, std::string_view id) {
  MV_TRYV(server_copy_check_names(table, {column}));
  return query_optional(c, fmt::format("SELECT {} FROM {} WHERE id = ?1", column, table),
                        server_copy_read_optional_text, id);
}

// Only for tables that have both usuario_id and eliminado. A missing row, a deleted one and one of
// another user all answer false.
Result<bool> owns_synced_row(Connection& c, std::string_view table, std::string_view id, std::string_view user_id) {
  MV_TRYV(server_copy_check_names(table, {}));
  const auto row = MV_TRY(query_optional(
      c, fmt::format("SELECT 1 FROM {} WHERE id = ?1 AND eliminado = 0 AND usuario_id = ?2 LIMIT 1", table),
      [](const Row&) { return 1; }, id, user_id));
  return row.has_value();
}

// A session has no owner column in this check: ownership is an author row with the role
// propietario, so co-authors with other roles answer false.
Result<bool> owns_live_sesion(Connection& c, std::string_view id, std::string_view user_id) {
  const auto row = MV_TRY(query_optional(c,
                                         "SELECT 1 FROM sesion s JOIN sesion_autor sa ON sa.sesion_id = s.id WHERE "
                                         "s.id = ?1 AND s.eliminado = 0 AND sa.usuario_id = ?2 AND sa.rol = "
                                         "'propietario' LIMIT 1",
                                         [](const Row&) { return 1; }, id, user_id));
  return row.has_value();
}

// The date the user joined as owner, or empty when the user is not one. Whether the session is
// deleted is not looked at, unlike in owns_live_sesion.
Result<std::optional<std::string>> sesion_owner_since(Connection& c, std::string_view sesion_id,
                                                      std::string_view user_id) {
  return query_optional(
      c, "SELECT fecha_incorporacion FROM sesion_autor WHERE sesion_id = ?1 AND usuario_id = ?2 AND rol = 'propietario'",
      server_copy_read_text, sesion_id, user_id);
}

// ---- rows the server copy checks -------------------------------------------------------------

Result<bool> elenco_row_exists(Connection& c, std::string_view id) {
  return server_copy_exists(c, "SELECT 1 FROM elenco WHERE id = ?1 LIMIT 1", id);
}

Result<bool> usuario_row_exists(Connection& c, std::string_view id) {
  return server_copy_exists(c, "SELECT 1 FROM usuario WHERE id = ?1 LIMIT 1", id);
}

Result<bool> cancion_row_exists(Connection& c, std::string_view id) {
  return server_copy_exists(c, "SELECT 1 FROM cancion WHERE id = ?1 LIMIT 1", id);
}

Result<bool> artista_row_exists(Connection& c, std::string_view id) {
  return server_copy_exists(c, "SELECT 1 FROM artista WHERE id = ?1 LIMIT 1", id);
}

// Answers 1 or 0 as a number. The expression gives a value for any existing row, so the fallback
// to 0 applies only to a song that is not there.
Result<int64_t> has_local_waveform(Connection& c, std::string_view cancion_id) {
  const auto held = MV_TRY(query_optional(c, "SELECT waveform_data IS NOT NULL FROM cancion WHERE id = ?1",
                                          [](const Row& r) { return r.get<int64_t>(0); }, cancion_id));
  return held.value_or(0);
}

// ---- dances ----------------------------------------------------------------------------------

Result<std::optional<int64_t>> local_danza_es_oficial(Connection& c, std::string_view danza_id) {
  // A NULL flag is read as 0, which leaves the empty optional to mean that the dance is not held
  // locally.
  return query_optional(c, "SELECT es_oficial FROM danza WHERE id = ?1",
                        [](const Row& r) { return r.get<std::optional<int64_t>>(0).value_or(0); }, danza_id);
}

Result<void> revive_deleted_danza(Connection& c, std::string_view danza_id) {
  // The test on eliminado leaves a live dance unwritten. Version and updated_at are not touched.
  MV_TRY(execute(c, "UPDATE danza SET eliminado = 0, eliminado_at = NULL WHERE id = ?1 AND eliminado = 1", danza_id));
  return {};
}

Result<void> delete_danza_consigna(Connection& c, std::string_view danza_id) {
  // Clears the block from every content source of the dance, those tied to an elenco and the one
  // that is not. The sources themselves and their other blocks stay.
  MV_TRY(execute(c,
                 "DELETE FROM danza_contenido_bloque WHERE clave = 'descripcion_consigna' AND contenido_fuente_id IN "
                 "( SELECT id FROM danza_contenido_fuente WHERE danza_id = ?1 )",
                 danza_id));
  return {};
}

Result<std::optional<std::string>> find_elenco_contenido_fuente(Connection& c, std::string_view danza_id,
                                                                std::string_view elenco_id) {
  return query_optional(c, "SELECT id FROM danza_contenido_fuente WHERE danza_id = ?1 AND elenco_id = ?2",
                        server_copy_read_text, danza_id, elenco_id);
}

Result<std::optional<std::string>> find_own_contenido_fuente(Connection& c, std::string_view danza_id) {
  // The source without an elenco has NULL there, and a comparison with = never matches NULL, so it
  // needs IS NULL and a query of its own.
  return query_optional(c, "SELECT id FROM danza_contenido_fuente WHERE danza_id = ?1 AND elenco_id IS NULL",
                        server_copy_read_text, danza_id);
}

Result<void> set_contenido_fuente_autor(Connection& c, std::string_view id, const std::optional<std::string>& autor,
                                        std::string_view updated_at) {
  MV_TRY(execute(c, "UPDATE danza_contenido_fuente SET autor_nombre = ?2, updated_at = ?3 WHERE id = ?1", id, autor,
                 updated_at));
  return {};
}

// Creates the source that the two finders above look for; without an elenco_id it is the one
// find_own_contenido_fuente returns. The same time serves as creation and update.
Result<void> insert_contenido_fuente(Connection& c, std::string_view id, std::string_view danza_id,
                                     const std::optional<std::string>& elenco_id,
                                     const std::optional<std::string>& autor, std::string_view at) {
  MV_TRY(execute(c,
                 "INSERT INTO danza_contenido_fuente (id, danza_id, elenco_id, autor_nombre, created_at, updated_at) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?5)",
                 id, danza_id, elenco_id, autor, at));
  return {};
}

Result<void> upsert_danza_consigna(Connection& c, std::string_view block_id, std::string_view fuente_id,
                                   std::string_view consigna, std::string_view at) {
  // A source has at most one block per clave. If the block exists, only its text and updated_at
  // change: it keeps its id, orden and created_at, and `block_id` goes unused. The source must
  // have been found or inserted first, as its id is part of the key.
  MV_TRY(execute(c,
                 "INSERT INTO danza_contenido_bloque (id, contenido_fuente_id, clave, contenido, orden, created_at, "
                 "updated_at) VALUES (?1, ?2, 'descripcion_consigna', ?3, 3, ?4, ?4) ON CONFLICT(contenido_fuente_id, "
                 "clave) DO UPDATE SET contenido = excluded.contenido, updated_at = excluded.updated_at",
                 block_id, fuente_id, consigna, at));
  return {};
}

// ---- song artists and installed song sets ----------------------------------------------------

Result<void> delete_cancion_artista(Connection& c, std::string_view cancion_id, std::string_view artista_id,
                                    std::string_view rol) {
  // The role is part of the match, so the same artist linked to the song under another role is
  // kept.
  MV_TRY(execute(c, "DELETE FROM cancion_artista WHERE cancion_id = ?1 AND artista_id = ?2 AND rol = ?3", cancion_id,
                 artista_id, rol));
  return {};
}

Result<void> replace_cancion_artista(Connection& c, std::string_view cancion_id, std::string_view artista_id,
                                     std::string_view rol, int64_t orden) {
  // REPLACE deletes whichever row collides and inserts a new one, so any column outside these four
  // would fall back to its default.
  MV_TRY(execute(c,
                 "INSERT OR REPLACE INTO cancion_artista (cancion_id, artista_id, rol, orden) VALUES (?1, ?2, ?3, ?4)",
                 cancion_id, artista_id, rol, orden));
  return {};
}

Result<void> set_elenco_installed(Connection& c, std::string_view elenco_id, int64_t installed) {
  // Acts on official sets only. The last condition skips a set that already has the value, so
  // repeating the call writes nothing.
  MV_TRY(execute(c,
                 "UPDATE elenco SET is_installed = ?1 WHERE id = ?2 AND tipo = 'oficial' AND is_installed != ?1",
                 installed, elenco_id));
  return {};
}

// ---- version conflicts -----------------------------------------------------------------------

Result<void> insert_version_conflict(Connection& c, std::string_view id, std::string_view entity_type,
                                     std::string_view entity_id, std::string_view discarded,
                                     std::string_view applied, std::string_view at) {
  // Keeps the losing and the winning data side by side. No notified flag is given, so the column
  // takes its default.
  MV_TRY(execute(c,
                 "INSERT INTO version_conflicto (id, entidad_tipo, entidad_id, datos_descartados, datos_aplicados, "
                 "fecha_conflicto) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                 id, entity_type, entity_id, discarded, applied, at));
  return {};
}

// Newest conflict first. Reading does not mark anything, so the same conflicts return until
// notificado is changed.
Result<std::vector<SyncConflict>> query_unnotified_conflicts(Connection& c) {
  return query(c,
               "SELECT id, entidad_tipo, entidad_id, datos_descartados, datos_aplicados, fecha_conflicto, notificado "
               "FROM version_conflicto WHERE notificado = 0 ORDER BY fecha_conflicto DESC",
               read_row<SyncConflict>);
}

// ---- pulled rows set aside ---------------------------------------------------------------------
Result<void> record_row_kept_instead(Connection& c, std::string_view entity_type, std::string_view lost_id,
                                     std::string_view kept_id, std::string_view now) {
  // The kept row may itself be recorded as lost from an earlier round. That record goes first: if
  // A lost to B and now B loses to A, the next update would otherwise turn A's record into A kept
  // by A.
  MV_TRY(execute(c, "DELETE FROM sync_fila_duplicada WHERE entidad_tipo = ?1 AND entidad_id = ?2", entity_type,
                 kept_id));
  // Redirects the rows that had lost to the one now lost. With A kept as B and B now losing to C,
  // A is pointed at C, so a lookup needs one step and never a chain.
  MV_TRY(execute(c,
                 "UPDATE sync_fila_duplicada SET conservada_id = ?3, updated_at = ?4 "
                 "WHERE entidad_tipo = ?1 AND conservada_id = ?2",
                 entity_type, lost_id, kept_id, now));
  // The lost row may already have a record, in which case only its target and date change.
  MV_TRY(execute(c,
                 "INSERT INTO sync_fila_duplicada (entidad_tipo, entidad_id, conservada_id, updated_at) "
                 "VALUES (?1, ?2, ?3, ?4) ON CONFLICT (entidad_tipo, entidad_id) DO UPDATE SET "
                 "conservada_id = excluded.conservada_id, updated_at = excluded.updated_at",
                 entity_type, lost_id, kept_id, now));
  return {};
}

Result<std::optional<std::string>> row_kept_instead(Connection& c, std::string_view entity_type, std::string_view id) {
  // One lookup is enough because record_row_kept_instead keeps the targets final. Empty means no
  // other row was kept in place of this one.
  return query_optional(c, "SELECT conservada_id FROM sync_fila_duplicada WHERE entidad_tipo = ?1 AND entidad_id = ?2",
                        server_copy_read_text, entity_type, id);
}

// Follows a link table from one side: matches `id` in `column` and returns the values of
// `other_column`, deleted links included if the table flags them.
Result<std::vector<std::string>> links_naming(Connection& c, std::string_view table, std::string_view column,
                                              std::string_view other_column, std::string_view id) {
  MV_TRYV(server_copy_check_names(table, {column, other_column}));
  return query(c, fmt::format("SELECT {} FROM {} WHERE {} = ?1", other_column, table, column), server_copy_read_text,
               id);
}

Result<SetAsideChange> set_aside_pulled_row(Connection& c, std::string_view entidad_tipo, std::string_view entidad_id,
                                            int64_t sync_version, std::string_view entidad, std::string_view error,
                                            std::string_view now, bool waiting, std::optional<std::string_view> datos_locales) {
  // Read before the upsert, which overwrites the three values that the answer is decided from.
  const auto before = MV_TRY(query_optional(
      c, "SELECT sync_version, ultimo_error, en_espera FROM sync_pull_apartado WHERE entidad_tipo = ?1 AND entidad_id = ?2",
      read_row<SetAsideMark>, entidad_tipo, entidad_id));
  // A first failure starts intentos at 1 and later ones add 1. The final WHERE lets an equal or
  // newer version through: with 5 held, a copy at 4 changes nothing, not even the count, while
  // another 5 is counted. created_at is never updated, so a row keeps its place in the listings.
  MV_TRY(execute(c,
                 "INSERT INTO sync_pull_apartado (entidad_tipo, entidad_id, sync_version, entidad, ultimo_error, "
                 "intentos, created_at, updated_at, en_espera, datos_locales) VALUES (?1, ?2, ?3, ?4, ?5, 1, ?6, ?6, ?7, ?8) "
                 "ON CONFLICT (entidad_tipo, entidad_id) DO UPDATE SET sync_version = excluded.sync_version, "
                 "entidad = excluded.entidad, ultimo_error = excluded.ultimo_error, intentos = intentos + 1, "
                 "updated_at = excluded.updated_at, en_espera = excluded.en_espera, "
                 "datos_locales = excluded.datos_locales "
                 "WHERE excluded.sync_version >= sync_pull_apartado.sync_version",
                 entidad_tipo, entidad_id, sync_version, entidad, error, now, int64_t(waiting ? 1 : 0), datos_locales));
  // A row that was only waiting had not been reported as failed, so it counts as new just like one
  // never seen.
  if (!before || before->en_espera) return SetAsideChange::New;
  // Same version, same error and not waiting now is a plain repeat. A new version, a different
  // error, or a failed row that now waits gives Other.
  if (!waiting && before->sync_version == sync_version && before->ultimo_error == error) return SetAsideChange::Again;
  return SetAsideChange::Other;
}

// Removes the copy once its version, or a later one, has been applied. With 7 set aside and 6
// applied the newer copy stays and the answer is 0 rows.
Result<int64_t> drop_set_aside_row(Connection& c, std::string_view entidad_tipo, std::string_view entidad_id,
                                   int64_t applied_version) {
  return execute(c,
                 "DELETE FROM sync_pull_apartado WHERE entidad_tipo = ?1 AND entidad_id = ?2 AND sync_version <= ?3",
                 entidad_tipo, entidad_id, applied_version);
}

namespace {
// Covers waiting and failed rows alike. The rowid settles ties between rows created at the same
// time, so the order is stable.
const std::string& server_copy_set_aside_select() {
  static const std::string sql =
      fmt::format("SELECT {} FROM sync_pull_apartado ORDER BY created_at, rowid", column_list<SetAsideRow>());
  return sql;
}
// The oldest failed row, by the same order as the full list but without the rows that wait.
const std::string& server_copy_failed_select() {
  static const std::string sql = fmt::format(
      "SELECT {} FROM sync_pull_apartado WHERE en_espera = 0 ORDER BY created_at, rowid LIMIT 1", column_list<SetAsideRow>());
  return sql;
}
}  // namespace

Result<std::vector<SetAsideRow>> list_set_aside_rows(Connection& c) {
  return query(c, server_copy_set_aside_select(), read_row<SetAsideRow>);
}

Result<std::vector<std::string>> set_aside_row_keys(Connection& c) {
  // Builds keys such as cancion:abc, type first, for waiting and failed rows together.
  return query(c, "SELECT entidad_tipo || ':' || entidad_id FROM sync_pull_apartado",
               [](const Row& r) { return r.get<std::string>(0); });
}

Result<std::vector<KeptCopyUnderChange>> kept_copies_under_pending_changes(Connection& c) {
  // Gives one result per pending change, so a copy with two queued changes appears twice, in the
  // order the changes were made. Waiting rows and copies without saved local values are left out.
  // Both tables have the entity columns, so the alias is needed to tell them apart.
  static const std::string sql = fmt::format(
      "SELECT {} FROM sync_pull_apartado a JOIN cola_sincronizacion q ON q.entidad_tipo = a.entidad_tipo AND "
      "q.entidad_id = a.entidad_id AND q.estado = 'pendiente' WHERE a.en_espera = 0 AND a.datos_locales IS NOT NULL "
      "ORDER BY q.created_at, q.rowid",
      column_list<KeptCopyUnderChange, "a">());
  return query(c, sql, read_row<KeptCopyUnderChange>);
}

// Replaces only the saved local values; the copy, its version and its attempts are untouched. An
// entity that is not set aside matches no row, which is not an error.
Result<void> set_set_aside_local_values(Connection& c, std::string_view entidad_tipo, std::string_view entidad_id,
                                        std::string_view datos_locales) {
  MV_TRY(execute(c, "UPDATE sync_pull_apartado SET datos_locales = ?3 WHERE entidad_tipo = ?1 AND entidad_id = ?2",
                 entidad_tipo, entidad_id, datos_locales));
  return {};
}

// Waiting rows are left out of both the count and the example row.
Result<SetAsideSummary> summarize_set_aside_rows(Connection& c) {
  SetAsideSummary out;
  out.count = MV_TRY(query_scalar<int64_t>(c, "SELECT COUNT(*) FROM sync_pull_apartado WHERE en_espera = 0"));
  // The second query runs only when something failed; otherwise `first` keeps its initial state.
  // Both queries use the same en_espera test, so the row shown is one of those counted.
  if (out.count > 0) out.first = MV_TRY(query_optional(c, server_copy_failed_select(), read_row<SetAsideRow>));
  return out;
}

}  // namespace marvolt::db
