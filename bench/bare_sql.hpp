// Statements prepared once on one connection and stepped with the C API: every column of every
// row read, texts copied, blobs turned into base64, so that the engine and the encoder do the
// work they do under the commands.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/digest.hpp"

namespace marvolt::bench {

class BareSql {
 public:
  explicit BareSql(sqlite3* db) : db_(db) {}
  ~BareSql() {
    for (auto& [sql, st] : cache_) sqlite3_finalize(st);
  }
  BareSql(const BareSql&) = delete;
  BareSql& operator=(const BareSql&) = delete;

  // Steps the statement with its text parameters, and an integer after them when given; gives
  // the number of rows.
  size_t rows(const std::string& sql, std::initializer_list<std::string_view> texts = {},
              int64_t integer = INT64_MIN) {
    sqlite3_stmt* st = prepare(sql);
    int i = 0;
    for (std::string_view t : texts) sqlite3_bind_text(st, ++i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
    if (integer != INT64_MIN) sqlite3_bind_int64(st, ++i, integer);
    size_t n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      ++n;
      for (int col = 0, cols = sqlite3_column_count(st); col < cols; ++col) read(st, col);
    }
    sqlite3_reset(st);
    return n;
  }
  // Steps a statement that writes, with two texts and an integer.
  void write(const std::string& sql, std::string_view a, std::string_view b, int64_t c) {
    sqlite3_stmt* st = prepare(sql);
    sqlite3_bind_text(st, 1, a.data(), static_cast<int>(a.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 3, c);
    if (sqlite3_step(st) != SQLITE_DONE) std::abort();
    sqlite3_reset(st);
  }
  void exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }

 private:
  sqlite3_stmt* prepare(const std::string& sql) {
    sqlite3_stmt*& st = cache_[sql];
    if (!st && sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      fmt::print(stderr, "{}\n{}\n", sqlite3_errmsg(db_), sql);
      std::abort();
    }
    return st;
  }
  void read(sqlite3_stmt* st, int col) {
    switch (sqlite3_column_type(st, col)) {
      case SQLITE_INTEGER: sink_ += sqlite3_column_int64(st, col); break;
      case SQLITE_FLOAT: sink_ += static_cast<int64_t>(sqlite3_column_double(st, col)); break;
      case SQLITE_TEXT: text_.assign(reinterpret_cast<const char*>(sqlite3_column_text(st, col))); break;
      case SQLITE_BLOB:
        sink_ += static_cast<int64_t>(base64_encode(std::string_view(static_cast<const char*>(sqlite3_column_blob(st, col)),
                                                                     static_cast<size_t>(sqlite3_column_bytes(st, col))))
                                          .size());
        break;
      default: break;
    }
  }
  sqlite3* db_;
  std::map<std::string, sqlite3_stmt*> cache_;
  int64_t sink_ = 0;
  std::string text_;
};

}  // namespace marvolt::bench
