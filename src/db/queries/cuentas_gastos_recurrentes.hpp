// Recurring expenses (`gasto_recurrente`) as stored, and their reads.
//
// Every function runs on the caller's connection and opens no transaction of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

struct GastoRecurrente {
  std::string id;
  std::string usuario_id;
  std::optional<std::string> grupo_id;
  std::string categoria;
  std::string concepto;
  std::optional<std::string> proveedor;
  int32_t importe_centimos = 0;
  std::string cadencia;
  std::string inicio;
  std::optional<std::string> fin;
  std::optional<int32_t> dia_vencimiento;
  std::optional<std::string> metodo;
  bool activo = true;
  std::string created_at;
  std::string updated_at;
  bool operator==(const GastoRecurrente&) const = default;
};

// The recurring expense whether deleted or not.
Result<std::optional<GastoRecurrente>> find_gasto_recurrente(Connection& c, std::string_view id);
// The user's live recurring expenses, of one group when given, by concept.
Result<std::vector<GastoRecurrente>> query_gastos_recurrentes(Connection& c, std::string_view usuario_id,
                                                              const std::optional<std::string>& grupo_id);
// The user's live and active recurring expenses.
Result<std::vector<GastoRecurrente>> query_gastos_recurrentes_activos(Connection& c, std::string_view usuario_id);

// Inserts the recurring expense, stamped with its `created_at`.
Result<void> insert_gasto_recurrente(Connection& c, const GastoRecurrente& g);
// Rewrites the live recurring expense's fields from the row given (all but its user and stamps;
// `updated_at` is the new stamp); the rows changed.
Result<int64_t> update_gasto_recurrente(Connection& c, const GastoRecurrente& g);
// Soft-deletes a live recurring expense; the rows changed.
Result<int64_t> soft_delete_gasto_recurrente(Connection& c, std::string_view id, std::string_view now);

}  // namespace marvolt::db

MV_RECORD(marvolt::db::GastoRecurrente, id, usuario_id, grupo_id, categoria, concepto, proveedor, importe_centimos,
          cadencia, inicio, fin, dia_vencimiento, metodo, activo, created_at, updated_at);
