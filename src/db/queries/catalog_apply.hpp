// The catalogue apply's statements around the published rows: its transaction, the foreign-key
// check before the commit, the recorded publication, the rows whose code moved to another id,
// the wipe, and the pruning of what the catalogue no longer publishes. Lists of ids or codes
// are bound as one JSON array (id_list_param of db/queries/catalogo.hpp) and read back with
// json_each, so that no list meets the engine's limit on bound parameters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

// ---- the transaction ------------------------------------------------------------------------

Result<void> begin_catalog_apply(Connection& c);
// Foreign keys checked at the commit only, for the rest of the transaction.
Result<void> defer_catalog_foreign_keys(Connection& c);
Result<void> commit_catalog_apply(Connection& c);
// Ends an open transaction after a failure; the failure the caller answers is the first one.
void roll_back_catalog_apply(Connection& c);

// One row of "PRAGMA foreign_key_check".
struct ForeignKeyViolation {
  std::string table;
  std::optional<int64_t> rowid;  // none for a table without rowid
  std::string parent;
  int64_t fk_index = 0;
};

Result<std::vector<ForeignKeyViolation>> list_foreign_key_violations(Connection& c);

// Stores the installed publication under the key, stamped with the engine's clock.
Result<void> record_catalog_publication(Connection& c, std::string_view key, std::string_view version);

// ---- codes that moved to another id ---------------------------------------------------------

// A row holding one of the listed codes under an id the payload does not list.
struct CodeHolder {
  std::string id;
  std::string code;
};

// The tables whose rows the catalogue names by a code of their own; a cover's code is its
// album and artist joined by U+001F.
enum class CodedTable { Artista, Cancion, PortadaAlbum, Danza };

Result<std::vector<CodeHolder>> find_displaced_code_holders(Connection& c, CodedTable table, std::string_view codes,
                                                            std::string_view ids);
// Deletes those rows (not for songs, whose old row gives up its code instead).
Result<int64_t> delete_displaced_code_holders(Connection& c, CodedTable table, std::string_view codes,
                                              std::string_view ids);

// Song links and covers follow the artist to the id that now holds its code; what cannot
// move (the new id already has that link or that album) is dropped.
Result<void> move_artista_references(Connection& c, std::string_view from, std::string_view to);
// The song gives up its code and waits for reconciliation under its provisional id.
Result<void> release_cancion_code(Connection& c, std::string_view id, std::string_view now);
Result<void> move_cancion_portada(Connection& c, std::string_view from, std::string_view to);
// The user's notes, items, personal associations, personal song-set links and favourites
// follow the dance to its new id.
Result<void> move_danza_references(Connection& c, std::string_view from, std::string_view to);
// Every link row of the listed dances: classifications, translations, sources, song sets.
Result<void> delete_danza_links(Connection& c, std::string_view danza_ids);

// ---- the wipe -------------------------------------------------------------------------------

struct CatalogWipeCounts {
  int64_t canciones = 0;
  int64_t portadas = 0;
  int64_t artistas = 0;
  int64_t danzas = 0;
  int64_t elencos = 0;
};

// The catalogue's own rows go; rows the user's data still refers to stay.
Result<CatalogWipeCounts> wipe_catalog_rows(Connection& c);

// Empties the folders of the catalogue's song sets and their songs.
Result<void> clear_elenco_carpetas(Connection& c);

// ---- covers derived for songs that have none ------------------------------------------------

// The main artist's cover of the song's album, for the live songs without a cover; answers how
// many such songs there were, whether a cover was found for them or not.
Result<int64_t> derive_portadas_from_album(Connection& c);
// The main artist's cover without album, for the songs still without one; answers the same.
Result<int64_t> derive_portadas_without_album(Connection& c);

// ---- retired songs --------------------------------------------------------------------------
// "Retired" is a live catalogue song the listed ids (`listed`) no longer hold.

// Whether any song is retired: when none is, every statement below would change nothing.
Result<bool> any_retired_cancion(Connection& c, std::string_view listed);

// Local files of retired songs move to the listed song that shares a fingerprint, as secondary
// files: each loses both its principal mark and the user's choice, which belong to the files
// of the song they join.
Result<int64_t> move_retired_cancion_files(Connection& c, std::string_view listed);
// The retired songs the user still uses.
Result<std::vector<std::string>> retired_canciones_in_use(Connection& c, std::string_view listed);
// Those songs give up their code, keep a fingerprint, and wait for reconciliation.
Result<void> keep_retired_canciones_in_use(Connection& c, std::string_view listed, std::string_view now);
Result<void> release_retired_cancion_files(Connection& c, std::string_view listed, std::string_view now);
Result<int64_t> delete_retired_cancion_file_rows(Connection& c, std::string_view listed);
Result<int64_t> delete_retired_cancion_fingerprints(Connection& c, std::string_view listed);
Result<int64_t> delete_retired_cancion_official_asociaciones(Connection& c, std::string_view listed);
Result<void> delete_retired_cancion_carpeta_rows(Connection& c, std::string_view listed);
Result<int64_t> clear_retired_cancion_items(Connection& c, std::string_view listed);
Result<int64_t> delete_retired_canciones(Connection& c, std::string_view listed);

// ---- retired dances -------------------------------------------------------------------------

// Catalogue dances the listed ids no longer hold and the user no longer uses.
Result<std::vector<std::string>> unused_retired_danzas(Connection& c, std::string_view listed);
// For the dances `gone`:
Result<int64_t> clear_danza_items(Connection& c, std::string_view gone);
Result<int64_t> delete_danza_notas(Connection& c, std::string_view gone);
Result<void> delete_danza_asociaciones(Connection& c, std::string_view gone);
Result<int64_t> delete_danzas(Connection& c, std::string_view gone);

// ---- orphans --------------------------------------------------------------------------------

// Live covers the listed ids no longer hold and no song uses.
Result<int64_t> delete_unlisted_portadas(Connection& c, std::string_view listed);
// Live artists the listed ids no longer hold with neither song nor cover.
Result<int64_t> delete_unlisted_artistas(Connection& c, std::string_view listed);

}  // namespace marvolt::db

MV_ROW(marvolt::db::ForeignKeyViolation, table, rowid, parent, fk_index);
MV_ROW(marvolt::db::CodeHolder, id, code);
