// The paging block of the administrator API's paged lists, written after their "data".
#pragma once

#include <cstdint>

#include "core/json_codec.hpp"

namespace marvolt::admin {

struct AdminPagination {
  int32_t page = 0;
  int32_t limit = 0;
  int32_t total = 0;
};

// The first page, and the page sizes the lists take when the caller gives none.
inline constexpr int32_t kFirstPage = 1;
inline constexpr int32_t kPageOf20 = 20;
inline constexpr int32_t kPageOf50 = 50;

}  // namespace marvolt::admin

MV_RECORD(marvolt::admin::AdminPagination, page, limit, total);
