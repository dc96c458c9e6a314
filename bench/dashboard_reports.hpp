// The reports the bookkeeping dashboard asks for together when it opens, on the big home of
// tests/support/big_home.hpp ("today" 2026-05-20): the summary of the school year in both modes
// and that of the year before, beside which the dashboard shows it; the cash book of the year;
// the debtors; the readings of the year; the planned expenses of the next thirty days; and the
// recurring expenses.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "commands/bookkeeping/gastos.hpp"
#include "commands/bookkeeping/informes.hpp"
#include "core/json_codec.hpp"
#include "db/pool.hpp"
#include "support/big_home.hpp"

namespace marvolt::bench {

struct DashboardReport {
  std::string cmd;
  json args;
};

inline const std::vector<DashboardReport>& dashboard_reports() {
  static const std::vector<DashboardReport> all = [] {
    const std::string u = testing::kBigHomeUser;
    return std::vector<DashboardReport>{
        {"cuentas_resumen", {{"usuarioId", u}, {"desde", "2025-09"}, {"hasta", "2026-08"}, {"modo", "real"}}},
        {"cuentas_resumen", {{"usuarioId", u}, {"desde", "2025-09"}, {"hasta", "2026-08"}, {"modo", "caja"}}},
        {"cuentas_resumen", {{"usuarioId", u}, {"desde", "2024-09"}, {"hasta", "2025-08"}, {"modo", "real"}}},
        {"cuentas_movimientos", {{"usuarioId", u}, {"desde", "2025-09-01"}, {"hasta", "2026-08-31"}}},
        {"cuentas_deudores", {{"usuarioId", u}}},
        {"cuentas_lecturas", {{"usuarioId", u}, {"grupoId", nullptr}, {"desde", "2025-09"}, {"hasta", "2026-08"}}},
        {"cuentas_gastos_previstos", {{"usuarioId", u}, {"hasta", "2026-06-19"}}},
        {"cuentas_listar_gastos_recurrentes", {{"usuarioId", u}, {"grupoId", nullptr}}},
    };
  }();
  return all;
}

namespace dashboard_detail {

template <class T>
void must(const Result<T>& r, std::string_view cmd) {
  if (r) return;
  fmt::print(stderr, "{} failed: {}\n", cmd, r.error().display());
  std::abort();
}

}  // namespace dashboard_detail

// Runs the report in this process on `pool`, as its command body does on a worker, for a
// signed-in user of the big home.
inline void run_dashboard_report(db::DbPool& pool, const DashboardReport& r) {
  using dashboard_detail::must;
  const json& a = r.args;
  const std::string u = a["usuarioId"];
  if (r.cmd == "cuentas_resumen") {
    must(commands::cuentas_resumen(pool, u, a["desde"], a["hasta"], a["modo"]), r.cmd);
  } else if (r.cmd == "cuentas_movimientos") {
    must(commands::cuentas_movimientos(pool, u, a["desde"], a["hasta"]), r.cmd);
  } else if (r.cmd == "cuentas_deudores") {
    must(commands::cuentas_deudores(pool, u), r.cmd);
  } else if (r.cmd == "cuentas_lecturas") {
    must(commands::cuentas_lecturas(pool, u, std::nullopt, a["desde"], a["hasta"]), r.cmd);
  } else if (r.cmd == "cuentas_gastos_previstos") {
    must(commands::bookkeeping::gastos_previstos(pool, u, a["hasta"]), r.cmd);
  } else {
    must(commands::bookkeeping::listar_gastos_recurrentes(pool, u, std::nullopt), r.cmd);
  }
}

}  // namespace marvolt::bench
