/*
 * Applies a published catalogue to the local database while keeping what the user's own rows refer
 * to. The functions share no state beyond the database itself and fixed SQL text, so each one sees
 * what the earlier ones wrote, and their order matters. Work runs between begin_catalog_apply and
 * commit_catalog_apply or roll_back_catalog_apply; a step that fails returns at once and leaves
 * its earlier statements to the rollback. References move off a row before that row is deleted,
 * and songs go before covers, covers before artists. Lists of ids or codes arrive as the text of a
 * JSON array, bound as one value.
 */
#include "db/queries/catalog_apply.hpp"

#include <array>

#include <fmt/format.h>

namespace marvolt::db {

namespace {

// A catalogue dance: anything but the user's own dances.
constexpr const char* kApplyCatalogDance =
    "NOT (es_oficial = 0 AND (creado_por_usuario_id IS NOT NULL OR code LIKE 'usr-%'))";

// The rows a listed JSON array holds, bound first, and those the second one does not.
constexpr const char* kApplyInFirstList = "IN (SELECT value FROM json_each(?1))";
// An empty array lets every row through, while a JSON null among the values lets none through,
// because NOT IN against a NULL is never true.
constexpr const char* kApplyNotInSecondList = "NOT IN (SELECT value FROM json_each(?2))";

// The tables that hang on a dance by its id.
constexpr std::array<const char*, 8> kApplyDanzaLinkTables = {
    "danza_categoria", "danza_linea_vivencia", "danza_nivel",           "danza_fase_curva",
    "danza_agrupacion", "danza_traduccion",    "danza_contenido_fuente", "elenco_danza"};

// A live use of the song by the user; a personal association counts even once deleted, since
// its row still refers to the song.
std::string apply_song_in_use(std::string_view id) {
  // `id` is an SQL expression pasted into the text, such as "cancion.id", not a bound value. Local
  // audio files are left out on purpose of the test: a song with nothing but a file counts as
  // unused, and the file is moved or released before the song goes.
  return fmt::format(
      "(EXISTS (SELECT 1 FROM item_sesion i WHERE i.cancion_id = {0} AND i.eliminado = 0)"
      " OR EXISTS (SELECT 1 FROM usuario_cancion u WHERE u.cancion_id = {0} AND u.eliminado = 0)"
      " OR EXISTS (SELECT 1 FROM favorito f WHERE f.tipo = 'cancion' AND f.referencia_id = {0} AND f.eliminado = 0)"
      " OR EXISTS (SELECT 1 FROM elenco_cancion ec JOIN elenco e ON e.id = ec.elenco_id"
      " WHERE ec.cancion_id = {0} AND e.tipo = 'personalizado' AND e.eliminado = 0)"
      " OR EXISTS (SELECT 1 FROM asociacion_danza_cancion a WHERE a.cancion_id = {0} AND a.origen_tipo = 'personal'))",
      id);
}

// The same for a dance: a live note, a live session item, a personal association, a live
// personal song set or a live favourite.
std::string apply_dance_in_use(std::string_view id) {
  // A deleted note or session item does not count here, though it does in apply_dance_referenced;
  // clear_danza_items and delete_danza_notas deal with such leftovers before the dance is deleted.
  return fmt::format(
      "(EXISTS (SELECT 1 FROM nota_personal_danza n WHERE n.danza_id = {0} AND n.eliminado = 0)"
      " OR EXISTS (SELECT 1 FROM item_sesion i WHERE i.danza_id = {0} AND i.eliminado = 0)"
      " OR EXISTS (SELECT 1 FROM asociacion_danza_cancion a WHERE a.danza_id = {0} AND a.origen_tipo = 'personal')"
      " OR EXISTS (SELECT 1 FROM elenco_danza ed JOIN elenco e ON e.id = ed.elenco_id"
      " WHERE ed.danza_id = {0} AND e.tipo = 'personalizado' AND e.eliminado = 0)"
      " OR EXISTS (SELECT 1 FROM favorito f WHERE f.tipo = 'danza' AND f.referencia_id = {0} AND f.eliminado = 0))",
      id);
}

// Any row of the user's that refers to the song, live or deleted.
std::string apply_song_referenced(std::string_view id) {
  // Wider than apply_song_in_use: a song whose only trace is a deleted pool entry is referenced
  // but not in use, so the wipe keeps it and delete_retired_canciones can still remove it later.
  return fmt::format(
      "(EXISTS (SELECT 1 FROM item_sesion i WHERE i.cancion_id = {0})"
      " OR EXISTS (SELECT 1 FROM usuario_cancion u WHERE u.cancion_id = {0})"
      " OR EXISTS (SELECT 1 FROM archivo_audio_local l WHERE l.cancion_id = {0})"
      " OR EXISTS (SELECT 1 FROM favorito f WHERE f.tipo = 'cancion' AND f.referencia_id = {0})"
      " OR EXISTS (SELECT 1 FROM elenco_cancion ec JOIN elenco e ON e.id = ec.elenco_id"
      " WHERE ec.cancion_id = {0} AND e.tipo = 'personalizado')"
      " OR EXISTS (SELECT 1 FROM asociacion_danza_cancion a WHERE a.cancion_id = {0} AND a.origen_tipo = 'personal'))",
      id);
}

// Any row of the user's that refers to the dance, live or deleted. The wipe keeps these dances so
// that move_danza_references can still carry their rows to another id.
std::string apply_dance_referenced(std::string_view id) {
  return fmt::format(
      "(EXISTS (SELECT 1 FROM nota_personal_danza n WHERE n.danza_id = {0})"
      " OR EXISTS (SELECT 1 FROM item_sesion i WHERE i.danza_id = {0})"
      " OR EXISTS (SELECT 1 FROM asociacion_danza_cancion a WHERE a.danza_id = {0} AND a.origen_tipo = 'personal')"
      " OR EXISTS (SELECT 1 FROM elenco_danza ed JOIN elenco e ON e.id = ed.elenco_id"
      " WHERE ed.danza_id = {0} AND e.tipo = 'personalizado')"
      " OR EXISTS (SELECT 1 FROM favorito f WHERE f.tipo = 'danza' AND f.referencia_id = {0}))",
      id);
}

// Where a coded table keeps its code, and the condition its rows must meet first.
struct CodedTableColumns {
  const char* table;
  // An SQL expression, not necessarily a column; it is both selected and compared with the listed
  // codes.
  const char* code;
  // Pasted straight before the code expression, so it is either empty or ends in " AND ".
  const char* condition;
};

// Covers have no code of their own: album and artist id joined by char(31) stand for one, and the
// listed codes must be built the same way. A cover with a null album yields NULL there, matches no
// code and is therefore never found as displaced.
CodedTableColumns coded_table_columns(CodedTable t) {
  switch (t) {
    case CodedTable::Artista: return {"artista", "code", ""};
    case CodedTable::Cancion: return {"cancion", "code", "code IS NOT NULL AND "};
    case CodedTable::PortadaAlbum: return {"portada_album", "album || char(31) || artista_id", ""};
    case CodedTable::Danza: return {"danza", "code", ""};
  }
  // Reached only by a value outside the enumerators; it is then treated as an artist.
  return {"artista", "code", ""};
}

// "Retired": a live catalogue song the first bound list no longer holds.
const std::string& retired_cancion_condition() {
  // Each statement evaluates this anew, so a step that clears a song's code takes the song out of
  // the retired ones for the steps after it. With an empty list, every live song that has a code
  // is retired.
  static const std::string sql =
      "code IS NOT NULL AND eliminado = 0 AND id NOT IN (SELECT value FROM json_each(?1))";
  return sql;
}

// The rows of the retired songs, by their cancion_id.
const std::string& of_retired_canciones() {
  // Begins with a bare cancion_id so that a caller can put an alias such as "l." in front. It
  // finds songs through their own rows, so it matches nothing once delete_retired_canciones has
  // run.
  static const std::string sql = "cancion_id IN (SELECT id FROM cancion WHERE " + retired_cancion_condition() + ")";
  return sql;
}

// Retired songs the user still uses.
const std::string& retired_cancion_in_use_condition() {
  // The id is qualified because a bare `id` inside the subqueries could be taken for a column of
  // the inner tables, such as elenco's own id.
  static const std::string sql = retired_cancion_condition() + " AND " + apply_song_in_use("cancion.id");
  return sql;
}

// `head` must end where a condition can follow, in "WHERE " or "AND ", and its table must have a
// cancion_id column.
Result<int64_t> run_on_retired_canciones(Connection& c, const char* head, std::string_view listed) {
  return execute(c, fmt::format("{}{}", head, of_retired_canciones()), listed);
}

// The retired dances are worked on from a fixed list of ids, unlike the retired songs, whose
// condition is evaluated again at each step.
constexpr const char* kApplyInGoneList = "(SELECT value FROM json_each(?1))";

// The main artist of the song being updated.
constexpr const char* kApplyMainArtist =
    "(SELECT ca.artista_id FROM cancion_artista ca WHERE ca.cancion_id = cancion.id AND ca.rol = 'principal'"
    " AND ca.orden = 0 LIMIT 1)";

// `unused` is a condition that names the outer table in full, as in "portada_album.id". A row must
// be both unlisted and unused to go: a cover missing from the list stays while a song still
// carries it. Rows already marked deleted are not touched.
Result<int64_t> delete_unlisted_rows(Connection& c, const char* table, const char* unused, std::string_view listed) {
  return execute(c,
                 fmt::format("DELETE FROM {0} WHERE eliminado = 0 AND id NOT IN (SELECT value FROM json_each(?1))"
                             " AND {1}",
                             table, unused),
                 listed);
}

}  // namespace

// ---- the transaction ------------------------------------------------------------------------

Result<void> begin_catalog_apply(Connection& c) {
  // IMMEDIATE takes the write lock at once, so a competing writer makes the apply fail here and
  // not halfway through. SQLite also refuses it when a transaction is already open.
  MV_TRY(execute(c, "BEGIN IMMEDIATE"));
  return {};
}

// Foreign keys are then checked at the commit, so a reference may point at a missing row between
// two steps. SQLite turns the setting off at each COMMIT or ROLLBACK, so it belongs after
// begin_catalog_apply in every transaction.
Result<void> defer_catalog_foreign_keys(Connection& c) {
  MV_TRY(execute(c, "PRAGMA defer_foreign_keys = ON"));
  return {};
}

// With deferred keys, this is where a reference left without its row shows up: SQLite refuses the
// COMMIT and the transaction stays open.
Result<void> commit_catalog_apply(Connection& c) { return commit_transaction(c); }

void roll_back_catalog_apply(Connection& c) {
  // SQLite ends the transaction by itself on some errors, such as a full disk, and a ROLLBACK
  // would then fail. The result of the ROLLBACK is dropped, so callers hear nothing of a failure
  // here.
  if (c.in_transaction()) (void)c.exec("ROLLBACK");
}

// Violations come back as rows, not as an error: success with a non-empty list still means broken
// references. Inside the transaction the check sees the uncommitted rows, so it can name the
// culprits before the commit.
Result<std::vector<ForeignKeyViolation>> list_foreign_key_violations(Connection& c) {
  return query(c, "PRAGMA foreign_key_check", read_row<ForeignKeyViolation>);
}

// Written within the transaction, the version is kept or rolled back together with the rows it
// describes. A repeated key replaces the value and its time instead of adding a row.
Result<void> record_catalog_publication(Connection& c, std::string_view key, std::string_view version) {
  MV_TRY(execute(c,
                 "INSERT INTO configuracion_local (clave, valor) VALUES (?1, ?2) ON CONFLICT(clave) DO UPDATE"
                 " SET valor = excluded.valor, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')",
                 key, version));
  return {};
}

// ---- codes that moved to another id ---------------------------------------------------------

Result<std::vector<CodeHolder>> find_displaced_code_holders(Connection& c, CodedTable table, std::string_view codes,
                                                            std::string_view ids) {
  // With codes ["W1"] and ids ["n1"], a row o1 holding W1 is returned and n1 holding W1 is not.
  // The lists are tested separately, not as pairs: a row whose id is anywhere in `ids` is left
  // out, whatever its code.
  const CodedTableColumns t = coded_table_columns(table);
  const std::string sql = fmt::format("SELECT id, {1} FROM {0} WHERE {2}{1} {3} AND id {4}", t.table, t.code,
                                      t.condition, kApplyInFirstList, kApplyNotInSecondList);
  return query(c, sql, read_row<CodeHolder>, codes, ids);
}

// Selects again by the same test as find_displaced_code_holders, so references must have been
// moved by now. A song that release_cancion_code has stripped of its code no longer matches and
// survives.
Result<int64_t> delete_displaced_code_holders(Connection& c, CodedTable table, std::string_view codes,
                                              std::string_view ids) {
  const CodedTableColumns t = coded_table_columns(table);
  const std::string sql = fmt::format("DELETE FROM {0} WHERE {2}{1} {3} AND id {4}", t.table, t.code, t.condition,
                                      kApplyInFirstList, kApplyNotInSecondList);
  return execute(c, sql, codes, ids);
}

// OR IGNORE skips rows that would clash with one `to` already has, and the DELETE after it removes
// them. Say `from` and `to` both have a cover for "Luz" and the table allows one per artist and
// album: the cover of `from` cannot move, its songs are pointed at the cover of `to`, and only
// then is it deleted. Deleting earlier would lose the album by which the two covers are paired; IS
// also pairs two null albums.
Result<void> move_artista_references(Connection& c, std::string_view from, std::string_view to) {
  // Every statement is run with both values, and SQLite rejects a value bound to a parameter the
  // statement lacks; "?2 IS NOT NULL" gives the deletes their second parameter.
  for (const char* sql :
       {"UPDATE OR IGNORE cancion_artista SET artista_id = ?2 WHERE artista_id = ?1",
        "DELETE FROM cancion_artista WHERE artista_id = ?1 AND ?2 IS NOT NULL",
        "UPDATE OR IGNORE portada_album SET artista_id = ?2 WHERE artista_id = ?1",
        "UPDATE cancion SET portada_album_id = (SELECT p2.id FROM portada_album p1 JOIN portada_album p2"
        " ON p2.album IS p1.album AND p2.artista_id = ?2 WHERE p1.id = cancion.portada_album_id)"
        " WHERE portada_album_id IN (SELECT id FROM portada_album WHERE artista_id = ?1)",
        "DELETE FROM portada_album WHERE artista_id = ?1 AND ?2 IS NOT NULL"})
    MV_TRY(execute(c, sql, from, to));
  return {};
}

// The song keeps its id, so the user's rows still reach it, but without a code it falls outside
// every statement here that picks catalogue songs. An earlier provisional id is kept; otherwise
// the song's own id becomes it.
Result<void> release_cancion_code(Connection& c, std::string_view id, std::string_view now) {
  MV_TRY(execute(c,
                 "UPDATE cancion SET code = NULL, pending_reconciliation = 1,"
                 " client_provisional_id = COALESCE(client_provisional_id, id), updated_at = ?2 WHERE id = ?1",
                 id, now));
  return {};
}

// Songs marked deleted are repointed too, so none is left on the cover when its displaced row is
// deleted.
Result<void> move_cancion_portada(Connection& c, std::string_view from, std::string_view to) {
  MV_TRY(execute(c, "UPDATE cancion SET portada_album_id = ?2 WHERE portada_album_id = ?1", from, to));
  return {};
}

// Must come before delete_danza_links, which would otherwise drop the dance from the user's
// personal sets. A personal association that `to` already has is not moved, and is deleted along
// with the official ones left on `from`.
Result<void> move_danza_references(Connection& c, std::string_view from, std::string_view to) {
  for (const char* sql :
       {"UPDATE nota_personal_danza SET danza_id = ?2 WHERE danza_id = ?1",
        "UPDATE item_sesion SET danza_id = ?2 WHERE danza_id = ?1",
        "UPDATE OR IGNORE asociacion_danza_cancion SET danza_id = ?2 WHERE danza_id = ?1 AND origen_tipo = 'personal'",
        "DELETE FROM asociacion_danza_cancion WHERE danza_id = ?1 AND ?2 IS NOT NULL",
        "UPDATE OR IGNORE elenco_danza SET danza_id = ?2 WHERE danza_id = ?1"
        " AND elenco_id IN (SELECT id FROM elenco WHERE tipo = 'personalizado')",
        "UPDATE OR IGNORE favorito SET referencia_id = ?2 WHERE tipo = 'danza' AND referencia_id = ?1"})
    MV_TRY(execute(c, sql, from, to));
  return {};
}

// The tables include elenco_danza, so the dances leave personal sets as well as official ones.
Result<void> delete_danza_links(Connection& c, std::string_view danza_ids) {
  for (const char* table : kApplyDanzaLinkTables)
    MV_TRY(execute(c, fmt::format("DELETE FROM {} WHERE danza_id IN {}", table, kApplyInGoneList), danza_ids));
  return {};
}

// ---- the wipe -------------------------------------------------------------------------------

Result<CatalogWipeCounts> wipe_catalog_rows(Connection& c) {
  // Rows the user's data still refers to stay for the steps after the upserts, which move
  // those references to the row now holding the code or keep the row when its code is no
  // longer published.
  const std::string catalog_songs = "SELECT id FROM cancion WHERE code IS NOT NULL";
  // A dance not marked official, with no creator and the code "sal-1", is a catalogue dance; with
  // the code "usr-1" it is the user's. Both selections are subquery text run again by each DELETE,
  // which works because the song and dance rows themselves go after the rows that hang on them.
  const std::string catalog_dances = fmt::format("SELECT id FROM danza WHERE {}", kApplyCatalogDance);
  // Personal associations stay, and count below as references that keep their song or dance.
  MV_TRY(execute(c, "DELETE FROM asociacion_danza_cancion WHERE origen_tipo = 'oficial'"));
  MV_TRY(execute(c, fmt::format("DELETE FROM cancion_fingerprint WHERE cancion_id IN ({})", catalog_songs)));
  MV_TRY(execute(c, fmt::format("DELETE FROM cancion_artista WHERE cancion_id IN ({})", catalog_songs)));
  for (const char* table : {"danza_traduccion", "danza_contenido_fuente", "danza_categoria", "danza_linea_vivencia",
                            "danza_nivel", "danza_fase_curva", "danza_agrupacion"}) {
    // Blocks hang on a content source and not on the dance, so they can only be found while the
    // source rows still exist.
    if (std::string_view(table) == "danza_contenido_fuente")
      MV_TRY(execute(c, fmt::format("DELETE FROM danza_contenido_bloque WHERE contenido_fuente_id IN (SELECT id FROM "
                                    "danza_contenido_fuente WHERE danza_id IN ({}))",
                                    catalog_dances)));
    MV_TRY(execute(c, fmt::format("DELETE FROM {} WHERE danza_id IN ({})", table, catalog_dances)));
  }
  // Wider than the last delete of the wipe: a set that is neither personal nor official is emptied
  // here, but its own row stays.
  const char* catalog_sets = "SELECT id FROM elenco WHERE tipo <> 'personalizado'";
  MV_TRY(execute(c, fmt::format("DELETE FROM elenco_danza WHERE elenco_id IN ({})", catalog_sets)));
  MV_TRY(execute(c, fmt::format("DELETE FROM elenco_cancion WHERE elenco_id IN ({})", catalog_sets)));
  MV_TRYV(clear_elenco_carpetas(c));

  // Each delete tests what the one before it left. A cover whose only song is deleted becomes
  // free, and then so does an artist with nothing but that cover; in the opposite order both would
  // survive.
  CatalogWipeCounts n;
  // Deletion marks are not looked at, so a coded song already marked deleted goes too unless
  // something refers to it.
  n.canciones = MV_TRY(execute(
      c, fmt::format("DELETE FROM cancion WHERE code IS NOT NULL AND NOT {}", apply_song_referenced("cancion.id"))));
  n.portadas = MV_TRY(execute(
      c, "DELETE FROM portada_album WHERE NOT EXISTS (SELECT 1 FROM cancion c WHERE c.portada_album_id = portada_album.id)"));
  // Artists flagged es_desconocido stay even when nothing refers to them.
  n.artistas = MV_TRY(execute(c,
                              "DELETE FROM artista WHERE es_desconocido = 0"
                              " AND NOT EXISTS (SELECT 1 FROM cancion_artista ca WHERE ca.artista_id = artista.id)"
                              " AND NOT EXISTS (SELECT 1 FROM portada_album p WHERE p.artista_id = artista.id)"));
  n.danzas = MV_TRY(execute(c, fmt::format("DELETE FROM danza WHERE {} AND NOT {}", kApplyCatalogDance,
                                           apply_dance_referenced("danza.id"))));
  // A set that a user has installed, or that any of the other tables still names, keeps its row
  // although its contents were emptied above.
  n.elencos = MV_TRY(execute(
      c,
      "DELETE FROM elenco WHERE tipo = 'oficial'"
      " AND NOT EXISTS (SELECT 1 FROM usuario_catalogo_instalado u WHERE u.elenco_id = elenco.id)"
      " AND NOT EXISTS (SELECT 1 FROM asociacion_danza_cancion a WHERE a.origen_elenco_id = elenco.id)"
      " AND NOT EXISTS (SELECT 1 FROM cancion_fingerprint f WHERE f.fuente_elenco_id = elenco.id)"
      " AND NOT EXISTS (SELECT 1 FROM danza_contenido_fuente d WHERE d.elenco_id = elenco.id)"
      " AND NOT EXISTS (SELECT 1 FROM elenco_danza ed WHERE ed.elenco_id = elenco.id)"
      " AND NOT EXISTS (SELECT 1 FROM elenco_cancion ec WHERE ec.elenco_id = elenco.id)"));
  return n;
}

// Empties both tables whole, the songs in the folders before the folders themselves.
Result<void> clear_elenco_carpetas(Connection& c) {
  MV_TRY(execute(c, "DELETE FROM elenco_carpeta_cancion"));
  MV_TRY(execute(c, "DELETE FROM elenco_carpeta"));
  return {};
}

// ---- covers derived for songs that have none ------------------------------------------------

namespace {

// Gives the songs meeting `songs` the first live cover of their main artist that meets `cover`,
// and answers how many songs were considered, found or not. Only the songs that have such a
// cover are written (none when there is no live cover at all): the others would take NULL
// again, and writing them would rewrite every song row, with its index entries, on every apply.
Result<int64_t> derive_portadas(Connection& c, const std::string& songs, const std::string& cover) {
  // With ten songs lacking a cover and three whose artist has a fitting one, three rows are
  // written and ten is returned.
  const int64_t considered = MV_TRY(query_scalar<int64_t>(c, "SELECT COUNT(*) FROM cancion WHERE " + songs));
  if (considered == 0) return considered;
  if (!MV_TRY(query_scalar<bool>(c, "SELECT EXISTS (SELECT 1 FROM portada_album WHERE eliminado = 0)")))
    return considered;
  const std::string covers =
      fmt::format("FROM portada_album p WHERE p.eliminado = 0 AND p.artista_id = {} AND {}", kApplyMainArtist, cover);
  // The same text picks the cover and tests that there is one, so a matched song cannot be given
  // NULL. A song without a main artist at order 0 compares with NULL and is skipped. With several
  // fitting covers, no order decides which is taken.
  MV_TRY(execute(c, fmt::format("UPDATE cancion SET portada_album_id = (SELECT p.id {0} LIMIT 1) WHERE {1}"
                                " AND EXISTS (SELECT 1 {0})",
                                covers, songs)));
  return considered;
}

}  // namespace

// Belongs before derive_portadas_without_album, which takes every live song still lacking a cover
// and would give an artist's general cover to songs whose album has its own.
Result<int64_t> derive_portadas_from_album(Connection& c) {
  static const std::string songs = "portada_album_id IS NULL AND album IS NOT NULL AND eliminado = 0";
  static const std::string cover = "p.album = cancion.album";
  return derive_portadas(c, songs, cover);
}

// Songs with an album are included: those whose album matched no cover fall back to a cover of the
// artist held without an album.
Result<int64_t> derive_portadas_without_album(Connection& c) {
  static const std::string songs = "portada_album_id IS NULL AND eliminado = 0";
  static const std::string cover = "(p.album IS NULL OR p.album = '')";
  return derive_portadas(c, songs, cover);
}

// ---- retired songs --------------------------------------------------------------------------

Result<bool> any_retired_cancion(Connection& c, std::string_view listed) {
  // EXISTS stops at the first retired song, so this is a cheap test before the steps below.
  static const std::string sql = "SELECT EXISTS (SELECT 1 FROM cancion WHERE " + retired_cancion_condition() + ")";
  return query_scalar<bool>(c, sql, listed);
}

Result<int64_t> move_retired_cancion_files(Connection& c, std::string_view listed) {
  // If retired song c1 and listed live song c2 share a fingerprint, c1's files go to c2; among
  // several matches the lowest id wins. The repeated EXISTS leaves unmatched files alone, as the
  // subquery would set their song to NULL. Moved files lose their main and user-chosen marks, so
  // they do not compete with a file c2 already has. The fingerprints of c1 must still be there, so
  // this precedes their deletion.
  static const std::string sql =
      "UPDATE archivo_audio_local SET es_principal = 0, elegido_por_usuario = 0,"
      " cancion_id = (SELECT t.cancion_id FROM cancion_fingerprint m"
      " JOIN cancion_fingerprint t ON t.fingerprint = m.fingerprint AND t.cancion_id <> m.cancion_id"
      " JOIN cancion c ON c.id = t.cancion_id WHERE m.cancion_id = archivo_audio_local.cancion_id"
      " AND c.code IS NOT NULL AND c.eliminado = 0 AND c.id IN (SELECT value FROM json_each(?1))"
      " ORDER BY t.cancion_id LIMIT 1)"
      " WHERE cancion_id IN (SELECT id FROM cancion WHERE " + retired_cancion_condition() + ") AND EXISTS (SELECT 1 FROM"
      " cancion_fingerprint m JOIN cancion_fingerprint t ON t.fingerprint = m.fingerprint AND t.cancion_id <> m.cancion_id"
      " JOIN cancion c ON c.id = t.cancion_id WHERE m.cancion_id = archivo_audio_local.cancion_id"
      " AND c.code IS NOT NULL AND c.eliminado = 0 AND c.id IN (SELECT value FROM json_each(?1)))";
  return execute(c, sql, listed);
}

// Ask before keep_retired_canciones_in_use: that step clears the codes, after which these songs no
// longer count as retired and are not returned.
Result<std::vector<std::string>> retired_canciones_in_use(Connection& c, std::string_view listed) {
  static const std::string sql = "SELECT id FROM cancion WHERE " + retired_cancion_in_use_condition();
  return query(c, sql, [](const Row& r) { return r.get<std::string>(0); }, listed);
}

// Clearing the code is what shields these songs from the deletes below, so this must run before
// them. The fingerprint is copied onto the song only where it has none, and updated_at takes the
// caller's `now`.
Result<void> keep_retired_canciones_in_use(Connection& c, std::string_view listed, std::string_view now) {
  static const std::string sql =
      "UPDATE cancion SET code = NULL, pending_reconciliation = 1,"
      " client_provisional_id = COALESCE(client_provisional_id, id),"
      " fingerprint_chromaprint = COALESCE(fingerprint_chromaprint,"
      " (SELECT f.fingerprint FROM cancion_fingerprint f WHERE f.cancion_id = cancion.id LIMIT 1)),"
      " updated_at = ?2 WHERE " + retired_cancion_in_use_condition();
  MV_TRY(execute(c, sql, listed, now));
  return {};
}

// Only copies the paths; delete_retired_cancion_file_rows then removes the originals, so the
// reverse order would lose them. It should follow move_retired_cancion_files, or files that have a
// new song would be listed as unassociated. A path that is already listed keeps its existing row
// where the table holds paths unique.
Result<void> release_retired_cancion_files(Connection& c, std::string_view listed, std::string_view now) {
  static const std::string sql =
      "INSERT OR IGNORE INTO archivo_no_asociado (ruta_local, fingerprint, duracion_segundos, scan_at)"
      " SELECT l.ruta_local, COALESCE((SELECT f.fingerprint FROM cancion_fingerprint f WHERE"
      " f.cancion_id = l.cancion_id LIMIT 1), ''), NULL, ?2 FROM archivo_audio_local l WHERE l." + of_retired_canciones();
  MV_TRY(execute(c, sql, listed, now));
  return {};
}

Result<int64_t> delete_retired_cancion_file_rows(Connection& c, std::string_view listed) {
  return run_on_retired_canciones(c, "DELETE FROM archivo_audio_local WHERE ", listed);
}

// Comes after the files are moved and released, since both steps read these fingerprints.
Result<int64_t> delete_retired_cancion_fingerprints(Connection& c, std::string_view listed) {
  return run_on_retired_canciones(c, "DELETE FROM cancion_fingerprint WHERE ", listed);
}

// Personal associations need no delete: they make a song in use, and keep_retired_canciones_in_use
// has by then taken it out of the retired ones.
Result<int64_t> delete_retired_cancion_official_asociaciones(Connection& c, std::string_view listed) {
  return run_on_retired_canciones(c, "DELETE FROM asociacion_danza_cancion WHERE origen_tipo = 'oficial' AND ", listed);
}

Result<void> delete_retired_cancion_carpeta_rows(Connection& c, std::string_view listed) {
  MV_TRY(run_on_retired_canciones(c, "DELETE FROM elenco_carpeta_cancion WHERE ", listed));
  return {};
}

// The item row stays and only loses its song. A live item keeps its song in use, so once those
// songs have been kept, only items marked deleted are reached.
Result<int64_t> clear_retired_cancion_items(Connection& c, std::string_view listed) {
  return run_on_retired_canciones(c, "UPDATE item_sesion SET cancion_id = NULL WHERE ", listed);
}

// Last of the retired song steps, because the others find their rows through the song rows deleted
// here.
Result<int64_t> delete_retired_canciones(Connection& c, std::string_view listed) {
  static const std::string sql = "DELETE FROM cancion WHERE " + retired_cancion_condition();
  return execute(c, sql, listed);
}

// ---- retired dances -------------------------------------------------------------------------

Result<std::vector<std::string>> unused_retired_danzas(Connection& c, std::string_view listed) {
  // Fixes the set of dances for the steps below, which take it as the JSON array `gone`. Dances in
  // use are left out and remain as they are, whereas retired songs in use lose their code.
  static const std::string sql = fmt::format(
      "SELECT id FROM danza WHERE eliminado = 0 AND {} AND id NOT IN (SELECT value FROM json_each(?1)) AND NOT {}",
      kApplyCatalogDance, apply_dance_in_use("danza.id"));
  return query(c, sql, [](const Row& r) { return r.get<std::string>(0); }, listed);
}

// For ids from unused_retired_danzas, only items marked deleted can still name the dance; they are
// kept without it.
Result<int64_t> clear_danza_items(Connection& c, std::string_view gone) {
  return execute(c, fmt::format("UPDATE item_sesion SET danza_id = NULL WHERE danza_id IN {}", kApplyInGoneList), gone);
}

// Has no test for live notes: it relies on `gone` holding only dances without one, as
// unused_retired_danzas ensures.
Result<int64_t> delete_danza_notas(Connection& c, std::string_view gone) {
  return execute(c, fmt::format("DELETE FROM nota_personal_danza WHERE danza_id IN {}", kApplyInGoneList), gone);
}

Result<void> delete_danza_asociaciones(Connection& c, std::string_view gone) {
  MV_TRY(execute(c, fmt::format("DELETE FROM asociacion_danza_cancion WHERE danza_id IN {}", kApplyInGoneList), gone));
  return {};
}

// Follows the steps that clear links, items, notes and associations; a reference left behind would
// otherwise point at no dance.
Result<int64_t> delete_danzas(Connection& c, std::string_view gone) {
  return execute(c, fmt::format("DELETE FROM danza WHERE id IN {}", kApplyInGoneList), gone);
}

// ---- orphans --------------------------------------------------------------------------------

Result<int64_t> delete_unlisted_portadas(Connection& c, std::string_view listed) {
  // Run before delete_unlisted_artistas, since a cover that remains keeps its artist. Songs marked
  // deleted still hold their cover.
  return delete_unlisted_rows(c, "portada_album",
                              "NOT EXISTS (SELECT 1 FROM cancion c WHERE c.portada_album_id = portada_album.id)", listed);
}

// A cover marked deleted also holds its artist, because the test does not look at the mark.
Result<int64_t> delete_unlisted_artistas(Connection& c, std::string_view listed) {
  return delete_unlisted_rows(c, "artista",
                              "NOT EXISTS (SELECT 1 FROM cancion_artista ca WHERE ca.artista_id = artista.id)"
                              " AND NOT EXISTS (SELECT 1 FROM portada_album p WHERE p.artista_id = artista.id)",
                              listed);
}

}  // namespace marvolt::db
