// Payments: record (charging a per-class student's class first), correct, delete, restore, and
// the lookup of a likely duplicate before one is recorded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bookkeeping/allocation.hpp"
#include "bookkeeping/payments.hpp"
#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/pool.hpp"

namespace marvolt::commands::bookkeeping {

// Input of both crear_cobro and actualizar_cobro; a correction builds the row from all of these
// fields and does not merge them with the stored ones.
struct GuardarCobroInput {
  std::string alumno_id;
  std::string grupo_id;
  // In cents; 0 or less is refused.
  int32_t importe_centimos = 0;
  std::string fecha;
  std::optional<std::string> metodo;
  // Goes through trimmed_or_none before it is stored.
  std::optional<std::string> notas;
};

// Wraps the optional payment so that finding none is still a record, with cobro empty, and not an
// error.
struct PosibleDuplicado {
  std::optional<marvolt::bookkeeping::Cobro> cobro;
};

Result<marvolt::bookkeeping::CobroImputado> crear_cobro(db::DbPool& pool, GuardarCobroInput input);
Result<marvolt::bookkeeping::Cobro> actualizar_cobro(db::DbPool& pool, std::string id, GuardarCobroInput input);
// Succeeds without change when the payment is not the user's, where correcting and restoring
// answer not found.
Result<void> borrar_cobro(db::DbPool& pool, std::string id);
Result<marvolt::bookkeeping::Cobro> restaurar_cobro(db::DbPool& pool, std::string id);
Result<PosibleDuplicado> posible_duplicado(db::DbPool& pool, std::string grupo_id, std::string alumno_id,
                                           int32_t importe_centimos, std::string fecha,
                                           std::optional<std::string> excluir_id);

}  // namespace marvolt::commands::bookkeeping

MV_RECORD(marvolt::commands::bookkeeping::GuardarCobroInput, alumno_id, grupo_id, importe_centimos, fecha, metodo, notas);
MV_RECORD(marvolt::commands::bookkeeping::PosibleDuplicado, cobro);
