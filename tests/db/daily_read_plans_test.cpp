// The daily reads never scan a table once for every row of another: each read runs on a small
// big home while the statements it runs are recorded, and the engine's plan of every one of them
// is searched for a whole-table scan (or an index built on the fly) inside a loop, that is as
// an inner table of a join or within a correlated subquery. Nor do they run a statement for
// each row of a list.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "build_config.hpp"
#include "commands/artistas.hpp"
#include "commands/asistencia.hpp"
#include "commands/bookkeeping/cuentas_cursos.hpp"
#include "commands/bookkeeping/informes.hpp"
#include "commands/canciones.hpp"
#include "commands/danzas.hpp"
#include "commands/elencos.hpp"
#include "commands/grupos.hpp"
#include "commands/library.hpp"
#include "commands/root_elenco_share.hpp"
#include "commands/sesiones.hpp"
#include "core/time.hpp"
#include "db/migrations.hpp"
#include "platform/keychain.hpp"
#include "profile/notifications.hpp"
#include "security/keychain.hpp"
#include "support/big_home.hpp"
#include "support/fake_server.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"
#include "support/test_tokens.hpp"

namespace marvolt {
namespace {

// Every statement the connection runs while the recorder lives, with the first read that ran
// it and the most times one read ran it.
class StatementRecorder {
 public:
  struct Seen {
    std::string read;
    int most_runs = 0;
  };
  explicit StatementRecorder(sqlite3* db) : db_(db) {
    sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &StatementRecorder::on_statement, this);
  }
  ~StatementRecorder() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
  StatementRecorder(const StatementRecorder&) = delete;
  StatementRecorder& operator=(const StatementRecorder&) = delete;
  const std::map<std::string, Seen>& statements() const { return statements_; }
  void set_read(std::string name) {
    read_ = std::move(name);
    runs_.clear();
  }

 private:
  static int on_statement(unsigned, void* self, void* stmt, void* text) {
    // A statement a trigger runs reports itself as a comment; reads fire none.
    if (static_cast<const char*>(text)[0] == '-') return 0;
    auto* r = static_cast<StatementRecorder*>(self);
    if (const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt))) {
      Seen& seen = r->statements_.try_emplace(sql, Seen{r->read_}).first->second;
      seen.most_runs = std::max(seen.most_runs, ++r->runs_[sql]);
    }
    return 0;
  }
  sqlite3* db_;
  std::string read_;
  std::map<std::string, int> runs_;  // of the current read
  std::map<std::string, Seen> statements_;
};

struct PlanStep {
  int id = 0;
  int parent = 0;
  std::string detail;
};

bool starts_with(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

bool is_loop(const PlanStep& s) { return starts_with(s.detail, "SCAN ") || starts_with(s.detail, "SEARCH "); }

// A subquery the engine runs once per statement; a correlated one runs again for each outer row.
bool runs_once(const PlanStep& s) {
  for (std::string_view once : {"SCALAR SUBQUERY", "LIST SUBQUERY", "MATERIALIZE ", "CO-ROUTINE "})
    if (starts_with(s.detail, once)) return true;
  return false;
}

// The name a step reads: "SCAN t USING …" gives "t".
std::string step_target(const PlanStep& s) {
  const size_t from = s.detail.find(' ') + 1;
  return s.detail.substr(from, s.detail.find(' ', from) - from);
}

// The columns a step looks its rows up by ("SEARCH t USING INDEX i (a=? AND b>?)" gives "a"),
// those compared for equality that lead the index.
std::vector<std::string> equal_columns(const std::string& detail) {
  std::vector<std::string> out;
  const size_t open = detail.find(" (");
  if (open == std::string::npos) return out;
  static const std::regex term(R"((\w+)=\?)");
  const std::string inside = detail.substr(open + 2, detail.find(')', open) - open - 2);
  for (std::sregex_iterator it(inside.begin(), inside.end(), term), end; it != end; ++it) out.push_back((*it)[1]);
  return out;
}

// Whether a step's index search is by flags only (columns that hold nothing but 0 and 1), so
// that it picks a large share of its table: inside a loop that is a scan by another name.
bool searches_by_flags(sqlite3* db, const std::string& detail) {
  static const std::regex by_index(R"(USING (?:COVERING )?INDEX (\w+) )");
  std::smatch m;
  const std::vector<std::string> columns = equal_columns(detail);
  if (!std::regex_search(detail, m, by_index) || columns.empty()) return false;
  const auto number = [&](const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    int n = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    return n;
  };
  sqlite3_stmt* st = nullptr;
  std::string table;
  sqlite3_prepare_v2(db, "SELECT tbl_name FROM sqlite_master WHERE type = 'index' AND name = ?", -1, &st, nullptr);
  sqlite3_bind_text(st, 1, m[1].str().c_str(), -1, SQLITE_TRANSIENT);
  if (sqlite3_step(st) == SQLITE_ROW) table = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  if (table.empty() || number("SELECT COUNT(*) FROM " + table) < 8) return false;
  for (const std::string& c : columns)
    if (number("SELECT COUNT(*) FROM " + table + " WHERE " + c + " NOT IN (0, 1)") != 0) return false;
  return true;
}

// The step of a statement's plan that reads a whole table for each row of an outer loop (an
// inner table of a join, or any table of a correlated subquery), or that build an index of a
// table on the fly, since a stored one is missing; and, of a statement the read runs for each of
// its rows, any whole-table scan. Scanning a subquery's rows as they are made costs what the
// subquery's own steps cost, which are checked in their turn.
std::vector<std::string> scans_in_loops(sqlite3* db, const std::string& sql, bool runs_per_row) {
  std::vector<PlanStep> steps;
  sqlite3_stmt* st = nullptr;
  const std::string explain = "EXPLAIN QUERY PLAN " + sql;
  if (sqlite3_prepare_v2(db, explain.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return {std::string("cannot explain: ") + sqlite3_errmsg(db)};
  }
  while (sqlite3_step(st) == SQLITE_ROW)
    steps.push_back({sqlite3_column_int(st, 0), sqlite3_column_int(st, 1),
                     reinterpret_cast<const char*>(sqlite3_column_text(st, 3))});
  sqlite3_finalize(st);
  std::map<int, const PlanStep*> by_id;
  std::set<std::string> coroutines, materialized;
  for (const PlanStep& s : steps) {
    by_id[s.id] = &s;
    if (starts_with(s.detail, "CO-ROUTINE ")) coroutines.insert(step_target(s));
    if (starts_with(s.detail, "MATERIALIZE ")) materialized.insert(step_target(s));
  }
  const auto correlated = [&](const PlanStep& step) {
    for (const PlanStep* s = &step; s; s = by_id.count(s->parent) ? by_id.at(s->parent) : nullptr)
      if (starts_with(s->detail, "CORRELATED ")) return true;
    return false;
  };
  const auto in_loop = [&](const PlanStep& step) {
    for (const PlanStep* s = &step; s; s = by_id.count(s->parent) ? by_id.at(s->parent) : nullptr) {
      if (starts_with(s->detail, "CORRELATED ")) return true;
      if (runs_once(*s)) return false;
      if (is_loop(*s))
        for (const PlanStep& other : steps)
          if (other.parent == s->parent && other.id < s->id && is_loop(other)) return true;
    }
    return false;
  };
  // The column an id list feeds ("x.col IN (SELECT value FROM json_each(?))"), by its table's name.
  std::map<std::string, std::string> listed;
  static const std::regex id_list(R"((?:(\w+)\.)?(\w+) IN \(SELECT value FROM json_each)");
  for (std::sregex_iterator it(sql.begin(), sql.end(), id_list), end; it != end; ++it)
    listed[(*it)[1].str()] = (*it)[2];
  std::vector<std::string> out;
  for (const PlanStep& s : steps) {
    if (!is_loop(s)) continue;
    const std::string target = step_target(s);
    const bool scan = starts_with(s.detail, "SCAN ") && target != "CONSTANT" && !coroutines.contains(target);
    const bool built = s.detail.find("AUTOMATIC") != std::string::npos;
    const bool table = s.detail.find("VIRTUAL TABLE") == std::string::npos;
    const std::vector<std::string> keys = equal_columns(s.detail);
    const auto list = listed.find(target);
    const bool walks_list = list != listed.end() && std::ranges::find(keys, list->second) != keys.end();
    if ((scan && (in_loop(s) || (runs_per_row && table))) || (built && (!materialized.contains(target) || correlated(s))) ||
        (in_loop(s) && (walks_list || searches_by_flags(db, s.detail))))
      out.push_back(s.detail);
  }
  return out;
}

class DailyReadPlansTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_fixed_clock(parse_iso_instant(testing::kBigHomeNow));
    // One connection, so that every read runs on the one the recorder watches.
    db::PoolOptions options;
    options.size = 1;
    options.create_timeout = std::chrono::seconds(60);
    pool_ = db::DbPool::open(dir_ / "marvolt.db", std::string(64, 'k'), options).value();
    auto c = pool_->get().value();
    ASSERT_TRUE(db::run_migrations(*c));
    auto filled = testing::fill_big_home(*c, 0.02);
    ASSERT_TRUE(filled) << filled.error().display();
    platform::set_keychain_store(keychain_);
    const std::string token =
        testing::TokenKeys::rs256(testing::TokenKeys::claims(testing::kBigHomeUser, testing::unix_now_seconds() + 3600));
    ASSERT_TRUE(keychain_->set(build::APP_IDENTIFIER, security::SESSION_ACCESS, token));
    server_.route("POST", "/api/notifications/list", {testing::Reply::json(200, "[]")});
  }
  void TearDown() override {
    platform::set_keychain_store(nullptr);
    set_fixed_clock(std::nullopt);
  }

  testing::TempDir dir_;
  std::shared_ptr<db::DbPool> pool_;
  testing::TokenKeys keys_;
  std::shared_ptr<platform::MemoryKeychainStore> keychain_ = std::make_shared<platform::MemoryKeychainStore>();
  testing::FakeServer server_;
  testing::ScopedClientHooks hooks_{server_};
  testing::RecordingApp app_;
};

template <class T>
bool ran(const Result<T>& r) {
  if (!r) ADD_FAILURE() << r.error().display();
  return r.has_value();
}

TEST_F(DailyReadPlansTest, NoDailyReadScansATableInsideALoop) {
  const std::string me = testing::kBigHomeUser;
  const std::string grupo = "g-2";   // in its course this year
  const std::string antiguo = "g-0";  // of 2018
  db::DbPool& pool = *pool_;
  db::CancionFilter pool_songs;
  pool_songs.pool_usuario_id = me;
  db::DanzaFilter search;
  search.texto_busqueda = "luz";
  db::CancionFilter song_search;
  song_search.texto_busqueda = "agua";
  const std::vector<std::pair<const char*, std::function<bool()>>> reads = {
      {"list_upcoming_birthdays", [&] { return ran(commands::list_upcoming_birthdays(pool, me, 30)); }},
      {"list_grupos", [&] { return ran(commands::list_grupos(pool, me, std::nullopt)); }},
      {"get_alumnos_with_stats", [&] { return ran(commands::get_alumnos_with_stats(pool, grupo)); }},
      {"get_group_statistics", [&] { return ran(commands::get_group_statistics(pool, grupo)); }},
      {"get_group_summary_stats", [&] { return ran(commands::get_group_summary_stats(pool, grupo)); }},
      {"get_group_alerts", [&] { return ran(commands::get_group_alerts(pool, grupo)); }},
      {"get_vivencia_distribution", [&] { return ran(commands::get_vivencia_distribution(pool, grupo)); }},
      {"list_group_history", [&] { return ran(commands::list_group_history(pool, grupo)); }},
      {"list_group_history of an old group", [&] { return ran(commands::list_group_history(pool, antiguo)); }},
      {"list_alumno_attendance", [&] { return ran(commands::list_alumno_attendance(pool, "al-45")); }},
      {"list_grupos_for_alumno", [&] { return ran(commands::list_grupos_for_alumno(pool, "al-45")); }},
      {"cuentas_grupo", [&] { return ran(commands::bookkeeping::cuentas_grupo(pool, grupo)); }},
      {"cuentas_resumen", [&] { return ran(commands::cuentas_resumen(pool, me, "2025-06", "2026-05", "real")); }},
      {"cuentas_resumen of eight years",
       [&] { return ran(commands::cuentas_resumen(pool, me, "2018-09", "2026-12", "caja")); }},
      {"cuentas_movimientos",
       [&] { return ran(commands::cuentas_movimientos(pool, me, "2025-06-01", "2026-05-31")); }},
      {"cuentas_deudores", [&] { return ran(commands::cuentas_deudores(pool, me)); }},
      {"cuentas_lecturas",
       [&] { return ran(commands::cuentas_lecturas(pool, me, std::nullopt, "2025-06", "2026-05")); }},
      {"cuentas_lecturas of a group",
       [&] { return ran(commands::cuentas_lecturas(pool, me, grupo, "2025-06", "2026-05")); }},
      {"list_canciones of the pool", [&] { return ran(commands::list_canciones(pool, pool_songs)); }},
      {"list_canciones search", [&] { return ran(commands::list_canciones(pool, song_search)); }},
      {"list_artistas", [&] { return ran(commands::list_artistas(pool, std::nullopt, std::nullopt, 100, 0)); }},
      {"list_danzas", [&] { return ran(commands::list_danzas(pool, std::nullopt, "es")); }},
      {"list_danzas search", [&] { return ran(commands::list_danzas(pool, search, "es")); }},
      {"list_colecciones_landing", [&] { return ran(commands::list_colecciones_landing(pool, me)); }},
      {"list_sesion_library", [&] { return ran(commands::list_sesion_library(pool, me)); }},
      {"list_elencos", [&] { return ran(commands::list_elencos(pool, me)); }},
      {"list_sesiones", [&] { return ran(commands::list_sesiones(pool, std::nullopt)); }},
      {"get_root_elenco_counts", [&] { return ran(commands::get_root_elenco_counts(pool, me)); }},
      {"list_notifications", [&] { return ran(profile::list_notifications(app_, pool, {})); }},
  };

  std::map<std::string, StatementRecorder::Seen> statements;
  {
    sqlite3* raw = pool.get().value()->raw();  // the connection goes back to the pool for the reads
    StatementRecorder recorder(raw);
    for (const auto& [name, read] : reads) {
      recorder.set_read(name);
      EXPECT_TRUE(read()) << name;
    }
    statements = recorder.statements();
  }
  ASSERT_GT(statements.size(), 50u);

  auto check = pool.get().value();
  std::vector<std::string> found;
  // A statement one read runs more than twice runs for each of its rows.
  for (const auto& [sql, seen] : statements)
    for (const std::string& step : scans_in_loops(check->raw(), sql, seen.most_runs > 2))
      found.push_back(seen.read + ": " + step + "\n    in: " + sql);
  std::string all;
  for (const std::string& f : found) all += "\n  " + f;
  EXPECT_TRUE(found.empty()) << found.size() << " scans inside loops:" << all;
}

// Every list of the small home holds dozens of rows, so a statement that one daily read runs more
// than eight times runs once for each row of a list: its cost per row comes on top of the rows.
TEST_F(DailyReadPlansTest, NoDailyReadRunsAStatementForEachRow) {
  const std::string me = testing::kBigHomeUser;
  db::DbPool& pool = *pool_;
  const std::vector<std::pair<const char*, std::function<bool()>>> reads = {
      {"list_sesiones", [&] { return ran(commands::list_sesiones(pool, std::nullopt)); }},
      {"list_colecciones_landing", [&] { return ran(commands::list_colecciones_landing(pool, me)); }},
      {"list_elencos", [&] { return ran(commands::list_elencos(pool, me)); }},
      {"list_danzas", [&] { return ran(commands::list_danzas(pool, std::nullopt, "es")); }},
      {"list_grupos", [&] { return ran(commands::list_grupos(pool, me, std::nullopt)); }},
      {"list_upcoming_birthdays", [&] { return ran(commands::list_upcoming_birthdays(pool, me, 30)); }},
      {"cuentas_resumen", [&] { return ran(commands::cuentas_resumen(pool, me, "2025-06", "2026-05", "real")); }},
      {"cuentas_lecturas",
       [&] { return ran(commands::cuentas_lecturas(pool, me, std::nullopt, "2025-06", "2026-05")); }},
      {"cuentas_deudores", [&] { return ran(commands::cuentas_deudores(pool, me)); }},
      {"cuentas_movimientos of eight years",
       [&] { return ran(commands::cuentas_movimientos(pool, me, "2018-09-01", "2026-08-31")); }},
      {"list_notifications", [&] { return ran(profile::list_notifications(app_, pool, {})); }},
  };
  std::map<std::string, StatementRecorder::Seen> statements;
  {
    StatementRecorder recorder(pool.get().value()->raw());
    for (const auto& [name, read] : reads) {
      recorder.set_read(name);
      EXPECT_TRUE(read()) << name;
    }
    statements = recorder.statements();
  }
  std::string all;
  for (const auto& [sql, seen] : statements)
    if (seen.most_runs > 8) all += fmt::format("\n  {}: {} times\n    {}", seen.read, seen.most_runs, sql);
  EXPECT_TRUE(all.empty()) << "statements run for each row:" << all;
}

}  // namespace
}  // namespace marvolt
