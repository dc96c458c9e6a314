// The summary, the debtors and the readings on generated homes of years of bookkeeping, with the
// accounts out of the ordinary among the usual ones, give the very answers kept in
// tests/support/bookkeeping_reports.json, field for field: how the reports read their rows may
// change, what they answer may not. The debtors' full accounts are kept there by their figures
// and the digest of their text, and checked field for field against the account of each pair
// read on its own, one student at a time.
//
// MARVOLT_WRITE_REPORTS_FIXTURE=1 writes the file anew from the answers of the code at hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bookkeeping/accounts.hpp"
#include "bookkeeping/metrics.hpp"
#include "bookkeeping/movements.hpp"
#include "bookkeeping/readings.hpp"
#include "core/digest.hpp"
#include "core/json_codec.hpp"
#include "core/time.hpp"
#include "db/migrations.hpp"
#include "db/pool.hpp"
#include "db/queries/cuentas_cuotas.hpp"
#include "support/big_home.hpp"
#include "support/temp_dir.hpp"

namespace marvolt::bookkeeping {
namespace {

const std::filesystem::path kReportsFixture =
    std::filesystem::path(MARVOLT_SOURCE_DIR) / "tests" / "support" / "bookkeeping_reports.json";

// The homes: eight groups, one a year, and sixteen, two a year, of school years, and 24, three a
// year, on courses of a whole year of which only the twelve newest groups are active; each with
// the unusual accounts.
struct HomeOnDisk {
  const char* name;
  double books;
  testing::BigHomeShape shape = testing::BigHomeShape::school_years;
};
constexpr HomeOnDisk kReportHomes[] = {{"eight_groups", 8.0 / 150},
                                       {"sixteen_groups", 16.0 / 150},
                                       {"twelve_of_24_groups_active", 24.0 / 150, testing::BigHomeShape::twelve_active}};

using Report = std::function<Result<json>(db::Connection&)>;

template <class T>
Result<json> as_json(Result<T> r) {
  if (!r) return fail(r.error());
  return json::parse(codec::to_text(*r, json::error_handler_t::replace));
}

Fecha today() { return parse_fecha(testing::kBigHomeToday).value(); }

// The cash book's reply as its text: the command's very bytes.
template <class T>
Result<json> cash_book_text(Result<T> r) {
  if (!r) return fail(r.error());
  return json(codec::to_text(*r, json::error_handler_t::replace));
}

// Each report as its command answers it, on the home's day.
const std::vector<std::pair<std::string, Report>>& home_reports() {
  static const std::string me = testing::kBigHomeUser;
  static const std::vector<std::pair<std::string, Report>> all = {
      {"resumen real of eight years",
       [](db::Connection& c) { return as_json(calcular_metricas(c, me, "2018-09", "2026-08", "real", today())); }},
      {"resumen caja of eight years",
       [](db::Connection& c) { return as_json(calcular_metricas(c, me, "2018-09", "2026-08", "caja", today())); }},
      {"resumen real of every year",
       [](db::Connection& c) { return as_json(calcular_metricas(c, me, "2018-09", "2026-12", "real", today())); }},
      {"resumen caja of every year",
       [](db::Connection& c) { return as_json(calcular_metricas(c, me, "2018-09", "2026-12", "caja", today())); }},
      {"resumen real of a year with months to come",
       [](db::Connection& c) { return as_json(calcular_metricas(c, me, "2025-09", "2026-12", "real", today())); }},
      {"resumen caja of a year with months to come",
       [](db::Connection& c) { return as_json(calcular_metricas(c, me, "2025-09", "2026-12", "caja", today())); }},
      {"deudores", [](db::Connection& c) { return as_json(deudores_en_texto(c, me)); }},
      {"movimientos of eight years",
       [](db::Connection& c) { return cash_book_text(movimientos_en_texto(c, me, "2018-09-01", "2026-08-31")); }},
      {"movimientos of a year",
       [](db::Connection& c) { return cash_book_text(movimientos_en_texto(c, me, "2025-06-01", "2026-05-31")); }},
      {"lecturas of a year",
       [](db::Connection& c) {
         return as_json(calcular_lecturas(c, me, std::nullopt, "2025-06", "2026-05", today()));
       }},
      {"lecturas of an earlier year",
       [](db::Connection& c) {
         return as_json(calcular_lecturas(c, me, std::nullopt, "2022-09", "2023-06", today()));
       }},
      {"lecturas of this year's last group",
       [](db::Connection& c) {
         return as_json(calcular_lecturas(c, me, std::string("g-7"), "2025-09", "2026-08", today()));
       }},
      {"lecturas of the group without students",
       [](db::Connection& c) {
         return as_json(calcular_lecturas(c, me, std::string("g-sin-alumnos"), "2025-09", "2026-08", today()));
       }},
  };
  return all;
}

// What the file keeps of an answer: the whole of it, but of each debtor only the pair, the
// figures and the digest of the entry's text, and of the cash book the digest of its text with
// the number of its lines and the start of each line's digest.
json kept_form(const std::string& report, json answer) {
  if (report.starts_with("movimientos")) {
    const std::string text = answer.get<std::string>();
    std::string lines;
    const json parsed = json::parse(text);
    for (const json& line : parsed) {
      if (!lines.empty()) lines += ' ';
      lines += sha256_hex(line.dump(-1, ' ', false, json::error_handler_t::replace)).substr(0, 6);
    }
    return {{"lineas", parsed.size()}, {"sha256", sha256_hex(text)}, {"por_linea", lines}};
  }
  if (report != "deudores") return answer;
  json out = json::array();
  for (const json& d : answer) {
    const json& k = d["cuenta"];
    out.push_back({{"grupo_id", k["grupo_id"]},
                   {"alumno_id", k["alumno_id"]},
                   {"debe_centimos", k["debe_centimos"]},
                   {"cuotas_pendientes", k["cuotas_pendientes"]},
                   {"a_favor_centimos", k["a_favor_centimos"]},
                   {"estado", k["estado"]},
                   {"sha256", sha256_hex(d.dump())}});
  }
  return out;
}

// Each field that differs, by its path, with the value expected and the one given; the first few.
std::string field_differences(const json& before, const json& now) {
  std::string out;
  int shown = 0;
  for (const json& op : json::diff(before, now)) {
    if (++shown > 20) break;
    const json::json_pointer at(op["path"].get<std::string>());
    out += fmt::format("\n  {} {}: expected {}, given {}", op["op"].get<std::string>(), at.to_string(),
                       before.contains(at) ? before[at].dump() : "nothing", now.contains(at) ? now[at].dump() : "nothing");
  }
  return out;
}

// Of two cash books as kept, where their lines first differ.
std::string first_different_line(const json& before, const json& now) {
  std::istringstream a(before.value("por_linea", "")), b(now.value("por_linea", ""));
  std::string x, y;
  for (size_t line = 0;; ++line) {
    const bool more_a = static_cast<bool>(a >> x), more_b = static_cast<bool>(b >> y);
    if (!more_a && !more_b) return "\n  the lines are alike";
    if (more_a != more_b || x != y) return fmt::format("\n  the lines differ from line {} on", line);
  }
}

class BookkeepingReportsOnHomes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    set_fixed_clock(parse_iso_instant(testing::kBigHomeNow));
    for (const HomeOnDisk& h : kReportHomes) {
      auto& home = homes()[h.name];
      home.dir = std::make_unique<testing::TempDir>();
      db::PoolOptions options;
      options.size = 1;
      options.create_timeout = std::chrono::seconds(60);
      home.pool = db::DbPool::open(home.dir->path() / "marvolt.db", std::string(64, 'h'), options).value();
      auto c = home.pool->get().value();
      ASSERT_TRUE(db::run_migrations(*c));
      const auto filled = testing::fill_big_home(
          *c, testing::BigHomeOptions{.scales = {0.004, h.books}, .shape = h.shape, .edge_cases = true, .synced = true});
      ASSERT_TRUE(filled) << filled.error().display();
    }
  }
  static void TearDownTestSuite() {
    homes().clear();
    set_fixed_clock(std::nullopt);
  }
  void SetUp() override { set_fixed_clock(parse_iso_instant(testing::kBigHomeNow)); }

  struct Home {
    std::unique_ptr<testing::TempDir> dir;
    std::shared_ptr<db::DbPool> pool;
  };
  static std::map<std::string, Home>& homes() {
    static std::map<std::string, Home> all;
    return all;
  }
  static db::PooledConnection conn(const std::string& home) { return homes().at(home).pool->get().value(); }
};

TEST_F(BookkeepingReportsOnHomes, EveryReportAnswersAsKept) {
  json answers = json::object();
  for (const HomeOnDisk& h : kReportHomes) {
    auto c = conn(h.name);
    for (const auto& [name, report] : home_reports()) {
      auto r = report(*c);
      ASSERT_TRUE(r) << h.name << ": " << name << ": " << r.error().display();
      answers[h.name][name] = kept_form(name, std::move(*r));
    }
  }
  if (const char* write = std::getenv("MARVOLT_WRITE_REPORTS_FIXTURE"); write && std::string(write) == "1") {
    // One line a report, so that a change shows as the reports it touches.
    std::ofstream out(kReportsFixture);
    out << "{";
    for (const HomeOnDisk& h : kReportHomes) {
      out << (h.name == kReportHomes[0].name ? "\n" : ",\n") << json(h.name).dump() << ": {";
      bool first = true;
      for (const auto& [name, report] : home_reports()) {
        out << (first ? "\n  " : ",\n  ") << json(name).dump() << ": " << answers[h.name][name].dump();
        first = false;
      }
      out << "\n}";
    }
    out << "\n}\n";
    GTEST_SKIP() << "wrote " << kReportsFixture;
  }
  std::ifstream in(kReportsFixture);
  ASSERT_TRUE(in) << "cannot read " << kReportsFixture;
  const json kept = json::parse(in);
  for (const HomeOnDisk& h : kReportHomes)
    for (const auto& [name, report] : home_reports()) {
      SCOPED_TRACE(fmt::format("{}: {}", h.name, name));
      ASSERT_TRUE(kept.contains(h.name) && kept[h.name].contains(name));
      const json& before = kept[h.name][name];
      const json& now = answers[h.name][name];
      EXPECT_EQ(before, now) << (name.starts_with("movimientos") ? first_different_line(before, now)
                                                                : field_differences(before, now));
    }
}

// The homes hold what the file is meant to try: the unusual accounts give the answers their shapes.
TEST_F(BookkeepingReportsOnHomes, TheHomesHoldTheUnusualAccounts) {
  auto c = conn("eight_groups");
  const auto pares = db::query_pares_con_cuotas_activas(*c, testing::kBigHomeUser);
  ASSERT_TRUE(pares);
  bool credit = false, partial = false, forgiven = false, to_come = false, set_apart = false, deleted_group = false;
  for (const db::ParConCuotaActiva& p : *pares) {
    deleted_group = deleted_group || p.grupo_id == "g-1";
    const auto cuenta = cuenta_de_alumno(*c, p.grupo_id, p.alumno_id);
    if (!cuenta) continue;
    credit = credit || cuenta->a_favor_centimos > 0;
    set_apart = set_apart || cuenta->cobro_desde.has_value();
    for (const CuotaImputada& q : cuenta->cuotas) {
      partial = partial || q.estado_pago == "parcial";
      forgiven = forgiven || q.estado_pago == "perdonada";
      to_come = to_come || q.cuota.periodo_inicio > testing::kBigHomeToday;
    }
  }
  EXPECT_TRUE(credit && partial && forgiven && to_come && set_apart && !deleted_group)
      << credit << partial << forgiven << to_come << set_apart << deleted_group;
  const auto resumen = calcular_metricas(*c, testing::kBigHomeUser, "2025-09", "2026-12", "real", today());
  ASSERT_TRUE(resumen);
  bool listed_without_students = false;
  for (const ResumenGrupo& g : resumen->grupos) listed_without_students |= g.grupo_id == "g-sin-alumnos";
  EXPECT_TRUE(listed_without_students);
  const auto lecturas = calcular_lecturas(*c, testing::kBigHomeUser, std::nullopt, "2025-06", "2026-05", today());
  ASSERT_TRUE(lecturas);
  EXPECT_EQ(lecturas->size(), 3u);
}

// Every debtor's account is the one its pair gives read alone, and the list holds every pair that
// owes, most owed first, those owing alike in the pairs' order.
TEST_F(BookkeepingReportsOnHomes, TheDebtorsAreTheAccountsOfEachPairReadAlone) {
  for (const HomeOnDisk& h : kReportHomes) {
    SCOPED_TRACE(h.name);
    auto c = conn(h.name);
    const auto pares = db::query_pares_con_cuotas_activas(*c, testing::kBigHomeUser);
    ASSERT_TRUE(pares);
    std::vector<Deudor> solos;
    for (const db::ParConCuotaActiva& p : *pares) {
      auto cuenta = cuenta_de_alumno(*c, p.grupo_id, p.alumno_id);
      if (!cuenta) {
        ASSERT_EQ(cuenta.error().kind(), AppError::Kind::NotFound) << cuenta.error().display();
        continue;
      }
      if (cuenta->debe_centimos > 0) solos.push_back(Deudor{p.grupo_nombre, std::move(*cuenta)});
    }
    std::stable_sort(solos.begin(), solos.end(),
                     [](const Deudor& a, const Deudor& b) { return a.cuenta.debe_centimos > b.cuenta.debe_centimos; });
    const auto deudores = cuentas_con_cuotas_activas(*c, testing::kBigHomeUser);
    ASSERT_TRUE(deudores);
    ASSERT_GT(solos.size(), 20u);
    const json given = json::parse(codec::to_text(*deudores)), alone = json::parse(codec::to_text(solos));
    EXPECT_EQ(given, alone) << field_differences(alone, given);
  }
}

}  // namespace
}  // namespace marvolt::bookkeeping
