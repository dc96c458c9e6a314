// The statements of the catalogue apply on its one connection: every failure becomes the
// apply's error through the engine's extended result code.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalog_sync/apply_error.hpp"
#include "db/connection.hpp"

namespace marvolt::catalog_sync {

class ApplyDb {
 public:
  explicit ApplyDb(db::Connection& c) : c_(c) {}
  db::Connection& conn() { return c_; }

  CatalogApplyError error(const AppError& e) const { return catalog_apply_error_from_sqlite(c_.extended_errcode(), e); }

  // Runs the statement once; answers the rows it changed.
  template <class... A>
  ApplyResult<int64_t> run(std::string_view sql, const A&... args) {
    if (auto r = rows(sql, [](const db::Row&) {}, args...); !r) return std::unexpected(std::move(r).error());
    return c_.changes();
  }

  // Calls `each` with every row of the query.
  template <class F, class... A>
  ApplyResult<void> rows(std::string_view sql, F&& each, const A&... args) {
    auto st = c_.prepare(sql);
    if (!st) return std::unexpected(error(st.error()));
    if (auto b = st->bind_all(args...); !b) return std::unexpected(error(b.error()));
    for (;;) {
      auto more = st->step();
      if (!more) return std::unexpected(error(more.error()));
      if (!*more) break;
      each(st->row());
    }
    return {};
  }

  // The first column of every row, as text.
  template <class... A>
  ApplyResult<std::vector<std::string>> texts(std::string_view sql, const A&... args) {
    std::vector<std::string> out;
    auto r = rows(sql, [&](const db::Row& row) { out.push_back(row.get<std::string>(0)); }, args...);
    if (!r) return std::unexpected(std::move(r).error());
    return out;
  }

 private:
  db::Connection& c_;
};

// A list of ids or codes bound as one JSON array and read back with json_each, so that no
// list, however long, meets the engine's limit on bound parameters.
inline std::string id_list(const std::vector<std::string>& ids) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& id : ids) array.push_back(id);
  return array.dump();
}

}  // namespace marvolt::catalog_sync
