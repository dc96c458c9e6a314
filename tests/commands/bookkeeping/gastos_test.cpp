// Expense, recurring-expense and split-payout commands on a real database: the soft delete and
// its NotFound answers, marking paid, regeneration inside the command's transaction, dates
// compared by their day, and another user's rows treated as absent.
#include <gtest/gtest.h>

#include "bookkeeping/movements.hpp"
#include "commands/bookkeeping/gastos.hpp"
#include "support/cuentas_fixture.hpp"

namespace marvolt::commands::bookkeeping {
namespace {

using namespace marvolt::testing;
using marvolt::bookkeeping::GuardarGastoInput;
using marvolt::bookkeeping::GuardarGastoRecurrenteInput;

// The defaults form an expense that is accepted as it stands: 50.00 in group g, already paid and
// with no method. A test changes only the fields it is about, and updates send a full input built
// the same way.
GuardarGastoInput gasto(std::string fecha = "2025-01-05", std::string estado = "pagado") {
  GuardarGastoInput in;
  in.grupo_id = "g";
  in.categoria = "sala";
  in.concepto = "Sala";
  in.importe_centimos = 5000;
  in.fecha = std::move(fecha);
  in.estado = std::move(estado);
  return in;
}

// No group is set, which the group filter and the "bloque" cadence below depend on. The start lies
// before the test's today, so creating it yields past dates as well as the next one. The spaces
// around the concept are there to be trimmed.
GuardarGastoRecurrenteInput alquiler(int32_t importe = 4000, std::string cadencia = "mensual") {
  GuardarGastoRecurrenteInput in;
  in.categoria = "sala";
  in.concepto = "  Alquiler ";
  in.importe_centimos = importe;
  in.cadencia = std::move(cadencia);
  in.inicio = "2024-11-01";
  in.activo = true;
  return in;
}

class CuentasGastos : public CuentasTest {
 protected:
  // Each row reads as date, amount, state and deleted flag joined by bars. Deleted rows are
  // included, so a count of rows alone does not show that they are live.
  std::vector<std::string> planificados(const std::string& recurrente) {
    return filas(*c, "SELECT fecha, importe_centimos, estado, eliminado FROM gasto WHERE recurrente_id = '" +
                         recurrente + "' ORDER BY fecha, eliminado");
  }
};

TEST_F(CuentasGastos, ExpensesThroughTheirLife) {
  const auto g = crear_gasto(db.pool(), me.id(), gasto()).value();
  EXPECT_EQ(g.usuario_id, me.id());
  // The method is set here so that the later mark as paid, sent without one, has a stored value to
  // keep.
  auto cambio = gasto("2025-01-06", "previsto");
  cambio.metodo = "bizum";
  EXPECT_EQ(actualizar_gasto(db.pool(), g.id, cambio).value().estado, "previsto");
  // Without a method the stored one stays; with one it is replaced; the date is kept as sent.
  auto pagado = marcar_gasto_pagado(db.pool(), g.id, "2025-01-07T09:00", std::nullopt).value();
  EXPECT_EQ(pagado.estado, "pagado");
  EXPECT_EQ(pagado.fecha, "2025-01-07T09:00");
  EXPECT_EQ(pagado.metodo, "bizum");
  EXPECT_EQ(marcar_gasto_pagado(db.pool(), g.id, "2025-01-08", "efectivo").value().metodo, "efectivo");
  EXPECT_EQ(marcar_gasto_pagado(db.pool(), g.id, "ayer", std::nullopt).error(),
            AppError::validation("fecha inválida: ayer"));
  // An empty string counts as a method that was sent and is refused; only nullopt means keep the
  // stored one.
  EXPECT_EQ(marcar_gasto_pagado(db.pool(), g.id, "2025-01-08", "").error(),
            AppError::validation("forma de pago inválida: "));

  // The queue is emptied so that the counts below start at the delete. Deleting twice answers true
  // both times but leaves one entry.
  clear_outbox(*c);
  EXPECT_TRUE(borrar_gasto(db.pool(), g.id));
  EXPECT_TRUE(borrar_gasto(db.pool(), g.id));
  EXPECT_EQ(queued("gasto").size(), 1u);
  // Once deleted, the expense can be neither updated nor marked as paid, and the refused commands
  // add nothing to the queue.
  EXPECT_EQ(actualizar_gasto(db.pool(), g.id, gasto()).error(), AppError::not_found("gasto " + g.id));
  EXPECT_EQ(marcar_gasto_pagado(db.pool(), g.id, "2025-01-08", std::nullopt).error(),
            AppError::not_found("gasto " + g.id));
  EXPECT_EQ(queued("gasto").size(), 1u);
  // Restoring brings the row back with its last accepted method: the refused empty method did not
  // overwrite "efectivo".
  const auto vuelto = restaurar_gasto(db.pool(), g.id).value();
  EXPECT_EQ(vuelto.metodo, "efectivo");
  EXPECT_EQ(restaurar_gasto(db.pool(), "nada").error(), AppError::not_found("gasto nada"));
  EXPECT_EQ(crear_gasto(db.pool(), me.id(), gasto("2025-01-05", "hecho")).error(),
            AppError::validation("estado inválido: hecho"));
}

TEST_F(CuentasGastos, ExpenseInputIsDecodedStrictly) {
  // The input is an array read by position, eleven places with the amount at index 4. The base is
  // accepted first, so each refusal below comes from the one change made to it.
  const json base = {"g", "sala", "Sala", nullptr, 5000, "2025-01-05", nullptr, nullptr, nullptr, "pagado", nullptr};
  EXPECT_TRUE(codec::read<GuardarGastoInput>(base));
  json corto = base;
  corto.erase(corto.size() - 1);
  json largo = base;
  largo.push_back(nullptr);
  json grande = base;
  // One more than 2147483647, the largest 32-bit amount, so it must be refused rather than wrapped
  // to a negative number.
  grande[4] = 2147483648LL;
  json fraccion = base;
  fraccion[4] = 50.5;
  for (const json& in : {corto, largo, grande, fraccion}) EXPECT_FALSE(codec::read<GuardarGastoInput>(in)) << in.dump();
  EXPECT_FALSE(codec::read<GuardarGastoRecurrenteInput>(
      json{{"categoria", "sala"}, {"concepto", "x"}, {"importe_centimos", 1}, {"cadencia", "mensual"},
           {"inicio", "2025-01-01"}}));  // without `activo`
}

TEST_F(CuentasGastos, RecurringExpensesKeepTheirPlannedExpensesInLine) {
  auto r = crear_gasto_recurrente(db.pool(), me.id(), alquiler()).value();
  EXPECT_EQ(r.concepto, "Alquiler");
  // Today is 2025-01-20: November to January, plus the first one due after today.
  EXPECT_EQ(planificados(r.id), (std::vector<std::string>{"2024-11-01|4000|previsto|0", "2024-12-01|4000|previsto|0",
                                                          "2025-01-01|4000|previsto|0", "2025-02-01|4000|previsto|0"}));
  // The id has to be read before the payment, because marking it paid moves the date to 3 November
  // and this search by date would then find nothing.
  const std::string noviembre =
      filas(*c, "SELECT id FROM gasto WHERE recurrente_id = '" + r.id + "' AND fecha = '2024-11-01'")[0];
  marcar_gasto_pagado(db.pool(), noviembre, "2024-11-03", std::nullopt).value();

  // Regeneration gives the new amount to the three planned rows only. The paid one keeps 4000 and
  // its own date, and still stands for November: no new row appears for 2024-11-01, so there are
  // four rows, not five.
  r = actualizar_gasto_recurrente(db.pool(), me.id(), r.id, alquiler(4500)).value();
  EXPECT_EQ(planificados(r.id), (std::vector<std::string>{"2024-11-03|4000|pagado|0", "2024-12-01|4500|previsto|0",
                                                          "2025-01-01|4500|previsto|0", "2025-02-01|4500|previsto|0"}));

  auto inactivo = alquiler(4500);
  inactivo.activo = false;
  actualizar_gasto_recurrente(db.pool(), me.id(), r.id, inactivo).value();
  EXPECT_EQ(planificados(r.id).size(), 4u);

  EXPECT_EQ(listar_gastos_recurrentes(db.pool(), me.id(), std::nullopt).value().size(), 1u);
  EXPECT_TRUE(listar_gastos_recurrentes(db.pool(), me.id(), std::string("g")).value().empty());
  // The limit day is included: 1 December and 1 January count, while February is later and
  // November is already paid.
  EXPECT_EQ(gastos_previstos(db.pool(), me.id(), "2025-01-01").value().size(), 2u);

  clear_outbox(*c);
  // Deleting the recurring expense also soft-deletes its three planned expenses and leaves the
  // paid one. That queues one entry for the parent and three for the expenses; a second delete
  // queues nothing.
  EXPECT_TRUE(borrar_gasto_recurrente(db.pool(), r.id));
  EXPECT_EQ(planificados(r.id), (std::vector<std::string>{"2024-11-03|4000|pagado|0", "2024-12-01|4500|previsto|1",
                                                          "2025-01-01|4500|previsto|1", "2025-02-01|4500|previsto|1"}));
  EXPECT_EQ(queued("gasto_recurrente").size(), 1u);
  EXPECT_EQ(queued("gasto").size(), 3u);
  clear_outbox(*c);
  EXPECT_TRUE(borrar_gasto_recurrente(db.pool(), r.id));
  EXPECT_TRUE(outbox(*c).empty());
  EXPECT_EQ(actualizar_gasto_recurrente(db.pool(), me.id(), r.id, alquiler()).error(),
            AppError::not_found("gasto_recurrente " + r.id));
}

TEST_F(CuentasGastos, ARecurringExpenseAndItsRegenerationStandOrFallTogether) {
  auto sin_grupo = alquiler(4000, "bloque");
  EXPECT_EQ(crear_gasto_recurrente(db.pool(), me.id(), sin_grupo).error(),
            AppError::validation("esta cadencia necesita un grupo"));
  // The trigger breaks inserts into gasto only, so the recurring row's own insert is not what
  // fails. Finding no such row and an empty queue afterwards shows that the whole transaction was
  // rolled back.
  exec_ok(*c, "CREATE TRIGGER gasto_roto BEFORE INSERT ON gasto BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  EXPECT_EQ(crear_gasto_recurrente(db.pool(), me.id(), alquiler()).error().kind(), AppError::Kind::Database);
  EXPECT_EQ(n("SELECT COUNT(*) FROM gasto_recurrente"), 0);
  EXPECT_TRUE(outbox(*c).empty());
}

TEST_F(CuentasGastos, DatesWithATimeCountByTheirDay) {
  // As plain text "2025-01-31T10:00" sorts after "2025-01-31", so comparing whole strings would
  // lose the last day of a range.
  auto in = gasto("2025-01-31T10:00", "previsto");
  crear_gasto(db.pool(), me.id(), in).value();
  EXPECT_EQ(gastos_previstos(db.pool(), me.id(), "2025-01-31").value().size(), 1u);
  EXPECT_EQ(gastos_previstos(db.pool(), me.id(), "2025-01-30").value().size(), 0u);
  EXPECT_EQ(gastos_previstos(db.pool(), me.id(), "2025-01-31").value()[0].fecha, "2025-01-31T10:00");

  crear_gasto(db.pool(), me.id(), gasto("2025-01-31T10:00", "pagado")).value();
  // Two expenses now share this date, but only the paid one is a movement.
  const auto enero = marvolt::bookkeeping::listar_movimientos(*c, me.id(), "2025-01-01", "2025-01-31").value();
  ASSERT_EQ(enero.size(), 1u);
  EXPECT_EQ(enero[0].fecha, "2025-01-31T10:00");
  EXPECT_TRUE(marvolt::bookkeeping::listar_movimientos(*c, me.id(), "2025-02-01", "2025-02-28").value().empty());
}

TEST_F(CuentasGastos, SplitPayouts) {
  const auto g = liquidar_reparto(db.pool(), me.id(), "g", "  Ana ", 15000, "2025-06-30", std::nullopt, std::nullopt,
                                  std::nullopt)
                     .value();
  EXPECT_EQ(g.categoria, "reparto");
  EXPECT_EQ(g.concepto, "Ana");
  EXPECT_EQ(g.estado, "pagado");
  EXPECT_EQ(g.grupo_id, "g");
  EXPECT_EQ(g.metodo, std::nullopt);
  EXPECT_EQ(g.periodo_inicio, std::nullopt);
  // The same payout sent again is a second payout with its own id, not a repeat of the first.
  EXPECT_NE(liquidar_reparto(db.pool(), me.id(), "g", "Ana", 15000, "2025-06-30", std::nullopt, std::nullopt,
                             std::nullopt)
                .value()
                .id,
            g.id);
  // The first has a zero amount, the second a period start without an end. The count of two below
  // shows that neither left a row.
  const std::vector<std::pair<Result<marvolt::bookkeeping::Gasto>, std::string>> refused = {
      {liquidar_reparto(db.pool(), me.id(), "g", "Ana", 0, "2025-06-30", std::nullopt, std::nullopt, std::nullopt),
       "el gasto necesita un importe"},
      {liquidar_reparto(db.pool(), me.id(), "g", "Ana", 1, "2025-06-30", std::nullopt, "2025-06-01", std::nullopt),
       "el periodo necesita inicio y fin"},
  };
  for (const auto& [r, message] : refused) EXPECT_EQ(r.error(), AppError::validation(message));
  EXPECT_EQ(n("SELECT COUNT(*) FROM gasto WHERE categoria = 'reparto'"), 2);
}

TEST_F(CuentasGastos, AnotherUsersRowsAreAbsent) {
  // These rows are written with SQL because the commands refuse to create anything for another
  // user, as the first check shows.
  exec_ok(*c, std::string("INSERT INTO gasto (id, usuario_id, categoria, concepto, importe_centimos, fecha, estado, "
                          "created_at, updated_at) VALUES ('gx', '") +
                  kOtra + "', 'sala', 'Ajeno', 100, '2025-01-01', 'previsto', 't0', 't0')");
  exec_ok(*c, std::string("INSERT INTO gasto_recurrente (id, usuario_id, categoria, concepto, importe_centimos, "
                          "cadencia, inicio, activo, created_at, updated_at) VALUES ('rx', '") +
                  kOtra + "', 'sala', 'Ajeno', 100, 'mensual', '2025-01-01', 1, 't0', 't0')");
  EXPECT_EQ(crear_gasto(db.pool(), kOtra, gasto()).error().kind(), AppError::Kind::Unauthorized);
  auto en_ajeno = gasto();
  en_ajeno.grupo_id = "gx";
  EXPECT_EQ(crear_gasto(db.pool(), me.id(), en_ajeno).error(), AppError::not_found("grupo gx"));
  EXPECT_EQ(actualizar_gasto(db.pool(), "gx", gasto()).error(), AppError::not_found("gasto gx"));
  EXPECT_EQ(marcar_gasto_pagado(db.pool(), "gx", "2025-01-02", std::nullopt).error(), AppError::not_found("gasto gx"));
  // Deleting another user's row answers true, as a repeated delete does, so the reply alone proves
  // nothing; the queries at the end check that the rows are unchanged.
  EXPECT_TRUE(borrar_gasto(db.pool(), "gx"));
  EXPECT_EQ(restaurar_gasto(db.pool(), "gx").error(), AppError::not_found("gasto gx"));
  EXPECT_EQ(actualizar_gasto_recurrente(db.pool(), me.id(), "rx", alquiler()).error(),
            AppError::not_found("gasto_recurrente rx"));
  EXPECT_TRUE(borrar_gasto_recurrente(db.pool(), "rx"));
  // Passing another user's id is Unauthorized, whereas naming one of their rows is NotFound.
  EXPECT_EQ(gastos_previstos(db.pool(), kOtra, "2030-01-01").error().kind(), AppError::Kind::Unauthorized);
  EXPECT_EQ(liquidar_reparto(db.pool(), me.id(), "gx", "Ana", 1, "2025-06-30", std::nullopt, std::nullopt, std::nullopt)
                .error(),
            AppError::not_found("grupo gx"));
  EXPECT_EQ(filas(*c, "SELECT estado, eliminado FROM gasto WHERE id = 'gx'"), std::vector<std::string>{"previsto|0"});
  EXPECT_EQ(n("SELECT COUNT(*) FROM gasto_recurrente WHERE eliminado = 1"), 0);
  EXPECT_TRUE(outbox(*c).empty());
}

}  // namespace
}  // namespace marvolt::commands::bookkeeping
