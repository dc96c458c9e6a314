// A signed-in user on a real database with a small catalogue for the exchange imports: the
// dance "Ronda" (and a deleted "Borrada"), songs "c1" (200 s) and "c2" sharing the fingerprint
// "FP-1" (c1 first in the catalogue), and "c3" (no length) carrying "FP-3".
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/exchange_documents.hpp"
#include "support/session_rows.hpp"
#include "support/temp_dir.hpp"
#include "support/test_db.hpp"

namespace marvolt::testing {

class ExchangeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = db.conn();
    add_danza(*c, {"d1", "Ronda"});
    add_danza(*c, {"d2", "Borrada"});
    exec_ok(*c, "UPDATE danza SET eliminado = 1 WHERE id = 'd2'");
    add_cancion(*c, {"c1", "Uno", 200.0});
    add_cancion(*c, {"c2", "Dos", 100.0});
    add_cancion(*c, {"c3", "Tres", std::nullopt});
    exec_ok(*c,
            "INSERT INTO cancion_fingerprint (id, cancion_id, fingerprint, duracion_segundos, created_at) VALUES "
            "('f1', 'c1', 'FP-1', 200, '2024-01-01'), ('f2', 'c2', 'FP-1', 100, '2024-01-01'), "
            "('f3', 'c3', 'FP-3', NULL, '2024-01-01')");
    clear_outbox(*c);
  }

  std::string write(const std::string& name, const std::string& bytes) {
    const auto path = dir / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  int64_t rows(const std::string& table) {
    auto c = db.conn();
    return count(*c, "SELECT COUNT(*) FROM " + table);
  }
  std::vector<OutboxEntry> queued() {
    auto c = db.conn();
    return outbox(*c);
  }

  TestDb db;
  SignedInUser me{db};
  TempDir dir;
};

}  // namespace marvolt::testing
