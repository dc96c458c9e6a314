// The statements of the purge of rows soft-deleted long ago: which tables refer to a table, and
// the deletion of its due rows that nothing keeps, with the rows that hang on them. A purged
// table's name goes into the statement text only once it is found in the fixed syncable list; a
// referring table's and every column name only as the schema's foreign keys give them, and only
// when they are plain names.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/connection.hpp"

namespace marvolt::db {

// The link tables that carry no deletion mark of their own and live and die with the rows they
// join.
inline constexpr std::array<std::string_view, 6> kKeyOnlyLinkTables = {"elenco_cancion", "elenco_danza",
                                                                       "sesion_autor",   "sesion_tag",
                                                                       "sesion_grupo",   "coleccion_tag"};

// A foreign key that points at a table.
struct ReferringKey {
  std::string table;          // the referring table
  std::string column;         // its column
  std::string parent_column;  // the referred column; the parent's "id" when the key names none
  std::string on_delete;      // the key's action: "NO ACTION", "CASCADE", "SET NULL", …
  bool marked = false;        // the referring table has an `eliminado` column
};

// Every foreign key of the schema that points at `table`.
Result<std::vector<ReferringKey>> keys_referring_to(Connection& c, std::string_view table);

// Whether the table has an `eliminado` column.
Result<int64_t> table_has_deletion_mark(Connection& c, std::string_view table);

// The rows deleted before the cut-off, kept or not.
Result<int64_t> count_purgeable_rows(Connection& c, std::string_view table, std::string_view cutoff);

// What keeps a due row of `table`: a row of a `keeping` key that refers to it. The rows of a key
// that cascades from a marked table keep it only while they are not due themselves (the others
// go in the cascade); the rows of any other key keep it while they are there.
//
// Deletes the rows of the `hanging` key that refer to the due rows nothing keeps; answers how
// many went.
Result<int64_t> delete_hanging_rows(Connection& c, const ReferringKey& hanging, std::string_view table,
                                    const std::vector<ReferringKey>& keeping, std::string_view cutoff);

// Deletes the due rows nothing keeps; answers how many went.
Result<int64_t> delete_unkept_purgeable_rows(Connection& c, std::string_view table,
                                             const std::vector<ReferringKey>& keeping, std::string_view cutoff);

}  // namespace marvolt::db
