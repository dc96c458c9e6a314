// Checks that writes which fail part-way leave the database as it was.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "db/connection.hpp"

namespace marvolt::testing {

// What the queries read (each gives one text, or null), as one text: equal texts mean nothing
// they cover changed.
inline std::string rows_snapshot(db::Connection& c, std::initializer_list<const char*> queries) {
  std::string out;
  for (const char* sql : queries) out += db::query_scalar<std::optional<std::string>>(c, sql).value().value_or("") + "\n";
  return out;
}

// A command's result with its value dropped.
template <class T>
Result<void> done(Result<T> r) {
  if (!r) return fail(r.error());
  return {};
}

using NamedWrite = std::pair<std::string, std::function<Result<void>()>>;

// Each write must fail with the error and leave the snapshot as it was.
inline void expect_each_fails_leaving_rows(const std::vector<NamedWrite>& writes, const AppError& error,
                                           const std::function<std::string()>& snapshot) {
  for (const auto& [name, run] : writes) {
    const std::string before = snapshot();
    const auto r = run();
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), error) << name;
    EXPECT_EQ(snapshot(), before) << name;
  }
}

}  // namespace marvolt::testing
