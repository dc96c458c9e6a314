/*
 * Opens the fixture database in a temporary directory and compares what two views and one song's
 * credit text return with fixed values, so that tests built on the same rows start from known
 * data.
 */
#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "support/catalog_fixture.hpp"
#include "support/temp_dir.hpp"

namespace marvolt::testing {
namespace {

TEST(CatalogFixtureTest, FillsAMigratedDatabaseAndTheViewsSeeItAsIntended) {
  TempDir dir;
  auto pool = open_catalog_db(dir.path());
  ASSERT_TRUE(pool) << pool.error().display();
  auto conn = (*pool)->get().value();
  auto ids = [&](const char* sql) {
    return db::query(*conn, sql, [](const db::Row& r) { return r.get<std::string>(0); }).value();
  };
  using V = std::vector<std::string>;
  // The vectors are compared element by element, so the query sorts by id; the next one expects a
  // single row and needs no order.
  EXPECT_EQ(ids("SELECT id FROM asociacion_visible ORDER BY id"),
            (V{"as-agua-propia", "as-agua-viva", "as-caminar-beber", "as-ronda-beber", "as-ronda-viva"}));
  EXPECT_EQ(ids("SELECT id FROM asociacion_no_instalada"), (V{"as-ronda-luna"}));
  // The credits feed the full-text column by order, then role.
  EXPECT_EQ(ids("SELECT artistas_concat FROM cancion WHERE id = 'c-beber'"),
            (V{"Vinícius de Moraes Antônio Jobim Marta Sol"}));
}

}  // namespace
}  // namespace marvolt::testing
