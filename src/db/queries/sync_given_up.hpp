// The changes this device gave up (`sync_cambio_abandonado`): the outbox rows the server refused
// past the retry budget, each kept with its data until the server's row of the entity settles it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

struct GivenUpChange {
  std::string entidad_tipo;
  std::string entidad_id;
  std::string datos;
  std::string ultimo_error_kind;
  std::string created_at;
};

// Records the change given up; a second one of the entity takes the first one's place.
Result<void> record_given_up_change(Connection& c, const GivenUpChange& change);

Result<std::optional<GivenUpChange>> find_given_up_change(Connection& c, std::string_view entidad_tipo,
                                                          std::string_view entidad_id);

// Whether any change is given up.
Result<bool> any_given_up_change(Connection& c);

// Every change given up, oldest first.
Result<std::vector<GivenUpChange>> list_given_up_changes(Connection& c);

// Answers how many rows went (0 or 1).
Result<int64_t> drop_given_up_change(Connection& c, std::string_view entidad_tipo, std::string_view entidad_id);

}  // namespace marvolt::db

MV_ROW(marvolt::db::GivenUpChange, entidad_tipo, entidad_id, datos, ultimo_error_kind, created_at);
