#include "support/synced_rows.hpp"

#include <cmath>
#include <variant>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/digest.hpp"

namespace marvolt::testing {

namespace {

nlohmann::ordered_json column_json(const db::Value& v) {
  if (const auto* n = std::get_if<int64_t>(&v.v)) return *n;
  if (const auto* d = std::get_if<double>(&v.v)) return *d;
  if (const auto* s = std::get_if<std::string>(&v.v)) return *s;
  if (const auto* b = std::get_if<db::Blob>(&v.v))
    return fmt::format("blob:{}:{}", b->size(), sha256_hex(std::string_view(reinterpret_cast<const char*>(b->data()), b->size())));
  return nullptr;
}

}  // namespace

StoreRows read_store_rows(db::Connection& c, const std::vector<SyncedTable>& tables) {
  StoreRows out;
  for (const SyncedTable& t : tables) {
    TableRows& rows = out[t.name];
    // The names come from the test's own fixed list.
    auto read = db::query(c, fmt::format("SELECT * FROM {}", t.name), [&](const db::Row& r) {
      nlohmann::ordered_json row = nlohmann::ordered_json::object();
      for (int i = 0; i < r.column_count(); ++i) row[r.column_name(i)] = column_json(r.value(i));
      std::string id;
      for (const std::string& k : t.keys) {
        if (!id.empty()) id += ':';
        id += row.value(k, std::string());
      }
      rows[id] = std::move(row);
      return 0;
    });
    EXPECT_TRUE(read) << t.name << ": " << (read ? std::string() : read.error().display());
  }
  return out;
}

WaitingChanges read_waiting_changes(db::Connection& c) {
  WaitingChanges out;
  auto read = db::query(c,
                        "SELECT entidad_tipo, entidad_id, datos FROM cola_sincronizacion "
                        "WHERE estado IN ('pendiente', 'error') ORDER BY created_at, rowid",
                        [&](const db::Row& r) {
                          out[{r.get<std::string>(0), r.get<std::string>(1)}] = r.get<std::string>(2);
                          return 0;
                        });
  EXPECT_TRUE(read) << (read ? std::string() : read.error().display());
  return out;
}

std::string comparable_text(const nlohmann::ordered_json& value) {
  if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) return fmt::format("{}", static_cast<int64_t>(d));
    return fmt::format("{}", d);
  }
  return value.dump();
}

}  // namespace marvolt::testing
