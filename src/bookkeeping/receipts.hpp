// Receipt numbers: one sequence per owner and calendar year, "R-{year}-{n:03}". A payment is
// numbered once; the highest number in use is read and the new one written in one immediate
// transaction, so two connections issuing at once get consecutive numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bookkeeping/payments.hpp"
#include "core/error.hpp"
#include "db/connection.hpp"

namespace marvolt::bookkeeping {

// "R-{year}-".
std::string prefijo_recibo(int64_t year);
// The prefix and the number, zero-padded to three digits at least.
std::string numero_recibo(int64_t year, uint64_t n);
// The sequence number a stored receipt number carries after the prefix: trailing ASCII letters
// dropped, then an optional "+" and decimal digits fitting 64 bits; none otherwise.
std::optional<uint64_t> secuencia_de_recibo(std::string_view numero, std::string_view prefijo);
// One more than the highest sequence number among the owner's payments (deleted ones and every
// group of the owner included) under the prefix; 1 when there is none. Validation when the
// highest is the largest 64-bit number, since the next one could only repeat an issued number.
Result<uint64_t> siguiente_secuencia(db::Connection& c, std::string_view usuario_id, std::string_view prefijo);

}  // namespace marvolt::bookkeeping
