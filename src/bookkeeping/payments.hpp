// Payments (`registro_pago`) read with the student's names and their amount in cents (old rows
// carry euros only), the near-duplicate lookup, and the outbox record with the old columns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"
#include "db/queries/cuentas_cobros.hpp"
#include "db/outbox.hpp"

namespace marvolt::bookkeeping {

// The payment is the stored record.
using Cobro = db::Cobro;

// The payment whether deleted or not; NotFound "registro_pago {}".
Result<Cobro> cobro_por_id(db::Connection& c, std::string_view id);
// Live payments of the group, newest first.
Result<std::vector<Cobro>> cobros_del_grupo(db::Connection& c, std::string_view grupo_id);
// Live payments of the student in the group, oldest day first, then oldest creation.
Result<std::vector<Cobro>> cobros_de_alumno(db::Connection& c, std::string_view grupo_id, std::string_view alumno_id);
// The newest live payment of the same amount within three days of the date, other than the one
// excluded.
Result<std::optional<Cobro>> cobros_cercanos(db::Connection& c, std::string_view grupo_id, std::string_view alumno_id,
                                             int32_t importe_centimos, std::string_view fecha,
                                             const std::optional<std::string>& excluir_id);
json payload_cobro(const Cobro& cobro, bool eliminado);
Result<void> enqueue_cobro(db::Connection& c, const Cobro& cobro, bool eliminado, db::SyncOperation op);

}  // namespace marvolt::bookkeeping
