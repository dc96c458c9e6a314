// A report over a year reads that year and what carries into it, not the whole history: a group
// of long ago, with its classes, marks, meetings, expenses, dues and payments, adds next to no
// work to the summary and the readings of a later year. The work is counted as the engine's
// steps over every statement the report runs, so a read of the old rows shows whether its rows
// come back or are passed over by a filter.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "bookkeeping/accounts.hpp"
#include "bookkeeping/courses.hpp"
#include "bookkeeping/metrics.hpp"
#include "bookkeeping/readings.hpp"
#include "support/bookkeeping_fixture.hpp"

namespace marvolt::bookkeeping {
namespace {

using namespace marvolt::testing;

// The engine's steps of the statements the connection runs while the counter lives.
class EngineSteps {
 public:
  explicit EngineSteps(sqlite3* db) : db_(db) {
    // Steps left on the statements kept from earlier runs are not the report's.
    for (sqlite3_stmt* st = sqlite3_next_stmt(db_, nullptr); st; st = sqlite3_next_stmt(db_, st))
      sqlite3_stmt_status(st, SQLITE_STMTSTATUS_VM_STEP, 1);
    sqlite3_trace_v2(db_, SQLITE_TRACE_PROFILE, &EngineSteps::on_run, this);
  }
  ~EngineSteps() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
  EngineSteps(const EngineSteps&) = delete;
  EngineSteps& operator=(const EngineSteps&) = delete;
  int64_t total() const { return total_; }

 private:
  static int on_run(unsigned, void* self, void* stmt, void*) {
    static_cast<EngineSteps*>(self)->total_ +=
        sqlite3_stmt_status(static_cast<sqlite3_stmt*>(stmt), SQLITE_STMTSTATUS_VM_STEP, 1);
    return 0;
  }
  sqlite3* db_;
  int64_t total_ = 0;
};

class BookkeepingPeriodReads : public ::testing::Test {
 protected:
  void SetUp() override {
    // This school year's group, in its course: classes on Wednesdays with marks, monthly dues,
    // most of them paid, and the room.
    add_grupo(*c, "g", me.id(), "Grupo");
    add_curso(*c, {.id = "curso", .grupo_id = "g", .inicio = "2025-09-03", .fin = "2026-06-24"});
    add_tarifa(*c, "t", "curso", "mensual", 3000);
    exec_ok(*c, "INSERT INTO sesion (id, titulo, es_publica, es_colaborativa, created_at, updated_at) "
                "VALUES ('s-bk', 'Sesión', 0, 0, 't0', 't0')");
    alumnado("g", "a", 6, "t");
    clases("g", "curso", "a", "2025-09-03", 36);
    cuotas("g", "curso", "t", "a", 6, "2025-09-01", 9, 8);
    gastos("g", "2025-09-10", 9);
  }

  void alumnado(const std::string& grupo, const std::string& prefijo, int n, const std::string& tarifa) {
    exec_ok(*c, fmt::format("WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM s WHERE i + 1 < {2}) "
                            "INSERT INTO alumno (id, usuario_id, nombre, created_at, updated_at) "
                            "SELECT '{0}' || i, '{1}', 'Alumna ' || i, 't0', 't0' FROM s",
                            prefijo, me.id(), n));
    exec_ok(*c, fmt::format("INSERT INTO grupo_alumno (grupo_id, alumno_id, estado, tarifa_id, created_at, updated_at) "
                            "SELECT '{0}', id, 'activo', '{2}', 't0', 't0' FROM alumno WHERE id GLOB '{1}[0-9]*'",
                            grupo, prefijo, tarifa));
  }
  // `n` weekly classes from `desde`, each with a mark for every student of the group, and a
  // meeting of the course with its list on each day.
  void clases(const std::string& grupo, const std::string& curso, const std::string& prefijo, const std::string& desde,
              int n) {
    exec_ok(*c, fmt::format("WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM s WHERE i + 1 < {3}) "
                            "INSERT INTO instancia_uso_sesion (id, sesion_id, grupo_id, usuario_id, fecha, created_at, "
                            "updated_at) SELECT '{0}-c' || i, 's-bk', '{0}', '{1}', date('{2}', '+' || (7 * i) || "
                            "' days') || 'T19:00:00.000Z', 't0', 't0' FROM s",
                            grupo, me.id(), desde, n));
    exec_ok(*c, fmt::format("INSERT INTO registro_asistencia (instancia_uso_id, alumno_id, presente) "
                            "SELECT ius.id, ga.alumno_id, 1 FROM instancia_uso_sesion ius JOIN grupo_alumno ga "
                            "ON ga.grupo_id = ius.grupo_id WHERE ius.grupo_id = '{}'",
                            grupo));
    exec_ok(*c, fmt::format("WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM s WHERE i + 1 < {3}) "
                            "INSERT INTO grupo_encuentro (id, curso_id, fecha, extra, cancelado, celebrado, presentes, "
                            "created_at, updated_at) SELECT '{0}-e' || i, '{0}', date('{1}', '+' || (7 * i) || ' days'), "
                            "0, 0, 1, (SELECT json_group_array('{2}' || j) FROM (SELECT 0 AS j UNION ALL SELECT 1)), "
                            "'t0', 't0' FROM s",
                            curso, desde, prefijo, n));
  }
  // A monthly due for each student and each of `meses` months from `desde`, the first `pagados`
  // of them paid on their fifth day.
  void cuotas(const std::string& grupo, const std::string& curso, const std::string& tarifa,
              const std::string& prefijo, int alumnos, const std::string& desde, int meses, int pagados) {
    for (int a = 0; a < alumnos; ++a)
      for (int m = 0; m < meses; ++m) {
        const std::string inicio =
            db::query_scalar<std::string>(*c, "SELECT date(?1, '+' || ?2 || ' months')", desde, m).value();
        const std::string fin = db::query_scalar<std::string>(*c, "SELECT date(?1, '+1 month', '-1 day')", inicio).value();
        const std::string alumno = prefijo + std::to_string(a);
        add_cuota(*c, grupo, alumno, "mensual", inicio.substr(0, 7), inicio, fin, 3000, curso);
        exec_ok(*c, fmt::format("UPDATE cuota SET tarifa_id = '{}' WHERE grupo_id = '{}' AND alumno_id = '{}'", tarifa,
                                grupo, alumno));
        if (m < pagados)
          add_pago(*c, {.id = fmt::format("{}-p{}-{}", grupo, a, m),
                        .grupo_id = grupo,
                        .alumno_id = alumno,
                        .centimos = 3000,
                        .fecha = inicio.substr(0, 8) + "05",
                        .metodo = "efectivo"});
      }
  }
  // `n` paid room expenses of the group, one a month from `desde`.
  void gastos(const std::string& grupo, const std::string& desde, int n) {
    exec_ok(*c, fmt::format("WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM s WHERE i + 1 < {3}) "
                            "INSERT INTO gasto (id, usuario_id, grupo_id, categoria, concepto, importe_centimos, fecha, "
                            "estado, created_at, updated_at) SELECT '{0}-x' || i, '{1}', '{0}', 'sala', 'Sala', 9000, "
                            "date('{2}', '+' || i || ' months'), 'pagado', 't0', 't0' FROM s",
                            grupo, me.id(), desde, n));
  }

  // A finished group of 2012 to 2013 with its own course: `alumnos` students, `n` classes with
  // a mark for each, `n` meetings with their lists, `meses` months of dues all paid and `meses`
  // expenses. The rows of its classes, marks, meetings and expenses.
  int64_t grupo_viejo(const std::string& id, const std::string& prefijo, int alumnos, int n, int meses) {
    const std::string curso = id + "-curso", tarifa = id + "-t";
    add_grupo(*c, id, me.id(), id);
    exec_ok(*c, fmt::format("UPDATE grupo SET estado = 'finalizado' WHERE id = '{}'", id));
    add_curso(*c, {.id = curso, .grupo_id = id, .inicio = "2012-09-05", .fin = "2013-06-26"});
    add_tarifa(*c, tarifa, curso, "mensual", 3000);
    alumnado(id, prefijo, alumnos, tarifa);
    clases(id, curso, prefijo, "2012-09-05", n);
    cuotas(id, curso, tarifa, prefijo, alumnos, "2012-09-01", meses, meses);
    gastos(id, "2012-09-10", meses);
    return db::query_scalar<int64_t>(
               *c,
               "SELECT (SELECT COUNT(*) FROM instancia_uso_sesion WHERE grupo_id = ?1) + "
               "(SELECT COUNT(*) FROM registro_asistencia WHERE instancia_uso_id LIKE ?1 || '-%') + "
               "(SELECT COUNT(*) FROM grupo_encuentro WHERE curso_id = ?2) + "
               "(SELECT COUNT(*) FROM gasto WHERE grupo_id = ?1)",
               id, curso)
        .value();
  }

  struct Work {
    int64_t resumen = 0;
    int64_t lecturas = 0;
    int64_t deudores = 0;
  };
  Work work() {
    const Fecha hoy = parse_fecha("2026-05-20").value();
    Work w;
    {
      EngineSteps steps(c->raw());
      EXPECT_TRUE(calcular_metricas(*c, me.id(), "2025-06", "2026-05", "real", hoy));
      w.resumen = steps.total();
    }
    {
      EngineSteps steps(c->raw());
      EXPECT_TRUE(calcular_lecturas(*c, me.id(), std::nullopt, "2025-06", "2026-05", hoy));
      w.lecturas = steps.total();
    }
    {
      EngineSteps steps(c->raw());
      EXPECT_TRUE(cuentas_con_cuotas_activas(*c, me.id()));
      w.deudores = steps.total();
    }
    return w;
  }

  TestDb db;
  SignedInUser me{db};
  db::PooledConnection c = db.conn();
};

TEST_F(BookkeepingPeriodReads, AReportOverAYearReadsThatYear) {
  const Work antes = work();
  ASSERT_GT(antes.resumen, 0);
  // Each group of 2012 to 2013, finished, costs the reports a few steps for itself (its row, its
  // courses, its lookups by date that find nothing); a larger history of the same shape must
  // cost no more than that.
  const int64_t filas_menor = grupo_viejo("menor", "m", 3, 4, 1);
  const Work medio = work();
  const int64_t filas_viejo = grupo_viejo("viejo", "v", 30, 40, 10);
  ASSERT_EQ(filas_viejo, 40 + 1200 + 40 + 10);
  const Work despues = work();

  const int64_t filas = filas_viejo - filas_menor;
  const auto crece = [](int64_t a, int64_t b, int64_t c) { return (c - b) - (b - a); };
  // The summary of 2025-26 passes over the old group's rows: far fewer than one step for each.
  EXPECT_LT(crece(antes.resumen, medio.resumen, despues.resumen), filas / 10)
      << "steps " << antes.resumen << ", " << medio.resumen << ", " << despues.resumen;
  // The readings look at the debtors over the whole history, as their accounts carry into any
  // period (the old dues are still charged, and paid); of the rest they read only the year and
  // the year before it.
  const auto sin_deudores = [](const Work& w) { return w.lecturas - w.deudores; };
  EXPECT_LT(crece(sin_deudores(antes), sin_deudores(medio), sin_deudores(despues)), filas / 10)
      << "steps " << antes.lecturas << ", " << medio.lecturas << ", " << despues.lecturas << " (debtors "
      << antes.deudores << ", " << medio.deudores << ", " << despues.deudores << ")";
}

}  // namespace
}  // namespace marvolt::bookkeeping
