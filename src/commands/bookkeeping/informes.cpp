/*
 * Answers four read-only bookkeeping queries for the signed-in user. Each command hands its query
 * to one shared helper, which checks the user id, borrows a connection and passes both on, so no
 * command does its own check. The summary and the readings also receive today's local date from
 * here instead of looking it up themselves. The registration at the end ties the commands to the
 * names under which they and their arguments are called.
 */
#include "commands/bookkeeping/informes.hpp"

#include "bookkeeping/accounts.hpp"
#include "bookkeeping/movements.hpp"
#include "commands/acting_user.hpp"
#include "dispatch/command_table.hpp"

namespace marvolt::commands {

namespace {

// Runs a report for the signed-in user named by `usuario_id` on one pooled connection, given
// back before the reply is written.
template <class F>
auto informe(db::DbPool& pool, const std::string& usuario_id, F&& body)
    -> decltype(body(std::declval<db::Connection&>(), std::string())) {
  // The user is checked before a connection is taken, so a refused call does not occupy the pool.
  // MV_TRY returns the error early, which is why the return type, deduced from the body, has to be
  // a Result.
  const std::string me = MV_TRY(require_acting_user(usuario_id));
  auto conn = MV_TRY(pool.get());
  // The body gets the checked id and not the raw argument; a query should use `me`.
  return body(*conn, me);
}

}  // namespace

Result<marvolt::bookkeeping::ResumenCuentas> cuentas_resumen(db::DbPool& pool, std::string usuario_id, std::string desde,
                                                    std::string hasta, std::string modo) {
  return informe(pool, usuario_id, [&](db::Connection& c, const std::string& me) {
    return marvolt::bookkeeping::calcular_metricas(c, me, desde, hasta, modo, marvolt::bookkeeping::hoy_local());
  });
}

Result<codec::ListText> cuentas_movimientos(db::DbPool& pool, std::string usuario_id, std::string desde,
                                            std::string hasta) {
  return informe(pool, usuario_id, [&](db::Connection& c, const std::string& me) {
    return marvolt::bookkeeping::movimientos_en_texto(c, me, desde, hasta);
  });
}

Result<codec::ListText> cuentas_deudores(db::DbPool& pool, std::string usuario_id) {
  return informe(pool, usuario_id, [&](db::Connection& c, const std::string& me) {
    return marvolt::bookkeeping::deudores_en_texto(c, me);
  });
}

Result<std::vector<marvolt::bookkeeping::Lectura>> cuentas_lecturas(db::DbPool& pool, std::string usuario_id,
                                                           std::optional<std::string> grupo_id, std::string desde,
                                                           std::string hasta) {
  return informe(pool, usuario_id, [&](db::Connection& c, const std::string& me) {
    return marvolt::bookkeeping::calcular_lecturas(c, me, grupo_id, desde, hasta, marvolt::bookkeeping::hoy_local());
  });
}

void register_cuentas_informes(dispatch::CommandTable& t) {
  // The names follow the order of the function's parameters after the pool. These are nearly all
  // strings, so swapping "desde" and "hasta" here would still compile and would turn the period
  // round.
  t.family("marvolt_lib::commands::cuentas")
      .async("cuentas_resumen", cuentas_resumen, {"usuarioId", "desde", "hasta", "modo"})
      .async("cuentas_movimientos", cuentas_movimientos, {"usuarioId", "desde", "hasta"})
      .async("cuentas_deudores", cuentas_deudores, {"usuarioId"})
      .async("cuentas_lecturas", cuentas_lecturas, {"usuarioId", "grupoId", "desde", "hasta"});
}

}  // namespace marvolt::commands
