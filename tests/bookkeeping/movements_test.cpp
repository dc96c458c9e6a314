// The movements list of a period and the reminder support.
#include <gtest/gtest.h>

#include "bookkeeping/expenses.hpp"
#include "bookkeeping/movements.hpp"
#include "bookkeeping/reminders.hpp"
#include "support/bookkeeping_fixture.hpp"

namespace marvolt::bookkeeping {
namespace {

using namespace marvolt::testing;

// Sets up the ownership cases the list has to tell apart: a live group, a deleted one of the same
// user and a group of another user. Ana is enrolled in the first two, Bea only in the live one.
class BookkeepingMovements : public ::testing::Test {
 protected:
  void SetUp() override {
    add_usuario(*c, "otra");
    add_grupo(*c, "g", me.id(), "Grupo");
    // The last two arguments are SQL fragments added to the column list and to the values, and
    // they store the group as already deleted.
    add_grupo(*c, "viejo", me.id(), "Viejo", ", eliminado", ", 1");
    add_grupo(*c, "ajeno", "otra", "Ajeno");
    add_alumno(*c, "a1", me.id(), "Ana");
    add_alumno(*c, "a2", me.id(), "Bea");
    enrol(*c, "g", "a1");
    enrol(*c, "g", "a2");
    enrol(*c, "viejo", "a1");
  }
  // A period given here fills both its start and its end. The creation time can be set because it
  // decides the order of expenses that share a date.
  void gasto(const std::string& id, const std::string& categoria, int importe, const std::string& fecha,
             const std::string& estado = "pagado", std::optional<std::string> grupo = std::nullopt,
             const std::string& created_at = kT0, std::optional<std::string> periodo = std::nullopt) {
    ASSERT_TRUE(db::execute(*c,
                            "INSERT INTO gasto (id, usuario_id, grupo_id, categoria, concepto, importe_centimos, fecha, "
                            "periodo_inicio, periodo_fin, estado, created_at, updated_at) "
                            "VALUES (?1, ?2, ?3, ?4, 'c', ?5, ?6, ?7, ?8, ?9, ?10, ?10)",
                            id, me.id(), grupo, categoria, importe, fecha, periodo, periodo, estado, created_at));
  }
  // Writes "tipo:id:fecha:importe:grupo", then ":dup" for a possible duplicate and the period key
  // of each due covered. A line without a group name shows "-".
  std::vector<std::string> lineas(const std::vector<Movimiento>& v) {
    std::vector<std::string> out;
    for (const auto& m : v) {
      std::string s = m.tipo + ":" + m.id + ":" + m.fecha + ":" + std::to_string(m.importe_centimos) + ":" +
                      m.grupo_nombre.value_or("-") + (m.posible_duplicado ? ":dup" : "");
      for (const auto& q : m.cuotas_cubiertas) s += ":" + q.clave_periodo;
      out.push_back(s);
    }
    return out;
  }
  // The connection is declared last so that it is released before the user and the database it
  // came from.
  TestDb db;
  SignedInUser me{db};
  db::PooledConnection c = db.conn();
};

TEST_F(BookkeepingMovements, PaymentsAndPaidExpensesNewestFirst) {
  EXPECT_TRUE(listar_movimientos(*c, me.id(), "2024-05-01", "2024-05-31").value().empty());
  add_cuota(*c, "g", "a1", "mensual", "2024-04", "2024-04-01", "2024-04-30", 3000);
  add_cuota(*c, "g", "a1", "mensual", "2024-05", "2024-05-01", "2024-05-31", 3000);
  // The time of day doesn't push this payment out of a period that ends on the same date, and the
  // list shows just the day.
  add_pago(*c, {.id = "p1", .centimos = 4000, .fecha = "2024-05-31T21:00:00.000Z"});
  add_pago(*c, {.id = "p2", .centimos = 2000, .fecha = "2024-05-01"});
  // Three equal payments by the same student: those of the 10th and 12th mark each other as
  // possible duplicates, while the 16th, four days after the nearest, isn't marked.
  add_pago(*c, {.id = "p3", .alumno_id = "a2", .centimos = 1500, .fecha = "2024-05-10"});
  add_pago(*c, {.id = "p4", .alumno_id = "a2", .centimos = 1500, .fecha = "2024-05-12"});
  add_pago(*c, {.id = "p5", .alumno_id = "a2", .centimos = 1500, .fecha = "2024-05-16"});
  // Money from a deleted group stays in the list under the group's name. The next payment belongs
  // to another user's group and must not appear.
  add_pago(*c, {.id = "p6", .grupo_id = "viejo", .centimos = 100, .fecha = "2024-05-20"});
  add_pago(*c, {.id = "p7", .grupo_id = "ajeno", .centimos = 100, .fecha = "2024-05-20"});
  add_pago(*c, {.id = "p8", .centimos = 100, .fecha = "2024-06-01"});
  gasto("e1", "reparto", 5000, "2024-05-31", "pagado", "g");
  gasto("e2", "sala", 3000, "2024-05-10", "pagado", std::nullopt, "2024-01-02");
  // Both expenses share a date and differ in creation time, so e3, created later, comes first. Its
  // group belongs to another user: the expense is still listed, but without the group's name.
  gasto("e3", "sala", 3000, "2024-05-10", "pagado", "ajeno", "2024-01-03");
  gasto("e4", "sala", 3000, "2024-05-11", "previsto");
  // The payment date decides, not the period covered: this one was paid in April for May, so May
  // leaves it out. The planned expense before it is left out because nothing has been paid.
  gasto("e5", "seguro", 3000, "2024-04-20", "pagado", std::nullopt, kT0, "2024-05-15");
  EXPECT_EQ(lineas(listar_movimientos(*c, me.id(), "2024-05-01", "2024-05-31").value()),
            (std::vector<std::string>{"cobro:p1:2024-05-31:4000:Grupo:2024-04:2024-05", "reparto:e1:2024-05-31:-5000:Grupo",
                                      "cobro:p6:2024-05-20:100:Viejo", "cobro:p5:2024-05-16:1500:Grupo",
                                      "cobro:p4:2024-05-12:1500:Grupo:dup", "cobro:p3:2024-05-10:1500:Grupo:dup",
                                      "gasto:e3:2024-05-10:-3000:-", "gasto:e2:2024-05-10:-3000:-",
                                      "cobro:p2:2024-05-01:2000:Grupo:2024-04"}));
  // p2 is older than p1 and paid April first; p1 took April's rest and May.
  const auto v = listar_movimientos(*c, me.id(), "2024-05-01", "2024-05-01").value();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].cuotas_cubiertas.at(0).clave_periodo, "2024-04");

  // A payment before cobro_desde covers nothing; a stored date that does not read is still listed.
  set_precio(*c, "g", "a1", std::nullopt, std::nullopt, std::nullopt, "2024-06-01");
  // As text, "2024-05-1x" sorts after "2024-05-12" and before "2024-05-20", so p5 keeps its place
  // and its date is shown as stored.
  exec_ok(*c, "UPDATE registro_pago SET fecha = '2024-05-1x' WHERE id = 'p5'");
  EXPECT_EQ(lineas(listar_movimientos(*c, me.id(), "2024-05-01", "2024-05-31").value()),
            (std::vector<std::string>{"cobro:p1:2024-05-31:4000:Grupo", "reparto:e1:2024-05-31:-5000:Grupo",
                                      "cobro:p6:2024-05-20:100:Viejo", "cobro:p5:2024-05-1x:1500:Grupo",
                                      "cobro:p4:2024-05-12:1500:Grupo:dup", "cobro:p3:2024-05-10:1500:Grupo:dup",
                                      "gasto:e3:2024-05-10:-3000:-", "gasto:e2:2024-05-10:-3000:-",
                                      "cobro:p2:2024-05-01:2000:Grupo"}));
}

// The lines come one at a time as they are made, the same with or without the payments' dues,
// and the first line refused ends the read with its failure.
TEST_F(BookkeepingMovements, LinesComeOneAtATimeUntilOneIsRefused) {
  add_cuota(*c, "g", "a1", "mensual", "2024-05", "2024-05-01", "2024-05-31", 3000);
  add_pago(*c, {.id = "p1", .centimos = 3000, .fecha = "2024-05-03"});
  add_pago(*c, {.id = "p2", .alumno_id = "a2", .centimos = 1500, .fecha = "2024-05-20"});
  add_pago(*c, {.id = "p3", .grupo_id = "viejo", .centimos = 100, .fecha = "2024-05-11"});
  gasto("e1", "sala", 3000, "2024-05-10");
  const std::vector<Movimiento> con = listar_movimientos(*c, me.id(), "2024-05-01", "2024-05-31").value();
  ASSERT_EQ(lineas(con), (std::vector<std::string>{"cobro:p2:2024-05-20:1500:Grupo", "cobro:p3:2024-05-11:100:Viejo",
                                                   "gasto:e1:2024-05-10:-3000:-", "cobro:p1:2024-05-03:3000:Grupo:2024-05"}));
  std::vector<Movimiento> sin;
  // With the flag off, the payments come without the dues they cover, and nothing else may differ.
  ASSERT_TRUE(for_each_movimiento(*c, me.id(), "2024-05-01", "2024-05-31", false, [&](Movimiento&& m) -> Result<void> {
    EXPECT_TRUE(m.cuotas_cubiertas.empty()) << m.id;
    // Copies the dues from the full list so that the comparison of the serialised lists covers the
    // remaining fields. It has to run before the line is stored, because the current size is the
    // index of the matching line.
    m.cuotas_cubiertas = con.at(sin.size()).cuotas_cubiertas;
    sin.push_back(std::move(m));
    return {};
  }));
  EXPECT_EQ(codec::to_text(sin), codec::to_text(con));

  std::vector<std::string> vistas;
  // Each id is noted before the callback answers, so the refused e1 is in the list. The payment p1
  // would come next and must never be reached. The callback's own error is what the caller gets
  // back.
  const auto r = for_each_movimiento(*c, me.id(), "2024-05-01", "2024-05-31", true, [&](Movimiento&& m) -> Result<void> {
    vistas.push_back(m.id);
    if (m.tipo == "gasto") return fail(AppError::database("no cabe"));
    return {};
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Database);
  EXPECT_EQ(vistas, (std::vector<std::string>{"p2", "p3", "e1"}));
}

TEST_F(BookkeepingMovements, RemindersAreWrittenOncePerKey) {
  // The second preference is marked as deleted, so the map must not contain it, not even with its
  // stored value of false.
  ASSERT_TRUE(db::execute(*c,
                          "INSERT INTO preferencia_usuario (usuario_id, clave, valor, updated_at, eliminado) VALUES "
                          "(?1, 'cuentas.aviso.cuotas', 'true', 't', 0), (?1, 'cuentas.aviso.gastos', 'false', 't', 1)",
                          me.id()));
  const auto prefs = preferencias_de_usuario(*c, me.id()).value();
  EXPECT_EQ(prefs, (std::unordered_map<std::string, std::string>{{"cuentas.aviso.cuotas", "true"}}));

  // The result says whether a row was written: true the first time, false when the same user
  // already has that key. Another month or another user is a different reminder.
  EXPECT_TRUE(insertar_aviso(*c, me.id(), "cuotas:2026-03", "cuentas_cuotas", "2026-03", "t", json{{"n", 1}}).value());
  EXPECT_FALSE(insertar_aviso(*c, me.id(), "cuotas:2026-03", "cuentas_cuotas", "2026-03", "t", json{{"n", 2}}).value());
  EXPECT_TRUE(insertar_aviso(*c, me.id(), "cuotas:2026-04", "cuentas_cuotas", "2026-04", "t", json{{"n", 3}}).value());
  EXPECT_TRUE(insertar_aviso(*c, "otra", "cuotas:2026-03", "cuentas_cuotas", "2026-03", "t", json::object()).value());
  // The repeated call left the first content in place, n = 1 and not 2. The type stored is
  // "grupos", and the id can be worked out from the user and the key alone.
  EXPECT_EQ(filas(*c, "SELECT id, tipo, contenido FROM notificacion WHERE usuario_id = '" + me.id() + "' ORDER BY contenido"),
            (std::vector<std::string>{id_aviso(me.id(), "cuotas:2026-03") + R"(|grupos|{"n":1})",
                                      id_aviso(me.id(), "cuotas:2026-04") + R"(|grupos|{"n":3})"}));
  EXPECT_NE(id_aviso(me.id(), "cuotas:2026-03"), id_aviso("otra", "cuotas:2026-03"));
  EXPECT_TRUE(outbox(*c).empty()) << "reminders stay on this device";
}

}  // namespace
}  // namespace marvolt::bookkeeping
