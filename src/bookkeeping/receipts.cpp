/*
 * Builds receipt numbers, reads the sequence back out of stored ones and works out the next.
 * siguiente_secuencia passes the numbers found under a prefix through secuencia_de_recibo and adds
 * one to the largest. Nothing is reserved or written here.
 */
#include "bookkeeping/receipts.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "db/queries/cuentas_recibos.hpp"

namespace marvolt::bookkeeping {

namespace {

bool is_ascii_letter(char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); }

}  // namespace

std::string prefijo_recibo(int64_t year) { return fmt::format("R-{}-", year); }

// For 2024, 7 gives R-2024-007 and 1234 gives R-2024-1234.
std::string numero_recibo(int64_t year, uint64_t n) { return fmt::format("{}{:03}", prefijo_recibo(year), n); }

std::optional<uint64_t> secuencia_de_recibo(std::string_view numero, std::string_view prefijo) {
  if (!numero.starts_with(prefijo)) return std::nullopt;
  // With the prefix "R-2024-", R-2024-012B leaves "012" once its letter is dropped, which reads as
  // 12.
  std::string_view cola = numero.substr(prefijo.size());
  while (!cola.empty() && is_ascii_letter(cola.back())) cola.remove_suffix(1);
  if (cola.starts_with('+')) cola.remove_prefix(1);
  if (cola.empty()) return std::nullopt;
  constexpr uint64_t kMayor = std::numeric_limits<uint64_t>::max();
  uint64_t n = 0;
  for (const char ch : cola) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const auto cifra = static_cast<uint64_t>(ch - '0');
    // Checked before multiplying, since an unsigned overflow would wrap to a small number without
    // notice.
    if (n > (kMayor - cifra) / 10) return std::nullopt;
    n = n * 10 + cifra;
  }
  return n;
}

Result<uint64_t> siguiente_secuencia(db::Connection& c, std::string_view usuario_id, std::string_view prefijo) {
  // The largest is found by number, because as text R-2024-1000 sorts before R-2024-999. Numbers
  // that cannot be read are skipped.
  uint64_t mayor = 0;
  for (const std::string& numero : MV_TRY(db::query_recibo_numeros(c, usuario_id, fmt::format("{}%", prefijo))))
    if (const auto n = secuencia_de_recibo(numero, prefijo)) mayor = std::max(mayor, *n);
  // Past the largest number the sequence would start over and repeat numbers already issued.
  if (mayor == std::numeric_limits<uint64_t>::max())
    return fail(AppError::validation(fmt::format("no quedan números de recibo con el prefijo {}", prefijo)));
  return mayor + 1;
}

}  // namespace marvolt::bookkeeping
