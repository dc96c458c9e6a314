// A migrated store in a fresh temporary folder, filled by one SQL script, for the benchmarks
// that read or write a large local database. Removed with its folder at the end.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "db/migrations.hpp"
#include "db/pool.hpp"

namespace marvolt::bench {

struct BenchStore {
  std::filesystem::path dir;
  std::shared_ptr<db::DbPool> pool;

  // Two connections are enough for most benchmarks; those of commands that take a second
  // connection when one is free give the program's own pool size.
  explicit BenchStore(const std::string& fill_sql, size_t connections = 2) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "mv-bench-XXXXXX").string();
    dir = std::filesystem::path(::mkdtemp(tmpl.data()));
    db::PoolOptions options;
    options.size = connections;
    pool = db::DbPool::open(dir / "marvolt.db", std::string(64, 'a'), options).value();
    auto c = pool->get().value();
    db::run_migrations(*c).value();
    if (!c->exec(fill_sql)) std::abort();
  }
  ~BenchStore() {
    pool.reset();
    std::filesystem::remove_all(dir);
  }
};

}  // namespace marvolt::bench
