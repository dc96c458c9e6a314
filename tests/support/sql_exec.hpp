// Runs SQL statements on a test database, failing the test on an error.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/test_db.hpp"

namespace marvolt::testing {

inline void exec_sql(TestDb& db, const std::string& sql) {
  auto c = db.conn();
  auto r = c->exec(sql);
  ASSERT_TRUE(r) << r.error().display() << "\n" << sql;
}

}  // namespace marvolt::testing
