// The bookkeeping metrics in cash and accrual modes (income, forecast, expenses, splits, group
// indicators) and the helpers of the readings, on a real database.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "bookkeeping/meetings.hpp"
#include "bookkeeping/metrics.hpp"
#include "bookkeeping/readings.hpp"
#include "support/bookkeeping_fixture.hpp"
#include "support/fecha.hpp"

namespace marvolt::bookkeeping {
namespace {

using namespace marvolt::testing;

// "mes:cobrado/esperado/gastos/generales/reparto=beneficio", with a "*" on forecast months.
std::vector<std::string> lineas(const ResumenCuentas& r) {
  std::vector<std::string> out;
  // Months are written in the order they come, so a vector comparison checks the sequence as well
  // as the figures. Amounts are plain cents with no rounding here, which lets a test pin an error
  // of a single cent.
  for (const ResumenMes& m : r.meses)
    out.push_back(fmt::format("{}{}:{}/{}/{}/{}/{}={}", m.mes, m.prevision ? "*" : "", m.cobrado_centimos,
                              m.esperado_centimos, m.gastos_grupos_centimos, m.generales_centimos, m.reparto_centimos,
                              m.beneficio_centimos));
  return out;
}

// Same column order as the month lines, then the collection rate to four decimals: 7200 collected
// over 5000 expected prints 1.4400. The rate is optional, and its absence prints "null" so that it
// can't be confused with a rate of zero.
std::string total(const TotalResumen& t) {
  return fmt::format("{}/{}/{}/{}/{}={} tasa {}", t.cobrado_centimos, t.esperado_centimos, t.gastos_grupos_centimos,
                     t.generales_centimos, t.reparto_centimos, t.beneficio_centimos,
                     t.tasa_cobro ? fmt::format("{:.4f}", *t.tasa_cobro) : "null");
}

// "grupo:cobrado/esperado/gastos/sala/reparto=beneficio".
std::vector<std::string> grupos(const ResumenCuentas& r) {
  // The fourth column here is the room cost, not the general expenses of the month lines. It is
  // already contained in the third column, so it must not be subtracted again:
  // 10000/0/2000/2000/500 gives 10000 − 2000 − 500 = 7500.
  std::vector<std::string> out;
  for (const ResumenGrupo& g : r.grupos)
    out.push_back(fmt::format("{}:{}/{}/{}/{}/{}={}", g.nombre, g.cobrado_centimos, g.esperado_centimos,
                              g.gastos_centimos, g.sala_centimos, g.reparto_centimos, g.beneficio_centimos));
  return out;
}

TEST(BookkeepingMetricsMonths, MonthsAndComparisonWindows) {
  struct Case {
    const char* desde;
    const char* hasta;
    size_t n;
    const char* primero;
    const char* ultimo;
    const char* ventana_desde;
    const char* ventana_hasta;
  };
  // The comparison window has as many months as the period and ends just before it: November to
  // February is four months, so the window is July to October. Days within a month are ignored. A
  // reversed period has zero months, which leaves a window that starts at its own first month and
  // ends one month earlier. The last row shows the ceiling of 240 months, counted from the start:
  // 2000-01 reaches 2019-12, and the window shrinks to the same 240.
  const Case cases[] = {
      {"2024-11", "2025-02", 4, "2024-11", "2025-02", "2024-07", "2024-10"},
      {"2024-04-15", "2024-06-30", 3, "2024-04", "2024-06", "2024-01", "2024-03"},
      {"2024-01", "2024-01", 1, "2024-01", "2024-01", "2023-12", "2023-12"},
      {"2024-05", "2024-03", 0, "", "", "2024-05", "2024-04"},
      {"2000-01", "2030-12", 240, "2000-01", "2019-12", "1980-01", "1999-12"},
  };
  for (const Case& k : cases) {
    const auto meses = meses_entre(k.desde, k.hasta).value();
    ASSERT_EQ(meses.size(), k.n) << k.desde;
    // The reversed period gives an empty vector, on which front() and back() would be undefined
    // behaviour.
    if (k.n) {
      EXPECT_EQ(meses.front(), k.primero) << k.desde;
      EXPECT_EQ(meses.back(), k.ultimo) << k.desde;
    }
    const auto ventana = meses_de_ventana(k.desde, k.hasta).value();
    EXPECT_EQ(ventana.first, k.ventana_desde) << k.desde;
    EXPECT_EQ(ventana.second, k.ventana_hasta) << k.desde;
  }
  // A bad date is refused in either position, and the message quotes its first seven characters at
  // most: "2024-00-01" is reported as "2024-00", while "abc" is quoted whole. A month without its
  // leading zero is refused too.
  for (const char* malo : {"2024-13", "2024-1", "abc", "2024/01", "2024-00-01"}) {
    const std::string esperado = fmt::format("fecha inválida: {}", std::string_view(malo).substr(0, 7));
    EXPECT_EQ(meses_entre(malo, "2024-05").error(), AppError::validation(esperado)) << malo;
    EXPECT_EQ(meses_entre("2024-05", malo).error(), AppError::validation(esperado)) << malo;
    EXPECT_EQ(meses_de_ventana(malo, "2024-05").error(), AppError::validation(esperado)) << malo;
  }
}

TEST(BookkeepingMetricsMonths, RecurringExpenseInAMonth) {
  // March has eight meetings that stand, and April three. The per-meeting and per-block rows below
  // are worked out from these dates, so adding or moving one changes their expected amounts.
  CalendarioCurso cal;
  for (const char* f : {"2026-03-04", "2026-03-06", "2026-03-11", "2026-03-13", "2026-03-18", "2026-03-20",
                        "2026-03-25", "2026-03-27"})
    cal.encuentros.push_back(DiaCalendario{f, "previsto", false, {}, {}, {}});
  // A cancelled meeting must weigh nothing. Counted, it would raise the per-meeting March figure
  // from 4000 to 4500, and the second block's share of March from 3 of 6 meetings to 4 of 7.
  cal.encuentros.push_back(DiaCalendario{"2026-03-30", "cancelado", false, {}, {}, {}});
  for (const char* f : {"2026-04-01", "2026-04-03", "2026-04-08"})
    cal.encuentros.push_back(DiaCalendario{f, "previsto", false, {}, {}, {}});
  // The first block falls in March whole; the second has half its meetings there.
  cal.curso.bloques = {BloqueCobro{"b1", "Uno", "bloque", "2026-02-20", "2026-03-12"},
                       BloqueCobro{"b2", "Dos", "bloque", "2026-03-20", "2026-04-30"}};
  struct Case {
    const char* cadencia;
    int importe;
    const char* inicio;
    std::optional<std::string> fin;
    const char* mes;
    bool caja;
    bool con_calendario;
    double esperado;
  };
  // In cash mode the whole amount falls in the charge months counted from the start: a quarterly
  // 900 from January shows in January, April and October, not February. In accrual it is spread
  // evenly, 900 / 3 = 300 or 1200 / 12 = 100 a month. An end on the first of March still leaves
  // March its full charge. Per meeting, 8 × 500 = 4000. Blocks in accrual give 600 for the first
  // plus 600 × 3/6 for the second, 900. Without a calendar those two cadences give 0, as does a
  // cadence that isn't recognised.
  const Case cases[] = {
      {"trimestral", 900, "2026-01-01", {}, "2026-01", true, false, 900},
      {"trimestral", 900, "2026-01-01", {}, "2026-02", true, false, 0},
      {"trimestral", 900, "2026-01-01", {}, "2026-04", true, false, 900},
      {"trimestral", 900, "2026-01-01", {}, "2026-10", true, false, 900},
      {"trimestral", 900, "2026-01-01", {}, "2026-02", false, false, 300},
      {"anual", 1200, "2026-05-10", {}, "2027-05", true, false, 1200},
      {"anual", 1200, "2026-05-10", {}, "2027-06", true, false, 0},
      {"anual", 1200, "2026-05-10", {}, "2026-07", false, false, 100},
      {"mensual", 1000, "2026-04-01", {}, "2026-03", true, false, 0},
      {"mensual", 1000, "2026-01-01", "2026-02-28", "2026-03", true, false, 0},
      {"mensual", 1000, "2026-01-01", "2026-03-01", "2026-03", true, false, 1000},
      // A start kept with its time of day still counts its own month.
      {"mensual", 1000, "2026-03-31T10:00", {}, "2026-03", true, false, 1000},
      {"por_encuentro", 500, "2026-01-01", {}, "2026-03", true, true, 4000},
      {"por_encuentro", 500, "2026-01-01", {}, "2026-03", true, false, 0},
      {"bloque", 600, "2026-01-01", {}, "2026-03", true, true, 600},
      {"bloque", 600, "2026-01-01", {}, "2026-03", false, true, 900},
      {"bloque", 600, "2026-01-01", {}, "2026-03", true, false, 0},
      {"semanal", 600, "2026-01-01", {}, "2026-03", true, true, 0},
  };
  for (const Case& k : cases) {
    GastoRecurrente g;
    g.cadencia = k.cadencia;
    g.importe_centimos = k.importe;
    g.inicio = k.inicio;
    g.fin = k.fin;
    // The function takes the calendar as a pointer, and null stands for a course without one. The
    // result is a double because shares of a month are not rounded at this stage.
    EXPECT_DOUBLE_EQ(importe_recurrente_del_mes(g, k.mes, k.caja, k.con_calendario ? &cal : nullptr), k.esperado)
        << k.cadencia << " " << k.inicio << " " << k.mes << (k.caja ? " caja" : " real");
  }
}

TEST(BookkeepingMetricsMonths, ReadingHelpers) {
  // Builds a group line with just the fields the two pickers look at; the others keep their
  // defaults.
  auto linea = [](const char* id, int sala, int cobrado, int celebrados, std::optional<int32_t> por_encuentro) {
    ResumenGrupo g;
    g.grupo_id = id;
    g.sala_centimos = sala;
    g.cobrado_centimos = cobrado;
    g.encuentros_celebrados = celebrados;
    g.euros_por_encuentro_centimos = por_encuentro;
    return g;
  };
  // The room takes 300 of 1000 in a and 600 of 2000 in b, the same 30 %. Line c has no room cost,
  // while d and e have no positive income to divide by. The pickers return one of the pointers
  // they were given, so the checks compare addresses and these objects must outlive the calls.
  const ResumenGrupo a = linea("a", 300, 1000, 2, 2500), b = linea("b", 600, 2000, 1, 9000),
                     c = linea("c", 0, 5000, 3, 2500), d = linea("d", 100, -50, 2, {}), e = linea("e", 50, 0, 5, {});
  EXPECT_EQ(mayor_tasa({&a, &b, &c, &d, &e}), &b) << "300 per thousand on a tie: the later line";
  // None of the three has a usable rate: no room cost in c, negative income in d and zero income
  // in e. The answer is then null, which callers have to expect.
  EXPECT_EQ(mayor_tasa({&c, &d, &e}), nullptr);
  // Line b has the highest figure, 9000, but only one meeting held, so it drops out. Lines a and c
  // tie at 2500 and the later one wins.
  EXPECT_EQ(elegir_mayor_marcado({&a, &b, &c}), &c) << "equal figures: the later line; one meeting is not enough";
  EXPECT_EQ(elegir_mayor_marcado({&a, &d}), &a) << "a line without the figure never replaces one with it";
  // When no line has the figure, the later one is still chosen, so a non-null result doesn't
  // guarantee that the optional figure is present.
  EXPECT_EQ(elegir_mayor_marcado({&d, &e}), &e);
  EXPECT_EQ(elegir_mayor_marcado({&d, &a}), &a);
  EXPECT_EQ(elegir_mayor_marcado({&b}), nullptr);

  ResumenCuentas r;
  r.total.beneficio_centimos = 1;
  r.total.cobrado_centimos = 2;
  r.total.esperado_centimos = 3;
  // The vector holds copies, so the changes to its second line below leave the constant b
  // untouched.
  r.grupos = {a, b};
  r.grupos[1].beneficio_centimos = 7;
  r.grupos[1].esperado_centimos = 8;
  // The three values are profit, collected and expected, in that order. No group means the totals
  // of the whole summary, while an id that isn't found gives zeros instead of falling back to
  // those totals.
  EXPECT_EQ(totales_de_grupo(r, std::nullopt), (TotalesDeGrupo{1, 2, 3}));
  EXPECT_EQ(totales_de_grupo(r, "b"), (TotalesDeGrupo{7, 2000, 8}));
  EXPECT_EQ(totales_de_grupo(r, "nadie"), (TotalesDeGrupo{0, 0, 0}));

  // The rank is a fixed reading order, not the numeric order of the codes: L-11 comes first and
  // L-06 second. Codes match whole, so "L-1" and "L-011" get the last rank, 13, as the empty code
  // does. L-14 shares that same rank.
  const std::pair<const char*, int> rangos[] = {{"L-11", 0}, {"L-06", 1}, {"L-13", 2}, {"L-01", 3}, {"L-02", 4},
                                                {"L-07", 5}, {"L-03", 6}, {"L-04", 7}, {"L-05", 8}, {"L-08", 9},
                                                {"L-09", 10}, {"L-10", 11}, {"L-12", 12}, {"L-14", 13}, {"L-1", 13},
                                                {"L-011", 13}, {"", 13}};
  for (const auto& [codigo, rango] : rangos) EXPECT_EQ(orden_lectura(codigo), rango) << codigo;
  // The second reading has no id yet, so L-12 counts as missing until the id is set. An empty list
  // also lacks it.
  std::vector<Lectura> ls(2);
  ls[0].id = "L-01";
  EXPECT_TRUE(falta_lectura_l12(ls));
  ls[1].id = "L-12";
  EXPECT_FALSE(falta_lectura_l12(ls));
  EXPECT_TRUE(falta_lectura_l12({}));
}

// Every test gets a fresh fixture with one signed-in user and one group, "g". The helpers write
// expense rows straight into the tables, so a test can set up any state, date or link it needs.
class BookkeepingMetrics : public ::testing::Test {
 protected:
  void SetUp() override { add_grupo(*c, "g", me.id(), "Grupo"); }
  // Creates the student and enrols her in one step, so each id can be used once per test.
  void alumno(const std::string& id, const std::string& grupo = "g") {
    add_alumno(*c, id, me.id(), "Alumna " + id);
    enrol(*c, grupo, id);
  }
  // Without a group the expense is a general one. With no period it belongs to its date alone, and
  // with no recurring id it stands on its own. The default state is paid, so planned expenses have
  // to say so.
  void gasto(const std::string& id, std::optional<std::string> grupo, const std::string& categoria, int importe,
             const std::string& fecha, const std::string& estado = "pagado", std::optional<std::string> inicio = {},
             std::optional<std::string> fin = {}, std::optional<std::string> recurrente = {}) {
    ASSERT_TRUE(db::execute(*c,
                            "INSERT INTO gasto (id, usuario_id, grupo_id, categoria, concepto, importe_centimos, fecha, "
                            "periodo_inicio, periodo_fin, estado, recurrente_id, created_at, updated_at) "
                            "VALUES (?1, ?2, ?3, ?4, 'c', ?5, ?6, ?7, ?8, ?9, ?10, 't0', 't0')",
                            id, me.id(), grupo, categoria, importe, fecha, inicio, fin, estado, recurrente));
  }
  // The row is active, has no end date and is always in the category 'seguro'; only the group,
  // cadence, amount and start vary.
  void recurrente(const std::string& id, std::optional<std::string> grupo, const std::string& cadencia, int importe,
                  const std::string& inicio) {
    ASSERT_TRUE(db::execute(*c,
                            "INSERT INTO gasto_recurrente (id, usuario_id, grupo_id, categoria, concepto, "
                            "importe_centimos, cadencia, inicio, activo, created_at, updated_at) "
                            "VALUES (?1, ?2, ?3, 'seguro', 'r', ?4, ?5, ?6, 1, 't0', 't0')",
                            id, me.id(), grupo, importe, cadencia, inicio));
  }
  // The current day is passed in, so which months are forecast depends on the test and not on the
  // clock. The error text is read only when the check fails, since gtest evaluates the streamed
  // message just in that case. After a failure an empty summary comes back and the test goes on to
  // its own checks.
  ResumenCuentas metricas(const char* desde, const char* hasta, const char* modo, const char* hoy) {
    auto r = calcular_metricas(*c, me.id(), desde, hasta, modo, F(hoy));
    EXPECT_TRUE(r) << r.error().display();
    return r.value_or(ResumenCuentas{});
  }
  // The declaration order matters: the user is created in the database and the connection is taken
  // from it, so the database must be built first and destroyed last.
  TestDb db;
  SignedInUser me{db};
  db::PooledConnection c = db.conn();
};

TEST_F(BookkeepingMetrics, IncomeByModeAndForecast) {
  add_grupo(*c, "p", me.id(), "Pausado");
  add_grupo(*c, "v", me.id(), "Vacío");
  add_grupo(*c, "x", me.id(), "Xclases");
  // A paused group adds nothing to the forecast: a7 has a monthly price of 2500, yet April stays
  // at 10250.
  exec_ok(*c, "UPDATE grupo SET estado = 'pausado' WHERE id = 'p'");
  for (const char* a : {"a1", "a2", "a3", "a6"}) alumno(a);
  alumno("a7", "p");
  for (const char* a : {"a4", "a5"}) alumno(a, "x");
  add_curso(*c, {.id = "k", .inicio = "2025-01-01", .fin = "2025-06-30"});
  add_curso(*c, {.id = "kp", .grupo_id = "p", .inicio = "2025-01-01", .fin = "2025-06-30"});
  add_curso(*c, {.id = "kx", .grupo_id = "x", .inicio = "2025-01-01", .fin = "2025-06-30"});
  add_tarifa(*c, "mes", "k", "mensual", 2500);
  add_tarifa(*c, "mes-p", "kp", "mensual", 2500);
  add_tarifa(*c, "cla", "kx", "clase_suelta", 1000);
  add_tarifa(*c, "cla-tope", "kx", "clase_suelta", 1000, 3000);
  set_precio(*c, "g", "a1", "mes");
  set_precio(*c, "g", "a2", "mes", "voluntad");
  set_precio(*c, "g", "a3", "mes", "exento");
  // No rate has this id, so a6 adds nothing to the forecast, and that isn't an error.
  set_precio(*c, "g", "a6", "borrada");
  set_precio(*c, "p", "a7", "mes-p");
  set_precio(*c, "x", "a4", "cla");
  set_precio(*c, "x", "a5", "cla-tope");

  // a1 pays January and February in March; March is forgiven. a2 pays what she wishes.
  add_cuota(*c, "g", "a1", "mensual", "2025-01", "2025-01-01", "2025-01-31", 2500, "k");
  add_cuota(*c, "g", "a1", "mensual", "2025-02", "2025-02-01", "2025-02-28", 2500, "k");
  const std::string marzo = add_cuota(*c, "g", "a1", "mensual", "2025-03", "2025-03-01", "2025-03-31", 2500, "k");
  // A forgiven due is no longer expected, which is why March shows 0 expected in both modes. The
  // due of a2 has no amount and adds nothing there either.
  exec_ok(*c, "UPDATE cuota SET estado = 'perdonada' WHERE id = '" + marzo + "'");
  add_cuota(*c, "g", "a2", "mensual", "2025-03", "2025-03-01", "2025-03-31", std::nullopt, "k");
  add_pago(*c, {.id = "p1", .alumno_id = "a1", .centimos = 5000, .fecha = "2025-03-05"});
  add_pago(*c, {.id = "p2", .alumno_id = "a2", .centimos = 1000, .fecha = "2025-03-10"});
  // Per-class students present on 3 of the 4 recorded dates; April has 5 Wednesdays, May 4.
  const char* clases[] = {"2025-01-08", "2025-01-15", "2025-01-22", "2025-01-29"};
  for (int i = 0; i < 4; ++i) {
    const std::vector<std::string> ausentes = i == 0 ? std::vector<std::string>{"a4", "a5"} : std::vector<std::string>{};
    add_clase_con(*c, fmt::format("k{}", i), "x", me.id(), std::string(clases[i]) + "T12:00:00.000Z",
                  i == 0 ? std::vector<std::string>{} : std::vector<std::string>{"a4", "a5"}, ausentes);
  }
  // Group x has no dues for this payment to cover, so it stays in the month of its date in accrual
  // too: January is 2500 + 1200 = 3700.
  add_pago(*c, {.id = "p3", .grupo_id = "x", .alumno_id = "a4", .centimos = 1200, .fecha = "2025-01-20"});

  // The end falls on 20 May, but May is still counted whole, with its four Wednesdays. Today is 20
  // March, so March is a real month and the forecast begins in April.
  const ResumenCuentas caja = metricas("2025-01", "2025-05-20", "caja", "2025-03-20");
  EXPECT_EQ(caja.modo, "caja");
  // April: 2500 + 1000 (the mean a2 paid) + 0.75 × 5 × 1000 + min(3750, 3000); May: 4 classes.
  EXPECT_EQ(lineas(caja), (std::vector<std::string>{"2025-01:1200/2500/0/0/0=1200", "2025-02:0/2500/0/0/0=0",
                                                     "2025-03:6000/0/0/0/0=6000", "2025-04*:10250/10250/0/0/0=10250",
                                                     "2025-05*:9500/9500/0/0/0=9500"}));
  // Forecast months stay out of the totals: 1200 + 0 + 6000 = 7200 collected, against 2500 + 2500
  // expected.
  EXPECT_EQ(total(caja.total), "7200/5000/0/0/0=7200 tasa 1.4400");
  // The paused group is listed with zeros because it has a course. Vacío has neither a course nor
  // money and is left out.
  EXPECT_EQ(grupos(caja), (std::vector<std::string>{"Grupo:6000/5000/0/0/0=6000", "Pausado:0/0/0/0/0=0",
                                                     "Xclases:1200/0/0/0/0=1200"}));

  // Only the exact text "caja" selects cash mode; anything else, even in capitals or empty, is
  // treated as accrual and reported as "real". Accrual moves the 5000 of a1 from March back to
  // January and February, 2500 each, so the months change but the totals don't.
  for (const char* modo : {"real", "CAJA", ""}) {
    const ResumenCuentas real = metricas("2025-01", "2025-05", modo, "2025-03-20");
    EXPECT_EQ(real.modo, "real") << modo;
    EXPECT_EQ(lineas(real), (std::vector<std::string>{"2025-01:3700/2500/0/0/0=3700", "2025-02:2500/2500/0/0/0=2500",
                                                       "2025-03:1000/0/0/0/0=1000", "2025-04*:10250/10250/0/0/0=10250",
                                                       "2025-05*:9500/9500/0/0/0=9500"}))
        << modo;
    EXPECT_EQ(total(real.total), "7200/5000/0/0/0=7200 tasa 1.4400") << modo;
  }

  // The per-class group held its four classes, all with attendance.
  const ResumenGrupo& x = caja.grupos.at(2);
  EXPECT_EQ(x.encuentros_celebrados, 4);
  EXPECT_EQ(x.asistencias, 6);
  EXPECT_EQ(x.euros_por_encuentro_centimos, 300);
  EXPECT_EQ(x.euros_por_asistencia_centimos, 200);
  EXPECT_EQ(caja.grupos.at(0).euros_por_encuentro_centimos, std::nullopt);

  // An empty period: no months, zero totals, only the groups with a course.
  const ResumenCuentas vacio = metricas("2026-03", "2026-01", "caja", "2025-03-20");
  EXPECT_TRUE(vacio.meses.empty());
  EXPECT_EQ(total(vacio.total), "0/0/0/0/0=0 tasa null");
  EXPECT_EQ(grupos(vacio), (std::vector<std::string>{"Grupo:0/0/0/0/0=0", "Pausado:0/0/0/0/0=0",
                                                      "Xclases:0/0/0/0/0=0"}));

  // A rate that cannot be read fails the forecast rather than leaving the student out.
  exec_ok(*c, "UPDATE tarifa SET importe_centimos = 3000000000 WHERE id = 'mes'");
  EXPECT_EQ(calcular_metricas(*c, me.id(), "2025-01", "2025-05", "real", F("2025-03-20")).error().kind(),
            AppError::Kind::Database);
  // The unreadable rate is still in place, yet the error is the one about the date: the period is
  // validated before the rates are read.
  EXPECT_EQ(calcular_metricas(*c, me.id(), "2025-1", "2025-05", "real", F("2025-03-20")).error(),
            AppError::validation("fecha inválida: 2025-1"));
}

TEST_F(BookkeepingMetrics, ExpensesAndSplits) {
  alumno("a1");
  add_curso(*c, {.id = "k",
                 .inicio = "2025-01-01",
                 .fin = "2025-06-30",
                 .repartos = R"([{"nombre":"Ana","porcentaje":10,"base":"ingresos"},)"
                             R"({"nombre":"Luis","porcentaje":50,"base":"beneficio"}])"});
  add_pago(*c, {.id = "p1", .centimos = 10000, .fecha = "2025-02-10"});
  gasto("e1", std::nullopt, "material", 3000, "2025-01-15", "pagado", "2025-01-01", "2025-03-31");
  gasto("e2", "g", "sala", 2000, "2025-02-05");
  gasto("e3", "g", "reparto", 500, "2025-03-10");
  gasto("e4", "g", "seguro", 700, "2025-04-02", "previsto");
  // Planned, but in a month already past: real months count paid expenses only, so these 400
  // appear in no figure. The 700 of April, also planned, do count because April is forecast.
  gasto("e5", "g", "seguro", 400, "2025-02-02", "previsto");
  recurrente("r1", std::nullopt, "trimestral", 900, "2025-01-01");
  recurrente("r2", "g", "mensual", 600, "2025-01-01");
  // This row is the April charge of r2 itself. It must replace the recurring amount and not add to
  // it: April shows 700 + 600 = 1300, where counting both would give 1900.
  gasto("e6", "g", "sala", 600, "2025-04-05", "previsto", std::nullopt, std::nullopt, "r2");

  const ResumenCuentas caja = metricas("2025-01", "2025-04", "caja", "2025-03-20");
  // In cash mode the general expense falls whole on its payment date, and the split is the payout
  // row of March. The recurring expenses appear in April alone, since past months rely on the rows
  // recorded. April is the second quarterly charge of r1, hence 900.
  EXPECT_EQ(lineas(caja), (std::vector<std::string>{"2025-01:0/0/0/3000/0=-3000", "2025-02:10000/0/2000/0/0=8000",
                                                     "2025-03:0/0/0/0/500=-500", "2025-04*:0/0/1300/900/0=-2200"}));
  EXPECT_EQ(total(caja.total), "10000/0/2000/3000/500=4500 tasa null");
  // General expenses belong to no group, so the group's profit is 7500 although the total is 4500.
  EXPECT_EQ(grupos(caja), (std::vector<std::string>{"Grupo:10000/0/2000/2000/500=7500"}));
  // The course's two rules are listed in cash mode too, even though the amount there comes from
  // the payout row.
  EXPECT_EQ(caja.grupos.at(0).repartos.size(), 2u);

  // Accrual: the general expense spreads over its period, splits come from the course's rules
  // (10 % of 10000 and half of 10000 − 2000), the payout row is not counted.
  const ResumenCuentas real = metricas("2025-01", "2025-04", "real", "2025-03-20");
  EXPECT_EQ(lineas(real), (std::vector<std::string>{"2025-01:0/0/0/1000/0=-1000", "2025-02:10000/0/2000/1000/5000=2000",
                                                     "2025-03:0/0/0/1000/0=-1000", "2025-04*:0/0/1300/300/0=-1600"}));
  EXPECT_EQ(total(real.total), "10000/0/2000/3000/5000=0 tasa null");
  EXPECT_EQ(grupos(real), (std::vector<std::string>{"Grupo:10000/0/2000/2000/5000=3000"}));

  // A group with expenses only is listed; one with nothing is not.
  add_grupo(*c, "s", me.id(), "Solo gastos");
  add_grupo(*c, "n", me.id(), "Nada");
  // General expenses aside, a single paid row is enough for a group without a course to be listed,
  // here with a loss of 100.
  gasto("e7", "s", "otros", 100, "2025-01-03");
  EXPECT_EQ(grupos(metricas("2025-01", "2025-04", "caja", "2025-03-20")),
            (std::vector<std::string>{"Grupo:10000/0/2000/2000/500=7500", "Solo gastos:0/0/100/0/0=-100"}));
}

TEST_F(BookkeepingMetrics, MeetingsAttendanceAndBreakEven) {
  alumno("a1");
  add_curso(*c, {.id = "k", .inicio = "2025-01-01", .fin = "2025-12-31"});
  add_tarifa(*c, "mes", "k", "mensual", 4500);
  set_precio(*c, "g", "a1", "mes");
  add_pago(*c, {.id = "p1", .centimos = 9000, .fecha = "2025-01-10"});
  for (int m = 1; m <= 6; ++m) gasto(fmt::format("e{}", m), "g", "sala", 10000, fmt::format("2025-{:02}-03", m));
  // Ten meetings held: seven classes with attendance and three confirmed by hand.
  const char* dias[] = {"2025-01-01", "2025-01-08", "2025-01-15", "2025-01-22", "2025-01-29",
                        "2025-02-05", "2025-02-12", "2025-02-19", "2025-02-26", "2025-03-05"};
  for (int i = 0; i < 7; ++i) add_clase_con(*c, fmt::format("k{}", i), "g", me.id(), std::string(dias[i]) + "T12:00:00.000Z", {"a1"});
  for (int i = 7; i < 10; ++i)
    ASSERT_TRUE(guardar_encuentro(*c, Encuentro{id_encuentro("k", dias[i]), "k", dias[i], false, false, true, {}, {}, {}},
                                  db::SyncOperation::Create));

  // Recalculates on every call, so it sees the rows added since the last one. Today is after the
  // period, so no month is forecast.
  auto grupo = [&] { return metricas("2025-01", "2025-06", "real", "2025-07-15").grupos.at(0); };
  ResumenGrupo g = grupo();
  EXPECT_EQ(g.encuentros_celebrados, 10);
  EXPECT_EQ(g.asistencias, 7);
  // This figure is based on profit, so it can be negative: −51000 / 10 = −5100. The figure per
  // attendance further down uses income alone.
  EXPECT_EQ(g.euros_por_encuentro_centimos, (9000 - 60000) / 10);
  EXPECT_EQ(g.euros_por_asistencia_centimos, std::nullopt) << "attendance on 7 of 10 meetings";
  // 600 € over six months at 45 € a month: 2.22 students, rounded up.
  EXPECT_EQ(g.punto_equilibrio, 3);

  // This date was already confirmed by hand. The class and the confirmation are one meeting, so
  // the count stays at 10 while attendance rises to 8.
  add_clase_con(*c, "k7", "g", me.id(), std::string(dias[7]) + "T12:00:00.000Z", {"a1"});
  g = grupo();
  EXPECT_EQ(g.encuentros_celebrados, 10);
  EXPECT_EQ(g.asistencias, 8);
  // With attendance on 8 of 10 meetings the figure appears, 9000 / 8 = 1125; at 7 of 10 it was
  // withheld.
  EXPECT_EQ(g.euros_por_asistencia_centimos, 1125);

  // Without an average price there is no break-even.
  set_precio(*c, "g", "a1", "mes", "exento");
  EXPECT_EQ(grupo().punto_equilibrio, std::nullopt);
}

// Quarterly blocks laid out for a course without end: the calendar stops at the end of next year,
// and only the blocks it counts whole give the months a block lasts.
TEST_F(BookkeepingMetrics, BreakEvenOfBlocksOfACourseWithoutEnd) {
  alumno("a1");
  std::string bloques = "[";
  // Lays out 64 quarters as a JSON array, with keys t1 to t64. For q = 1 the block starts in month
  // 4 and ends on the last day of month 6. The text begins with "[", so a length above 1 means
  // that a block is already there and a comma is needed.
  for (int y = 2025; y <= 2040; ++y)
    for (int q = 0; q < 4; ++q)
      bloques += fmt::format(R"({}{{"clave":"t{}","nombre":"","tipo":"trimestre","inicio":"{}-{:02}-01","fin":"{}"}})",
                             bloques.size() > 1 ? "," : "", (y - 2025) * 4 + q + 1, y, 3 * q + 1,
                             fecha_iso(last_day_of_month(F(fmt::format("{}-{:02}-01", y, 3 * q + 3)))));
  bloques += "]";
  add_curso(*c, {.id = "k", .inicio = "2025-01-01", .fin = "9999-12-31", .bloques = bloques});
  add_tarifa(*c, "trimestre", "k", "bloque", 9000);
  set_precio(*c, "g", "a1", "trimestre");
  for (int m = 1; m <= 6; ++m) gasto(fmt::format("e{}", m), "g", "sala", 10000, fmt::format("2025-{:02}-03", m));
  // 100 € a month against 90 € over the three months of a block: 3.33 students, rounded up.
  EXPECT_EQ(metricas("2025-01", "2025-06", "real", "2025-07-15").grupos.at(0).punto_equilibrio, 4);
}

TEST_F(BookkeepingMetrics, FiguresRoundOnceInSixtyFourBits) {
  alumno("a1");
  // One cent over two months is half a cent in each, paid: each month shows 1, the total 1.
  add_cuota(*c, "g", "a1", "curso", "curso:k", "2025-01-01", "2025-02-28", 1);
  // Each payment fits in 32 bits, but their sum of 4000000000 doesn't. One cent of it goes to the
  // due, which leaves 3999999999 in March.
  add_pago(*c, {.id = "p1", .centimos = 2000000000, .fecha = "2025-03-05"});
  add_pago(*c, {.id = "p2", .centimos = 2000000000, .fecha = "2025-03-06"});
  // Half a cent in each month again, this time as an expense: the cost shows as 1 and the profit
  // as −1, so halves round away from zero.
  gasto("e1", std::nullopt, "otros", 1, "2025-04-02", "pagado", "2025-04-01", "2025-05-31");
  const ResumenCuentas r = metricas("2025-01", "2025-05", "real", "2025-06-20");
  EXPECT_EQ(lineas(r), (std::vector<std::string>{"2025-01:1/1/0/0/0=1", "2025-02:1/1/0/0/0=1",
                                                  "2025-03:3999999999/0/0/0/0=3999999999",
                                                  "2025-04:0/0/0/1/0=-1", "2025-05:0/0/0/1/0=-1"}));
  // The total adds the unrounded halves and rounds once, giving 1 expected and 1 of general
  // expenses. Adding the rounded months would give 2 of each.
  EXPECT_EQ(total(r.total), "4000000000/1/0/1/0=3999999999 tasa 4000000000.0000");
}

TEST_F(BookkeepingMetrics, DiscountsOfThePeriod) {
  alumno("a1");
  add_grupo(*c, "h", me.id(), "Otro");
  alumno("a2", "h");
  // Returns the id so that a test can change the due afterwards. The base amount is written by a
  // second statement, and the discount is what the due falls short of it.
  auto cuota = [&](const std::string& grupo, const std::string& alumno, const std::string& mes, std::optional<int> importe,
                   int base) {
    const std::string id = add_cuota(*c, grupo, alumno, "mensual", mes, mes + "-01", mes + "-28", importe);
    exec_ok(*c, fmt::format("UPDATE cuota SET importe_base_centimos = {} WHERE id = '{}'", base, id));
    return id;
  };
  cuota("g", "a1", "2025-01", 4000, 5000);
  cuota("g", "a1", "2025-02", 5000, 5000);
  // An amount above its base is not a negative discount. If it were, it would cancel the 1000 of
  // January.
  cuota("g", "a1", "2025-03", 6000, 5000);
  // A due without an amount gives no discount; read as zero, it would count as 5000.
  cuota("g", "a1", "2025-04", std::nullopt, 5000);
  const std::string perdonada = cuota("g", "a1", "2025-05", 1000, 5000);
  exec_ok(*c, "UPDATE cuota SET estado = 'perdonada' WHERE id = '" + perdonada + "'");
  cuota("h", "a2", "2025-02", 4500, 5000);
  cuota("h", "a2", "2025-07", 4500, 5000);
  // January gives 1000 and the February due of group h gives 500. The forgiven due and the one in
  // July are left out. With a group given, only the 500 of h remain, and a period without dues
  // gives 0, not an error.
  EXPECT_EQ(total_descuentos(*c, me.id(), "2025-01-01", "2025-06-31", std::nullopt).value(), 1500);
  EXPECT_EQ(total_descuentos(*c, me.id(), "2025-01-01", "2025-06-31", "h").value(), 500);
  EXPECT_EQ(total_descuentos(*c, me.id(), "2025-08-01", "2025-12-31", std::nullopt).value(), 0);
}

}  // namespace
}  // namespace marvolt::bookkeeping
