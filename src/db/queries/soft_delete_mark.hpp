// A row's id and whether it is soft-deleted: what a toggle reads before it revives, deletes or
// inserts a mark (a favourite, a personal association).
#pragma once

#include <string>

#include "db/row_reader.hpp"

namespace marvolt::db {

struct SoftDeleteMark {
  std::string id;
  bool eliminado = false;
};

}  // namespace marvolt::db

MV_ROW(marvolt::db::SoftDeleteMark, id, eliminado);
