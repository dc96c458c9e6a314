// A small bookkeeping world on a real database: a signed-in user with groups, students and
// enrolments, courses and rates, classes with attendance, dues made by the real dues writer and
// payments. Rows are written with bound parameters.
#pragma once

#include <optional>
#include <variant>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bookkeeping/dues.hpp"
#include "db/connection.hpp"
#include "support/groups_fixture.hpp"
#include "support/session_rows.hpp"
#include "support/test_db.hpp"

namespace marvolt::testing {

// The defaults make a weekly course with both ends on a Wednesday: 8, 15, 22 and 29 January and 5
// February 2025, five dates in all. A test changes only the fields it is about.
struct CursoRow {
  std::string id = "curso";
  std::string grupo_id = "g";
  std::string inicio = "2025-01-08";
  std::string fin = "2025-02-05";
  std::string frecuencia = "semanal";
  std::optional<std::string> dia_semana = "miércoles";
  // Left empty, it is written as NULL, like an empty dia_semana.
  std::optional<std::string> semanas_mes;
  // The four list columns are text, and "[]" stands for no entries; a test passes the list already
  // written out.
  std::string bloques = "[]";
  std::string repartos = "[]";
  std::string tramos = "[]";
  std::string pausas = "[]";
  int eliminado = 0;
};

// The group is named by id and is not created here. A failed insert ends only this helper, since
// ASSERT returns from the function it stands in, and the calling test runs on with the failure
// recorded.
inline void add_curso(db::Connection& c, const CursoRow& k) {
  ASSERT_TRUE(db::execute(c,
                          "INSERT INTO grupo_curso (id, grupo_id, nombre, inicio, fin, frecuencia, dia_semana, "
                          "semanas_mes, hora, bloques, repartos, tramos, pausas, created_at, updated_at, eliminado) "
                          "VALUES (?1, ?2, 'Curso', ?3, ?4, ?5, ?6, ?7, NULL, ?8, ?9, ?10, ?11, ?12, ?12, ?13)",
                          k.id, k.grupo_id, k.inicio, k.fin, k.frecuencia, k.dia_semana, k.semanas_mes, k.bloques,
                          k.repartos, k.tramos, k.pausas, kT0, k.eliminado));
}

// importe and tope are whole cents, so 2550 is 25.50. Without a tope the monthly cap is NULL,
// which differs from a cap of 0. created_at can be set so that rates of one course differ in age
// as well as in orden.
inline void add_tarifa(db::Connection& c, const std::string& id, const std::string& curso, const std::string& modalidad,
                       int importe, std::optional<int> tope = std::nullopt, int orden = 0,
                       const std::string& created_at = kT0) {
  ASSERT_TRUE(db::execute(c,
                          "INSERT INTO tarifa (id, curso_id, nombre, modalidad, importe_centimos, orden, created_at, "
                          "updated_at, tope_mensual_centimos) VALUES (?1, ?2, 'Tarifa', ?3, ?4, ?5, ?6, ?6, ?7)",
                          id, curso, modalidad, importe, orden, created_at, tope));
}

// The enrolment's rate and special price.
inline void set_precio(db::Connection& c, const std::string& grupo, const std::string& alumno,
                       std::optional<std::string> tarifa, std::optional<std::string> tipo = std::nullopt,
                       std::optional<int> valor = std::nullopt, std::optional<std::string> cobro_desde = std::nullopt) {
  // All four columns are written at each call, so an argument left out clears what an earlier call
  // had set. The enrolment has to exist already: an UPDATE that matches no row is no error in
  // SQLite.
  ASSERT_TRUE(db::execute(c,
                          "UPDATE grupo_alumno SET tarifa_id = ?3, precio_tipo = ?4, precio_valor = ?5, "
                          "cobro_desde = ?6 WHERE grupo_id = ?1 AND alumno_id = ?2",
                          grupo, alumno, tarifa, tipo, valor, cobro_desde));
}

// The amount comes from centimos when it is set and from importe otherwise; id is the one text
// field without a default that must be filled.
struct PagoRow {
  std::string id;
  std::string grupo_id = "g";
  std::string alumno_id = "a1";
  // Empty makes a row whose importe_centimos is NULL, with the amount in importe alone.
  std::optional<int> centimos;
  double importe = 0;
  std::string fecha = "2025-01-10";
  std::string created_at = kT0;
  std::optional<std::string> metodo;
  std::string estado = "pagado";
  std::optional<std::string> periodo_cubierto;
  std::optional<std::string> notas;
  int eliminado = 0;
};

// Writes both amount columns from one row, always with the modality 'mensual'.
inline void add_pago(db::Connection& c, const PagoRow& p) {
  // The division is by 100.0 to keep the cents: 2550 gives 25.5, where whole-number division would
  // give 25. An importe set beside centimos is ignored.
  const double importe = p.centimos ? *p.centimos / 100.0 : p.importe;
  ASSERT_TRUE(db::execute(c,
                          "INSERT INTO registro_pago (id, alumno_id, grupo_id, importe, fecha, periodo_cubierto, "
                          "modalidad, estado, notas, created_at, updated_at, eliminado, importe_centimos, metodo) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'mensual', ?7, ?8, ?9, ?9, ?10, ?11, ?12)",
                          p.id, p.alumno_id, p.grupo_id, importe, p.fecha, p.periodo_cubierto, p.estado, p.notas,
                          p.created_at, p.eliminado, p.centimos, p.metodo));
}

// A due written by the real dues writer under its derived id.
inline std::string add_cuota(db::Connection& c, const std::string& grupo, const std::string& alumno,
                             const std::string& tipo, const std::string& clave, const std::string& inicio,
                             const std::string& fin, std::optional<int32_t> importe,
                             std::optional<std::string> curso = std::nullopt) {
  // The fields are filled by position, with the one amount given twice. The id comes from group,
  // student and key alone, so a test that repeats those three gets the same id whatever the dates
  // or amount.
  bookkeeping::CuotaNueva n{bookkeeping::id_cuota(grupo, alumno, clave), importe, importe, grupo, alumno, tipo, clave,
                            inicio, fin, curso, std::nullopt};
  // EXPECT is used because ASSERT returns nothing and cannot stand in a function with a result.
  // The id is returned even when the writer reports false.
  EXPECT_TRUE(bookkeeping::materializar_cuota(c, n, false).value());
  return n.id;
}

// A class given to the group at the instant, with the students marked present.
inline void add_clase_con(db::Connection& c, const std::string& id, const std::string& grupo, const std::string& owner,
                          const std::string& fecha, const std::vector<std::string>& presentes,
                          const std::vector<std::string>& ausentes = {}) {
  // Classes made here share the session 's-bk'. OR IGNORE lets the second and later calls keep the
  // row that the first one made, and it goes in before the class that names it.
  exec_ok(c, "INSERT OR IGNORE INTO sesion (id, titulo, es_publica, es_colaborativa, created_at, updated_at) "
             "VALUES ('s-bk', 'Sesión', 0, 0, 't0', 't0')");
  add_clase(c, id, "s-bk", grupo, owner, fecha);
  // A student in neither list gets no mark at all, which is a different state from being marked
  // absent.
  for (const auto& a : presentes) mark(c, id, a, true);
  for (const auto& a : ausentes) mark(c, id, a, false);
}

// Rows of a query as text, for comparing two databases.
inline std::vector<std::string> filas(db::Connection& c, const std::string& sql) {
  // The rows come in the order the query gives them, so two databases compare reliably only with
  // an ORDER BY. A row of 7, 25.5 and null becomes "7|25.500000|NULL"; the type shows too, as an
  // integer 25 stays "25" and a real 25 reads "25.000000".
  return db::query(c, sql, [](const db::Row& r) {
           std::string out;
           for (int i = 0; i < r.column_count(); ++i) {
             const db::Value v = r.value(i);
             if (i) out += "|";
             if (const auto* n = std::get_if<int64_t>(&v.v)) out += std::to_string(*n);
             else if (const auto* d = std::get_if<double>(&v.v)) out += std::to_string(*d);
             else if (const auto* t = std::get_if<std::string>(&v.v)) out += *t;
             else out += "NULL";
           }
           return out;
         }).value();
}

}  // namespace marvolt::testing
