// The one-time conversion of payment records of the older model: pending payments become
// charges, the covered-period text of the others moves into their notes, and the notes of the
// converted payments become the reason of their charges. Each step writes its marker in the
// same transaction as its changes and is skipped once the marker is there.
#pragma once

#include <cstdint>

#include "core/error.hpp"
#include "db/connection.hpp"

namespace marvolt::bookkeeping {

inline constexpr const char* MARCA_PAGOS = "cuentas_migracion_pagos_v1";
inline constexpr const char* MARCA_NOTAS_PAGOS = "cuentas_migracion_pagos_notas_v1";

// The payments converted plus the notes moved; with the main step already done, the count of
// the notes step. A pending payment whose student or group row is missing stays as it is.
Result<uint32_t> convertir_pagos_legacy(db::Connection& c);
// The number of charges given a reason.
Result<uint32_t> convertir_notas_pagos_legacy(db::Connection& c);

// Euros as cents, rounded half away from zero, held within 64 bits; a non-number is 0.
int64_t euros_to_centimos(double euros);

}  // namespace marvolt::bookkeeping
