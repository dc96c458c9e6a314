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
#include "core/json_list_text.hpp"
#include "db/pool.hpp"

namespace marvolt::dispatch {
class CommandTable;
}

namespace marvolt::commands {

Result<marvolt::bookkeeping::ResumenCuentas> cuentas_resumen(db::DbPool& pool, std::string usuario_id, std::string desde,
                                                    std::string hasta, std::string modo);
// The cash book and the debtors are answered as the text of their lists, each line written into
// it as it is made: neither list is ever held whole, nor as a tree.
Result<codec::ListText> cuentas_movimientos(db::DbPool& pool, std::string usuario_id, std::string desde,
                                            std::string hasta);
Result<codec::ListText> cuentas_deudores(db::DbPool& pool, std::string usuario_id);
Result<std::vector<marvolt::bookkeeping::Lectura>> cuentas_lecturas(db::DbPool& pool, std::string usuario_id,
                                                           std::optional<std::string> grupo_id, std::string desde,
                                                           std::string hasta);

void register_cuentas_informes(dispatch::CommandTable& t);

}  // namespace marvolt::commands
