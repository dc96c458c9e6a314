// The statements that write a server copy of the user's rows into the local tables, and the
// record of version conflicts.
//
// The generic statements take a table name and column names: the table must be one of the
// fixed syncable list and every column name a plain identifier (the sync engine passes only
// names it read from the table's own `PRAGMA table_info` or fixed in code); every value is
// bound. A name that fails either check is refused before any statement is prepared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"

namespace marvolt::db {

// ---- any synced table ------------------------------------------------------------------------

// One column of a syncable table as `PRAGMA table_info` lists it: its name, its declared type
// (empty when it declares none), and whether a row must give it a value (NOT NULL with no
// default, outside the primary key).
struct SyncedColumn {
  std::optional<std::string> name;
  std::string type;
  bool required = false;
};

// The columns of a syncable table, in the table's order.
Result<std::vector<SyncedColumn>> synced_table_columns(Connection& c, std::string_view table);

// The tables the syncable table's foreign keys name, each once, in name order.
Result<std::vector<std::string>> synced_table_parents(Connection& c, std::string_view table);

// How an UPDATE sets one column: to the next bound value, or to a fixed value.
enum class SetTo { Bound, Zero, One, Null };

struct ColumnSet {
  std::string column;
  SetTo to = SetTo::Bound;
};

// Rows of the table whose `id` is the given one.
Result<int64_t> count_synced_rows(Connection& c, std::string_view table, std::string_view id);

// Rows of the link table with the two key values.
Result<int64_t> count_synced_links(Connection& c, std::string_view table, std::string_view first_column,
                                   std::string_view second_column, std::string_view first, std::string_view second);

// The values the row with the `id` holds in the columns, in their order; none when there is no
// such row.
Result<std::optional<std::vector<Value>>> read_synced_row(Connection& c, std::string_view table,
                                                          const std::vector<std::string>& columns, std::string_view id);
// The same for the row whose key columns hold the keys (a link row's two columns).
Result<std::optional<std::vector<Value>>> read_synced_row_by_key(Connection& c, std::string_view table,
                                                                 const std::vector<std::string>& columns,
                                                                 const std::vector<std::string>& key_columns,
                                                                 const std::vector<std::string>& keys);

// Inserts the row, or updates the existing row with the same key (the first `key_count`
// columns) to the other columns' values; with no other columns an existing row stays.
Result<void> upsert_synced_row(Connection& c, std::string_view table, size_t key_count,
                               const std::vector<std::string>& columns, const std::vector<Value>& values);

// UPDATE of the rows whose key columns equal the values bound after the set ones.
Result<void> update_synced_row(Connection& c, std::string_view table, const std::vector<ColumnSet>& sets,
                               const std::vector<std::string_view>& key_columns, const std::vector<Value>& values);

// Marks the row deleted at `eliminado_at` with the server's version and time.
Result<void> mark_synced_row_deleted(Connection& c, std::string_view table, std::string_view id,
                                     std::string_view eliminado_at, int64_t sync_version,
                                     std::string_view updated_at);

// Deletes the row with the id outright.
Result<void> delete_synced_row(Connection& c, std::string_view table, std::string_view id);

Result<void> delete_synced_link(Connection& c, std::string_view table, std::string_view first_column,
                                std::string_view second_column, std::string_view first, std::string_view second);

// When the table's row with the id was deleted, if the table holds it deleted (empty text when
// it names no time); none when it holds it live or not at all.
Result<std::optional<std::string>> deleted_row_at(Connection& c, std::string_view table, std::string_view id);

// Writes the server's version onto the row with the id.
Result<void> set_synced_row_version(Connection& c, std::string_view table, std::string_view id,
                                    int64_t sync_version);

// Marks the row deleted by the user at `now`.
Result<void> soft_delete_synced_row(Connection& c, std::string_view table, std::string_view id, std::string_view now);

// The song id held by the row of a table that names one (`item_sesion`, `asociacion_danza_cancion`).
Result<std::optional<std::optional<std::string>>> cancion_id_of_row(Connection& c, std::string_view table,
                                                                    std::string_view id);

// The parent id the child row holds in `column`.
Result<std::optional<std::optional<std::string>>> parent_id_of_row(Connection& c, std::string_view table,
                                                                   std::string_view column, std::string_view id);

// Whether the user owns the live row of the table (a `usuario_id` column).
Result<bool> owns_synced_row(Connection& c, std::string_view table, std::string_view id, std::string_view user_id);

// Whether the user owns the live session.
Result<bool> owns_live_sesion(Connection& c, std::string_view id, std::string_view user_id);

// When the user became the session's owner, if the user is.
Result<std::optional<std::string>> sesion_owner_since(Connection& c, std::string_view sesion_id,
                                                      std::string_view user_id);

// ---- rows the server copy checks -------------------------------------------------------------

Result<bool> elenco_row_exists(Connection& c, std::string_view id);
Result<bool> usuario_row_exists(Connection& c, std::string_view id);
Result<bool> cancion_row_exists(Connection& c, std::string_view id);
Result<bool> artista_row_exists(Connection& c, std::string_view id);

// Whether the song holds a waveform (1) or not (0, also when there is no such song here).
Result<int64_t> has_local_waveform(Connection& c, std::string_view cancion_id);

// ---- dances ----------------------------------------------------------------------------------

// The local dance's `es_oficial` (NULL as 0), if the dance is there.
Result<std::optional<int64_t>> local_danza_es_oficial(Connection& c, std::string_view danza_id);

Result<void> revive_deleted_danza(Connection& c, std::string_view danza_id);

// Deletes the instruction block of every content source of the dance.
Result<void> delete_danza_consigna(Connection& c, std::string_view danza_id);

// The dance's content source for the song set, or its own one (no song set).
Result<std::optional<std::string>> find_elenco_contenido_fuente(Connection& c, std::string_view danza_id,
                                                                std::string_view elenco_id);
Result<std::optional<std::string>> find_own_contenido_fuente(Connection& c, std::string_view danza_id);

Result<void> set_contenido_fuente_autor(Connection& c, std::string_view id, const std::optional<std::string>& autor,
                                        std::string_view updated_at);
Result<void> insert_contenido_fuente(Connection& c, std::string_view id, std::string_view danza_id,
                                     const std::optional<std::string>& elenco_id,
                                     const std::optional<std::string>& autor, std::string_view at);

// Writes the source's instruction block, replacing its text and time when it has one.
Result<void> upsert_danza_consigna(Connection& c, std::string_view block_id, std::string_view fuente_id,
                                   std::string_view consigna, std::string_view at);

// ---- song artists and installed song sets ----------------------------------------------------

Result<void> delete_cancion_artista(Connection& c, std::string_view cancion_id, std::string_view artista_id,
                                    std::string_view rol);
Result<void> replace_cancion_artista(Connection& c, std::string_view cancion_id, std::string_view artista_id,
                                     std::string_view rol, int64_t orden);

// Sets the official song set's installed mark where it differs.
Result<void> set_elenco_installed(Connection& c, std::string_view elenco_id, int64_t installed);

// ---- pulled rows set aside ---------------------------------------------------------------------
//
// Pulled rows that could not be applied, set aside in `sync_pull_apartado` so that their type's
// watermark can move on: each kept whole (its pulled entity as JSON text) with the last failure,
// tried again at every pull, dropped once it applies or a newer copy of the row applies. A row
// kept while it waits for its parent (`en_espera`) is kept alike, with what it waits for in place
// of a failure, and is no failure.
struct SetAsideRow {
  std::string entidad_tipo;
  std::string entidad_id;
  int64_t sync_version = 0;
  std::string entidad;  // the pulled entity as JSON text
  std::string ultimo_error;
  int64_t intentos = 0;
  bool en_espera = false;
};

// What keeping a pulled row changed: nothing was kept of it as a failure (no row, or one kept
// waiting), the same copy failed again as it had, or it now fails otherwise (another failure, a
// newer copy, or a row kept as failed that now waits).
enum class SetAsideChange { New, Again, Other };

// Keeps the row's failure (or what it waits for): a new row, or the kept one again (one more
// attempt) or a newer copy of it, with what this device held of the row then (`datos_locales`,
// see sync/kept_copy_merge.hpp). An older copy than the one kept leaves the kept one as it is.
Result<SetAsideChange> set_aside_pulled_row(Connection& c, std::string_view entidad_tipo, std::string_view entidad_id,
                                            int64_t sync_version, std::string_view entidad, std::string_view error,
                                            std::string_view now, bool waiting = false,
                                            std::optional<std::string_view> datos_locales = std::nullopt);

// Drops the kept row when the copy applied is the same or newer; the rows dropped.
Result<int64_t> drop_set_aside_row(Connection& c, std::string_view entidad_tipo, std::string_view entidad_id,
                                   int64_t applied_version);

// Every kept row, oldest failure first.
Result<std::vector<SetAsideRow>> list_set_aside_rows(Connection& c);

// The kept rows' keys, as "type:id" texts.
Result<std::vector<std::string>> set_aside_row_keys(Connection& c);

// A row kept for a failure (not one that waits) whose entity has a change waiting to be sent,
// with what this device held of the row when the copy was kept, and that waiting outbox row.
struct KeptCopyUnderChange {
  std::string entidad_tipo;
  std::string entidad_id;
  int64_t sync_version = 0;
  std::string entidad;  // the kept entity as JSON text
  std::string datos_locales;
  std::string queue_id;
  std::string operacion;
  std::string datos;
};

// Every such row, in queue order.
Result<std::vector<KeptCopyUnderChange>> kept_copies_under_pending_changes(Connection& c);

// Replaces what the kept row records of this device's row.
Result<void> set_set_aside_local_values(Connection& c, std::string_view entidad_tipo, std::string_view entidad_id,
                                        std::string_view datos_locales);

// The rows kept for a failure (not those that wait).
struct SetAsideSummary {
  int64_t count = 0;
  std::optional<SetAsideRow> first;  // the oldest
};
Result<SetAsideSummary> summarize_set_aside_rows(Connection& c);

// ---- rows of one thing held under another id ---------------------------------------------------
//
// Rows of one thing of the user's that two devices made under two ids (before such ids were
// derived), recorded in `sync_fila_duplicada` with the id this device keeps in their place, so
// that a link naming one not kept is applied to the one kept.

// Records that the type's row `lost_id` stands for the thing kept as `kept_id`: also for the rows
// recorded as kept as `lost_id` before, and no more for `kept_id` itself, which is held now.
Result<void> record_row_kept_instead(Connection& c, std::string_view entity_type, std::string_view lost_id,
                                     std::string_view kept_id, std::string_view now);

// The id kept in place of the type's row, if it was one not kept.
Result<std::optional<std::string>> row_kept_instead(Connection& c, std::string_view entity_type, std::string_view id);

// The values of `other_column` of the link table's rows whose `column` holds the id.
Result<std::vector<std::string>> links_naming(Connection& c, std::string_view table, std::string_view column,
                                              std::string_view other_column, std::string_view id);

// ---- version conflicts -----------------------------------------------------------------------

struct SyncConflict {
  std::string id;
  std::string entity_type;
  std::string entity_id;
  std::string discarded_data;
  std::string applied_data;
  std::string conflict_date;
  bool notified = false;
};

Result<void> insert_version_conflict(Connection& c, std::string_view id, std::string_view entity_type,
                                     std::string_view entity_id, std::string_view discarded,
                                     std::string_view applied, std::string_view at);

// The conflicts not yet dismissed, newest first.
Result<std::vector<SyncConflict>> query_unnotified_conflicts(Connection& c);

}  // namespace marvolt::db

MV_RECORD(marvolt::db::SyncConflict, id, entity_type, entity_id, discarded_data, applied_data, conflict_date, notified);
