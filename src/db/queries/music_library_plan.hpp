// What the Music app import plan reads of the user's library: the live collections, and the
// titles of the live sessions the user owns with the live collections that hold each.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

struct ExistingCollectionRow {
  std::string id;
  std::string nombre;
  std::optional<std::string> coleccion_padre_id;
};

struct OwnedSessionRow {
  std::string titulo;
  std::vector<std::string> coleccion_ids;
};

// The ids joined by U+001F, as the owned-sessions query gives them; NULL for none.
std::vector<std::string> split_unit_separated_ids(const std::optional<std::string>& joined);

}  // namespace marvolt::db

MV_ROW(marvolt::db::ExistingCollectionRow, id, nombre, coleccion_padre_id);
MV_ROW(marvolt::db::OwnedSessionRow, titulo, coleccion_ids);
MV_ROW_DECODED(marvolt::db::OwnedSessionRow, (coleccion_ids, marvolt::db::split_unit_separated_ids));

namespace marvolt::db {

// The user's live collections in creation order, so that of two whose names share a key the
// older one is taken by every caller alike.
Result<std::vector<ExistingCollectionRow>> list_live_collections_by_age(Connection& c,
                                                                        std::string_view usuario_id);

Result<std::vector<OwnedSessionRow>> list_owned_sessions_with_collections(Connection& c,
                                                                           std::string_view usuario_id);

}  // namespace marvolt::db
