// Expenses (`gasto`) as stored, paid or planned, and the reads and writes of the rows. The outbox
// records of these changes are the caller's.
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

struct Gasto {
  std::string id;
  std::string usuario_id;
  std::optional<std::string> grupo_id;
  std::string categoria;
  std::string concepto;
  std::optional<std::string> proveedor;
  int32_t importe_centimos = 0;
  std::string fecha;
  std::optional<std::string> metodo;
  std::optional<std::string> periodo_inicio;
  std::optional<std::string> periodo_fin;
  std::string estado;
  std::optional<std::string> recurrente_id;
  std::optional<std::string> notas;
  std::string created_at;
  std::string updated_at;
  bool operator==(const Gasto&) const = default;
};

// The expense whether deleted or not.
Result<std::optional<Gasto>> find_gasto(Connection& c, std::string_view id);
// The user's live planned expenses dated up to the day, by date then concept.
Result<std::vector<Gasto>> query_gastos_previstos_hasta(Connection& c, std::string_view usuario_id,
                                                        std::string_view hasta);
// The user's live expenses dated in the period or whose period overlaps it, newest first.
Result<std::vector<Gasto>> query_gastos_del_periodo(Connection& c, std::string_view usuario_id,
                                                    std::string_view desde, std::string_view hasta);
// The user's live expenses.
Result<std::vector<Gasto>> query_gastos_de_usuario(Connection& c, std::string_view usuario_id);
// Those of them dated from `desde` to before `tras` or whose period starts before `tras` and
// ends on `desde` or later, in the same order.
Result<std::vector<Gasto>> query_gastos_de_usuario_entre(Connection& c, std::string_view usuario_id,
                                                         std::string_view desde, std::string_view tras);
// The live planned expenses of the recurrence.
Result<std::vector<std::string>> query_previstos_de_recurrente(Connection& c, std::string_view recurrente_id);

// Inserts the expense with no recurrence, stamped with its `created_at`.
Result<void> insert_gasto(Connection& c, const Gasto& g);
// Inserts the planned (or paid) expense of a recurrence, without notes, unless its id is taken;
// the rows inserted (0 or 1).
Result<int64_t> insert_gasto_de_recurrente(Connection& c, const Gasto& g);
// Brings a live planned expense in line with the row given, when anything differs; the rows
// changed.
Result<int64_t> align_gasto_previsto(Connection& c, const Gasto& g);
// Rewrites the live expense's fields from the row given (all but its user, recurrence and
// stamps; `updated_at` is the new stamp); the rows changed.
Result<int64_t> update_gasto(Connection& c, const Gasto& g);
// Marks the live expense paid on the day, with the method when given; the rows changed.
Result<int64_t> mark_gasto_pagado(Connection& c, std::string_view id, std::string_view fecha,
                                  const std::optional<std::string>& metodo, std::string_view now);
// Revives the expense, deleted or not.
Result<void> revive_gasto(Connection& c, std::string_view id, std::string_view now);
// Soft-deletes a live expense; the rows changed.
Result<int64_t> soft_delete_gasto(Connection& c, std::string_view id, std::string_view now);

}  // namespace marvolt::db

MV_RECORD(marvolt::db::Gasto, id, usuario_id, grupo_id, categoria, concepto, proveedor, importe_centimos, fecha, metodo,
          periodo_inicio, periodo_fin, estado, recurrente_id, notas, created_at, updated_at);
