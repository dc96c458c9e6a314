// Payments (`registro_pago`) as the front end records, corrects, deletes and restores them. The
// outbox records of these changes are the caller's.
//
// Every function runs on the caller's connection and opens no transaction of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "db/connection.hpp"

namespace marvolt::db {

// A payment as written: its day, and its amount both in euros and in cents.
struct CobroEscrito {
  std::string id;
  std::string alumno_id;
  std::string grupo_id;
  double importe = 0;
  int32_t importe_centimos = 0;
  std::string fecha;
  std::optional<std::string> metodo;
  std::optional<std::string> notas;
};

// Inserts the payment (monthly, paid), stamped `now`.
Result<void> insert_cobro(Connection& c, const CobroEscrito& p, std::string_view now);
// Rewrites the live payment; the rows changed.
Result<int64_t> update_cobro(Connection& c, const CobroEscrito& p, std::string_view now);
// Soft-deletes a live payment; the rows changed.
Result<int64_t> soft_delete_cobro(Connection& c, std::string_view id, std::string_view now);
// Revives the payment, deleted or not.
Result<void> revive_cobro(Connection& c, std::string_view id, std::string_view now);

}  // namespace marvolt::db
