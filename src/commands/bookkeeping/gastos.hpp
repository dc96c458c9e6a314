// Expenses, recurring expenses with their planned expenses, and the payout of a course's split,
// booked as a paid expense.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bookkeeping/expenses.hpp"
#include "core/error.hpp"
#include "db/pool.hpp"

namespace marvolt::commands::bookkeeping {

// Creation names the user who will hold the expense, while the three changes and the deletion
// below take the id alone.
Result<marvolt::bookkeeping::Gasto> crear_gasto(db::DbPool& pool, std::string usuario_id, marvolt::bookkeeping::GuardarGastoInput input);
Result<marvolt::bookkeeping::Gasto> actualizar_gasto(db::DbPool& pool, std::string id, marvolt::bookkeeping::GuardarGastoInput input);
Result<marvolt::bookkeeping::Gasto> marcar_gasto_pagado(db::DbPool& pool, std::string id, std::string fecha,
                                               std::optional<std::string> metodo);
// Deletion answers without a row, while restoring takes the same id and returns the expense, so a
// caller keeps the id to undo a deletion.
Result<void> borrar_gasto(db::DbPool& pool, std::string id);
Result<marvolt::bookkeeping::Gasto> restaurar_gasto(db::DbPool& pool, std::string id);

Result<marvolt::bookkeeping::GastoRecurrente> crear_gasto_recurrente(db::DbPool& pool, std::string usuario_id,
                                                            marvolt::bookkeeping::GuardarGastoRecurrenteInput input);
// Unlike the update of a single expense, this one takes the user as well as the id.
Result<marvolt::bookkeeping::GastoRecurrente> actualizar_gasto_recurrente(db::DbPool& pool, std::string usuario_id,
                                                                 std::string id,
                                                                 marvolt::bookkeeping::GuardarGastoRecurrenteInput input);
Result<void> borrar_gasto_recurrente(db::DbPool& pool, std::string id);
Result<std::vector<marvolt::bookkeeping::GastoRecurrente>> listar_gastos_recurrentes(db::DbPool& pool, std::string usuario_id,
                                                                            std::optional<std::string> grupo_id);
// Planned expenses come back as Gasto, the type that booked ones have too, so a caller can show
// both with the same code.
Result<std::vector<marvolt::bookkeeping::Gasto>> gastos_previstos(db::DbPool& pool, std::string usuario_id, std::string hasta);

// The amount is in whole cents held in 32 bits: 125.50 is passed as 12550. The two ends of the
// period are separate optionals, so the signature does not force them to come together.
Result<marvolt::bookkeeping::Gasto> liquidar_reparto(db::DbPool& pool, std::string usuario_id, std::string grupo_id,
                                            std::string nombre, int32_t importe_centimos, std::string fecha,
                                            std::optional<std::string> metodo,
                                            std::optional<std::string> periodo_inicio,
                                            std::optional<std::string> periodo_fin);

}  // namespace marvolt::commands::bookkeeping
