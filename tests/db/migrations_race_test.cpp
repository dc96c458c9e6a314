// Two connections (two processes, as far as the engine is concerned) bringing one file up to
// date at the same time.
#include <gtest/gtest.h>

#include <thread>

#include "db/migration_scripts.hpp"
#include "db/migrations.hpp"
#include "db/pool.hpp"
#include "support/temp_dir.hpp"

namespace marvolt::db {
namespace {

using testing::TempDir;

TEST(MigrationsRaceTest, EachScriptRunsOnceAndTheVersionNeverGoesDown) {
  const int total = static_cast<int>(migration_scripts().size());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    TempDir dir;
    PoolOptions one;
    one.size = 1;
    auto a = DbPool::open(dir / "marvolt.db", std::string(64, 'k'), one).value();
    auto b = DbPool::open(dir / "marvolt.db", std::string(64, 'k'), one).value();
    auto ca = a->get().value();
    auto cb = b->get().value();
    Result<int> ra = 0, rb = 0;
    std::thread ta([&] { ra = run_migrations(*ca); });
    std::thread tb([&] { rb = run_migrations(*cb); });
    ta.join();
    tb.join();
    ASSERT_TRUE(ra) << ra.error().display();
    ASSERT_TRUE(rb) << rb.error().display();
    EXPECT_EQ(*ra + *rb, total);
    EXPECT_EQ(query_scalar<int64_t>(*ca, "PRAGMA user_version").value(), total);
    EXPECT_EQ(query_scalar<int64_t>(*cb, "PRAGMA user_version").value(), total);
    // Seeds made once: the five enumerations' Spanish names and the three templates.
    EXPECT_EQ(query_scalar<int64_t>(*ca, "SELECT count(*) FROM enum_traduccion WHERE idioma = 'es'").value(), 35);
    EXPECT_EQ(query_scalar<int64_t>(*ca, "SELECT count(*) FROM plantilla_sesion").value(), 3);
    EXPECT_EQ(query_scalar<int64_t>(*ca, "SELECT count(*) FROM pragma_foreign_key_check").value(), 0);
  }
}

}  // namespace
}  // namespace marvolt::db
