// Extra charges and the hand changes of single dues: forgive, charge again, adjust, and the
// soft delete of extra charges.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bookkeeping/dues.hpp"
#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/pool.hpp"

namespace marvolt::commands::bookkeeping {

// Input of crear_cargo, which checks grupo_id and alumno_id against the signed-in user and trims
// concepto.
struct CargoInput {
  std::string grupo_id;
  std::string alumno_id;
  std::string concepto;
  // In cents; the default 0 is refused, so a charge needs an amount of at least 1.
  int32_t importe_centimos = 0;
  std::string fecha;
};

Result<marvolt::bookkeeping::Cuota> crear_cargo(db::DbPool& pool, CargoInput input);
Result<marvolt::bookkeeping::Cuota> perdonar_cuota(db::DbPool& pool, std::string id, std::optional<std::string> motivo);
Result<marvolt::bookkeeping::Cuota> volver_a_cobrar(db::DbPool& pool, std::string id);
Result<marvolt::bookkeeping::Cuota> ajustar_cuota(db::DbPool& pool, std::string id, std::optional<int32_t> importe_centimos,
                                         std::optional<std::string> motivo);
// Fails with not found when no row changes, unlike borrar_cobro, which then succeeds.
Result<void> borrar_cargo(db::DbPool& pool, std::string id);
Result<marvolt::bookkeeping::Cuota> restaurar_cargo(db::DbPool& pool, std::string id);

}  // namespace marvolt::commands::bookkeeping

// A field added to CargoInput has to be named here too to take part in the JSON.
MV_RECORD(marvolt::commands::bookkeeping::CargoInput, grupo_id, alumno_id, concepto, importe_centimos, fecha);
