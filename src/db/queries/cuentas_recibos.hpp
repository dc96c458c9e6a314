// Receipts of payments (`registro_pago`'s receipt columns): the numbers already issued to a user,
// the deletion state of the user's payment, and the number written on it.
//
// Every function runs on the caller's connection and opens no transaction of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/connection.hpp"

namespace marvolt::db {

// The receipt numbers of the user's payments that match the LIKE pattern.
Result<std::vector<std::string>> query_recibo_numeros(Connection& c, std::string_view usuario_id,
                                                      std::string_view pattern);
// Whether the user's payment is soft-deleted; none when the user has no payment with the id.
Result<std::optional<bool>> find_cobro_eliminado(Connection& c, std::string_view usuario_id, std::string_view id);
// Writes the receipt's number, concept and issue stamp on the payment.
Result<void> write_recibo(Connection& c, std::string_view cobro_id, std::string_view numero,
                          std::string_view concepto, std::string_view now);

}  // namespace marvolt::db
