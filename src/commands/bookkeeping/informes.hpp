// The bookkeeping reports: the summary by month and group, the cash book of a period, the
// debtors and the readings. All of them only read.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bookkeeping/accounts.hpp"
#include "bookkeeping/metrics.hpp"
#include "bookkeeping/readings.hpp"
#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/pool.hpp"

namespace marvolt::dispatch {
class CommandTable;
}

namespace marvolt::commands {

Result<marvolt::bookkeeping::ResumenCuentas> cuentas_resumen(db::DbPool& pool, std::string usuario_id, std::string desde,
                                                    std::string hasta, std::string modo);
// Each movement's dues are written by the bookkeeping's own writers.
Result<json> cuentas_movimientos(db::DbPool& pool, std::string usuario_id, std::string desde, std::string hasta);
// The debtors, each written straight into the reply as its record reads.
Result<std::vector<marvolt::bookkeeping::Deudor>> cuentas_deudores(db::DbPool& pool, std::string usuario_id);
Result<std::vector<marvolt::bookkeeping::Lectura>> cuentas_lecturas(db::DbPool& pool, std::string usuario_id,
                                                           std::optional<std::string> grupo_id, std::string desde,
                                                           std::string hasta);

void register_cuentas_informes(dispatch::CommandTable& t);

}  // namespace marvolt::commands
