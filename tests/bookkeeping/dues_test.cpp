// Rates and prices, dues under derived ids, payments, allocation, the monthly cap, dues
// generation and the per-class resync, on a real database with the real outbox.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "bookkeeping/allocation.hpp"
#include "bookkeeping/dues.hpp"
#include "bookkeeping/generation.hpp"
#include "bookkeeping/ids.hpp"
#include "bookkeeping/payments.hpp"
#include "bookkeeping/rates.hpp"
#include "core/time.hpp"
#include "support/bookkeeping_fixture.hpp"
#include "support/fecha.hpp"
#include "support/log_capture.hpp"

namespace marvolt::bookkeeping {
namespace {

using namespace marvolt::testing;

// Amounts are integer cents and discounts round half up: 15 % off 4550 is 3867.5, so 3868. A due
// without an amount (nullopt) is not the same as a due of zero: voluntad yields the first, exento
// the second.
TEST(BookkeepingPrices, SpecialPricesAndCaps) {
  struct Case {
    int32_t importe;
    std::optional<std::string> tipo;
    std::optional<int32_t> valor;
    std::optional<int32_t> want;
  };
  // Percentages are held to 0..100, so -5 leaves 2000 and 250 gives 0. A fixed price below zero
  // becomes 0. When the value is missing, or the kind is not a known one, the list price stands.
  const std::vector<Case> cases = {
      {4550, "porcentaje", 15, 3868}, {999, "porcentaje", 33, 669},   {2000, "porcentaje", -5, 2000},
      {2000, "porcentaje", 100, 0},   {2000, "porcentaje", 250, 0},   {2000, "porcentaje", std::nullopt, 2000},
      {2000, "importe", -300, 0},     {2000, "importe", std::nullopt, 2000}, {2000, "importe", 1500, 1500},
      {2000, "voluntad", 10, std::nullopt}, {2000, "exento", 10, 0}, {2000, std::nullopt, 10, 2000},
      {2000, "otro", 10, 2000},
  };
  for (const Case& k : cases)
    EXPECT_EQ(aplicar_precio_especial(k.importe, k.tipo, k.valor), k.want) << k.importe << " " << k.tipo.value_or("-");
  // The monthly cap shrinks with a percentage price, using the same rounding (half of 999 is 500).
  // A fixed price leaves it alone, since it says nothing about the proportion of the month.
  EXPECT_EQ(tope_ajustado(3500, "porcentaje", 15), 2975);
  EXPECT_EQ(tope_ajustado(999, "porcentaje", 50), 500);
  EXPECT_EQ(tope_ajustado(3500, "importe", 1000), 3500);

  Tarifa t;
  t.importe_centimos = 2000;
  t.tope_mensual_centimos = 3500;
  // Price and cap are scaled together here, so 2000 and 3500 at 50 % become 1000 and 1750, and the
  // month still covers the same number of classes.
  EXPECT_EQ(precio_de_clase(t, "porcentaje", 50), (PrecioClase{1000, 1750}));
  // With a cap below the price of one class, the class itself is lowered to the cap: the smaller
  // of 2000 and 1500.
  t.tope_mensual_centimos = 1500;
  EXPECT_EQ(precio_de_clase(t, std::nullopt, std::nullopt), (PrecioClase{1500, 1500}));
  t.tope_mensual_centimos = -100;  // a negative cap is no cap
  EXPECT_EQ(precio_de_clase(t, std::nullopt, std::nullopt), (PrecioClase{2000, std::nullopt}));
  // There is no fixed price to cap under voluntad, so the whole result is empty rather than a pair
  // with an empty half.
  EXPECT_EQ(precio_de_clase(t, "voluntad", std::nullopt), std::nullopt);
}

// The order of the checks decides which message the user sees. A rate with both a blank name and
// an unknown modality reports the modality, so swapping the two checks would break the seventh
// case.
TEST(BookkeepingPrices, RateChecksInOrder) {
  struct Case {
    GuardarTarifaInput in;
    std::optional<std::string> error;
  };
  // The cap is compared with the amount for clase_suelta alone, and the monthly rate with cap 1500
  // passes. For a single class, a cap equal to the amount is accepted, as is a cap of 0, though
  // 1500 under an amount of 2000 is refused.
  const std::vector<Case> cases = {
      {{"Clase", "clase_suelta", 2000, false, 3500}, std::nullopt},
      {{"Clase", "clase_suelta", 2000, false, 1500}, "el tope del mes no puede ser menor que una clase"},
      {{"Clase", "clase_suelta", 2000, false, 0}, std::nullopt},
      {{"Clase", "clase_suelta", 2000, false, 2000}, std::nullopt},
      {{"Mes", "mensual", 2000, false, 1500}, std::nullopt},
      {{"   ", "mensual", 2000, false, std::nullopt}, "la tarifa necesita un nombre"},
      {{"   ", "semanal", 2000, false, std::nullopt}, "modalidad inválida: semanal"},
      {{"Mes", "mensual", -1, false, std::nullopt}, "el importe no puede ser negativo"},
  };
  for (const Case& k : cases) {
    auto r = validate_modalidad_tarifa(k.in);
    if (k.error) EXPECT_EQ(r.error(), AppError::validation(*k.error));
    else EXPECT_TRUE(r) << r.error().display();
  }
}

// A due's id is computed from group, student and period key, so two devices that generate the same
// due while offline produce one row instead of two. The literals pin that derivation: changing the
// separator, the order of the parts or the namespace would give existing dues new ids and
// duplicate them.
TEST(BookkeepingDues, IdsAreTheSameOnEveryDevice) {
  EXPECT_EQ(id_cuota("g1", "a1", "2026-09"), "ede1e6fa-f10e-506c-ba84-7c26f3bfe9a7");
  EXPECT_EQ(id_cuota("g1", "a1", "clase:2026-09-15"), "fdcccffe-c367-503b-b832-ece4bf3da18f");
  // Name-based ids as every other UUID version 5 implementation derives them.
  struct Case {
    const char* ns;
    const char* name;
    const char* want;
  };
  // The namespaces are the standard DNS, URL and OID ones. Checking against them shows that the
  // hashing itself is right, independently of the id_cuota literals above.
  const Case cases[] = {
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c8", "python.org", "886313e1-3b8a-5372-9b90-0c9aee199e5d"},
      {"6ba7b811-9dad-11d1-80b4-00c04fd430c8", "g3|a7|2026-09", "10d00844-4401-5b06-88d6-d6db72192f81"},
      {"6ba7b812-9dad-11d1-80b4-00c04fd430c8", "", "0a68eb57-c88a-5f34-9e9d-27f85e68af4f"},
  };
  for (const Case& c : cases) EXPECT_EQ(uuid_v5(c.ns, c.name), c.want) << c.name;
}

// Payments are taken in the order given, and each one fills the dues in the order given. The
// function therefore relies on callers passing both lists oldest first.
TEST(BookkeepingAllocation, PaymentsFillTheOldestDuesFirst) {
  auto cuota = [](std::string id, std::optional<int32_t> importe, std::string estado = "activa") {
    Cuota q;
    q.id = std::move(id);
    q.importe_centimos = importe;
    q.estado = std::move(estado);
    return q;
  };
  auto cobro = [](int32_t importe, std::string fecha = "2025-03-10") {
    Cobro p;
    p.importe_centimos = importe;
    p.fecha = std::move(fecha);
    return p;
  };
  struct Case {
    const char* name;
    std::vector<Cuota> cuotas;
    std::vector<Cobro> cobros;
    std::optional<std::string> desde;
    // The expected results are parallel to the inputs: imputado has one entry per due, while
    // por_cobro and resto have one per payment. The numbers inside por_cobro are indices into
    // cuotas.
    std::vector<int32_t> imputado;
    std::vector<std::vector<size_t>> por_cobro;
    std::vector<int32_t> resto;
    // Credit is not simply the sum of resto. A payment dated before desde keeps its rest but adds
    // nothing here.
    int32_t a_favor;
  };
  const auto tres = std::vector<Cuota>{cuota("e", 3000), cuota("f", 3000), cuota("m", 3000)};
  // In the first case 4000 pays due 0 in full and puts 1000 into due 1; the next 4000 adds the
  // 2000 still owed there and leaves 2000 in due 2. The cobro_desde case shows the date is
  // inclusive: the payment of 1 March counts, the one of 28 February stays unallocated. A due
  // without an amount swallows one whole payment, 10000, and is then closed, so the following 3000
  // reaches the next due.
  const std::vector<Case> cases = {
      {"two payments over three dues", tres, {cobro(4000), cobro(4000)}, {}, {3000, 3000, 2000}, {{0, 1}, {1, 2}}, {0, 0}, 0},
      {"a forgiven due is passed", {cuota("e", 3000, "perdonada"), cuota("f", 3000), cuota("m", 3000)}, {cobro(3000)}, {},
       {0, 3000, 0}, {{1}}, {0}, 0},
      {"no dues: all credit", {}, {cobro(500), cobro(700)}, {}, {}, {{}, {}}, {500, 700}, 1200},
      {"credit after the due", {cuota("e", 3000)}, {cobro(2000), cobro(5000)}, {}, {3000}, {{0}, {0}}, {0, 4000}, 4000},
      {"before cobro_desde", {cuota("e", 3000)}, {cobro(1000, "2025-02-28"), cobro(1000, "2025-03-01")}, "2025-03-01",
       {1000}, {{}, {0}}, {1000, 0}, 0},
      {"a voluntad takes the whole rest once", {cuota("v", std::nullopt), cuota("f", 3000)}, {cobro(10000), cobro(3000)},
       {}, {10000, 3000}, {{0}, {1}}, {0, 0}, 0},
      {"a zero payment", {cuota("e", 3000)}, {cobro(0)}, {}, {0}, {{}}, {0}, 0},
      {"a zero due is never paid", {cuota("z", 0), cuota("e", 100)}, {cobro(100)}, {}, {0, 100}, {{1}}, {0}, 0},
  };
  for (const Case& k : cases) {
    const Imputacion im = imputar_cobros(k.cuotas, k.cobros, k.desde);
    EXPECT_EQ(im.imputado_centimos, k.imputado) << k.name;
    // cuotas_de_cobro hands back a range for one payment, so it is copied into vectors that can be
    // compared and printed.
    std::vector<std::vector<size_t>> por_cobro;
    for (size_t p = 0; p < k.cobros.size(); ++p) {
      const auto suyas = im.cuotas_de_cobro(p);
      por_cobro.emplace_back(suyas.begin(), suyas.end());
    }
    EXPECT_EQ(por_cobro, k.por_cobro) << k.name;
    EXPECT_EQ(im.resto_centimos, k.resto) << k.name;
    EXPECT_EQ(im.a_favor_centimos, k.a_favor) << k.name;
  }
}

class BookkeepingStore : public ::testing::Test {
 protected:
  // Seeding may leave records in the outbox, so it is emptied last and a test sees just the
  // records its own calls produce.
  void SetUp() override {
    add_grupo(*c, "g", me.id(), "Grupo");
    for (const char* a : {"a1", "a2", "a3"}) {
      add_alumno(*c, a, me.id(), a);
      enrol(*c, "g", a);
    }
    clear_outbox(*c);
  }
  // The fixed clock is global, not part of the fixture. Left set, it would leak its instant into
  // whichever test runs next in the process.
  void TearDown() override { set_fixed_clock(std::nullopt); }
  void at(const char* instant) { set_fixed_clock(parse_iso_instant(instant).value()); }

  // Declaration order matters: me is built from db, and c, declared last, is destroyed first, so
  // the connection goes back before the database it came from is torn down.
  TestDb db;
  SignedInUser me{db};
  db::PooledConnection c = db.conn();
};

// The result of materializar_cuota says whether something was written. The test walks one due
// through creation, deletion, revival, rewriting and forgiveness, and checks at each stage both
// the row and what is queued for the other devices.
TEST_F(BookkeepingStore, MaterialisingIsIdempotentAndRevives) {
  at("2026-09-01T10:00:00.000Z");
  // The amount charged (4500) and the base amount (5000) differ on purpose, so that swapping them
  // in the row or the payload would show.
  CuotaNueva n{id_cuota("g", "a1", "2026-09"), 4500, 5000, "g", "a1", "mensual", "2026-09", "2026-09-01", "2026-09-30",
               std::nullopt, std::nullopt};
  EXPECT_TRUE(materializar_cuota(*c, n, false).value());
  EXPECT_FALSE(materializar_cuota(*c, n, false).value());
  auto sent = outbox(*c);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].op, "crear");
  // The payload is compared as text because it is what gets sent: keys are in alphabetical order,
  // and absent values are written as null rather than left out.
  EXPECT_EQ(sent[0].datos,
            R"({"alumno_id":"a1","clave_periodo":"2026-09","concepto":"","created_at":"2026-09-01T10:00:00.000Z",)"
            R"("curso_id":null,"eliminado":false,"eliminado_at":null,"estado":"activa","grupo_id":"g","id":")" +
                n.id +
                R"(","importe_base_centimos":5000,"importe_centimos":4500,"motivo":null,"periodo_fin":"2026-09-30",)"
                R"("periodo_inicio":"2026-09-01","recordada_at":null,"tarifa_id":null,"tipo":"mensual",)"
                R"("updated_at":"2026-09-01T10:00:00.000Z"})");
  clear_outbox(*c);

  at("2026-09-02T10:00:00.000Z");
  // Deleting is a mark on the row, not a removal. The due vanishes from the student's list but can
  // still be read by id, which is what lets the same id be revived later.
  ASSERT_TRUE(borrar_cuota(*c, n.id).value());
  sent = outbox(*c);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].op, "eliminar");
  EXPECT_EQ(sent[0].datos, payload_cuota(cuota_por_id(*c, n.id).value(), true).dump());
  EXPECT_NE(sent[0].datos.find(R"("eliminado":true,"eliminado_at":"2026-09-02T10:00:00.000Z")"), std::string::npos);
  EXPECT_TRUE(cuotas_de_alumno(*c, "g", "a1").value().empty());
  EXPECT_EQ(cuota_por_id(*c, n.id).value().id, n.id);

  // Revived with its old amount, unless a rewrite is asked for.
  n.importe_centimos = 3000;
  EXPECT_TRUE(materializar_cuota(*c, n, false).value());
  EXPECT_EQ(cuota_por_id(*c, n.id).value().importe_centimos, 4500);
  ASSERT_TRUE(borrar_cuota(*c, n.id).value());
  EXPECT_TRUE(materializar_cuota(*c, n, true).value());
  EXPECT_EQ(cuota_por_id(*c, n.id).value().importe_centimos, 3000);
  EXPECT_EQ(filas(*c, "SELECT eliminado, eliminado_at FROM cuota"), (std::vector<std::string>{"0|NULL"}));

  clear_outbox(*c);
  EXPECT_TRUE(materializar_cuota(*c, n, true).value()) << "an active due is rewritten even when equal";
  EXPECT_EQ(outbox(*c).size(), 1u);
  const Cuota perdonada =
      update_cuota(*c, n.id, [&] { return db::forgive_cuota(*c, n.id, std::string("beca"), utc_now_iso()); }).value();
  EXPECT_EQ(perdonada.estado, "perdonada");
  clear_outbox(*c);
  // Forgiveness is a decision taken by hand, so it outranks the rewrite flag: the new amount of 1
  // is ignored and 3000 stays.
  n.importe_centimos = 1;
  EXPECT_FALSE(materializar_cuota(*c, n, true).value());
  EXPECT_EQ(cuota_por_id(*c, n.id).value().importe_centimos, 3000);
  ASSERT_TRUE(borrar_cuota(*c, n.id).value());
  clear_outbox(*c);
  // A deleted due cannot be changed through update_cuota. The change matches no live row, so the
  // caller gets not_found and nothing is queued.
  EXPECT_EQ(update_cuota(*c, n.id, [&] { return db::forgive_cuota(*c, n.id, std::string("x"), utc_now_iso()); })
                .error(),
            AppError::not_found("cuota " + n.id));
  EXPECT_TRUE(outbox(*c).empty());
  EXPECT_EQ(cuota_por_id(*c, "nada").error(), AppError::not_found("cuota nada"));

  // 3000000000 is above the int32_t maximum of 2147483647. Reading it has to fail, because a
  // silent narrowing would turn it into a wrong amount. The row is also undeleted here so that the
  // list query reaches it.
  exec_ok(*c, "UPDATE cuota SET eliminado = 0, importe_centimos = 3000000000");
  EXPECT_EQ(cuotas_de_alumno(*c, "g", "a1").error().kind(), AppError::Kind::Database);
}

// A due whose outbox record cannot be written is not kept either.
TEST_F(BookkeepingStore, ADueStandsOrFallsWithItsOutboxRecord) {
  CuotaNueva n{id_cuota("g", "a1", "2026-09"), 4500, 4500, "g", "a1", "mensual", "2026-09", "2026-09-01", "2026-09-30",
               std::nullopt, std::nullopt};
  break_outbox(*c);
  EXPECT_FALSE(materializar_cuota(*c, n, false));
  // Without a shared rollback the row would survive here, and no other device would ever learn of
  // it.
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM cuota"), 0);
}

// The body's error is the answer even when the savepoint cannot be unwound; the failed unwind
// is logged.
TEST_F(BookkeepingStore, ASavepointThatWillNotUnwindIsLogged) {
  // The log capture is a process-wide instance, so lines from earlier tests are dropped before
  // counting.
  LogCapture::instance().clear();
  // The body releases the savepoint itself and then fails. By the time in_savepoint unwinds, there
  // is no savepoint left to roll back to or to release, so both steps fail and each leaves one log
  // line.
  const Result<int> r = in_savepoint(*c, [&]() -> Result<int> {
    MV_TRYV(db::release_cuentas_savepoint(*c));
    return fail(AppError::validation("cuerpo"));
  });
  EXPECT_EQ(r.error(), AppError::validation("cuerpo"));
  EXPECT_EQ(LogCapture::instance().find("rollback to the row savepoint failed").size(), 1u);
  EXPECT_EQ(LogCapture::instance().find("release of the row savepoint failed").size(), 1u);
}

TEST_F(BookkeepingStore, PaymentsReadInCentsAndOrder) {
  // These three have an amount as a floating-point number and no cents, so cents are derived on
  // reading. 0.125 gives exactly 12.5 and rounds up to 13. 0.285 times 100 is slightly under 28.5
  // in binary, so it becomes 28. A time of day after the date is cut off.
  add_pago(*c, {.id = "p1", .importe = 12.5, .fecha = "2024-05-03T18:20:00.000Z", .created_at = "c2"});
  add_pago(*c, {.id = "p2", .importe = 0.125, .fecha = "2024-05-01", .created_at = "c1"});
  add_pago(*c, {.id = "p3", .importe = 0.285, .fecha = "2024-05-03T10:00", .created_at = "c1"});
  // This one carries cents directly and is deleted: it must be missing from both lists and still
  // be found by id.
  add_pago(*c, {.id = "p4", .centimos = 999, .fecha = "2024-05-02", .eliminado = 1});
  auto ids = [](const std::vector<Cobro>& v) {
    std::vector<std::string> out;
    for (const auto& p : v) out.push_back(p.id + ":" + std::to_string(p.importe_centimos) + ":" + p.fecha);
    return out;
  };
  // A student's payments come oldest first, the order the allocation needs. The group's list is
  // the reverse, newest first. On the shared day p3 precedes p1 in the first list and follows it
  // in the second.
  EXPECT_EQ(ids(cobros_de_alumno(*c, "g", "a1").value()),
            (std::vector<std::string>{"p2:13:2024-05-01", "p3:28:2024-05-03", "p1:1250:2024-05-03"}));
  EXPECT_EQ(ids(cobros_del_grupo(*c, "g").value()),
            (std::vector<std::string>{"p1:1250:2024-05-03", "p3:28:2024-05-03", "p2:13:2024-05-01"}));
  EXPECT_EQ(cobro_por_id(*c, "p4").value().importe_centimos, 999);
  EXPECT_EQ(cobro_por_id(*c, "nada").error(), AppError::not_found("registro_pago nada"));

  const Cobro p1 = cobro_por_id(*c, "p1").value();
  ASSERT_TRUE(enqueue_cobro(*c, p1, false, db::SyncOperation::Create));
  EXPECT_EQ(outbox(*c).at(0).datos,
            R"({"alumno_id":"a1","created_at":"c2","eliminado":false,"eliminado_at":null,"estado":"pagado",)"
            R"("fecha":"2024-05-03","grupo_id":"g","id":"p1","importe":12.5,"importe_centimos":1250,"metodo":null,)"
            R"("modalidad":"mensual","notas":null,"periodo_cubierto":null,"recibo_concepto":null,)"
            R"("recibo_emitido_at":null,"recibo_numero":null,"updated_at":"c2"})");
  clear_outbox(*c);
  // The stored row still says 12.5, yet the payload must say 15.0: importe is computed from the
  // cents of the object passed in. A whole amount keeps its decimal, so the field stays a
  // floating-point number in the JSON.
  Cobro quince = p1;
  quince.importe_centimos = 1500;
  ASSERT_TRUE(enqueue_cobro(*c, quince, true, db::SyncOperation::Delete));
  const std::string datos = outbox(*c).at(0).datos;
  EXPECT_NE(datos.find(R"("importe":15.0,)"), std::string::npos) << datos;
  EXPECT_NE(datos.find(R"("eliminado":true,"eliminado_at":"c2")"), std::string::npos) << datos;

  exec_ok(*c, "UPDATE registro_pago SET importe_centimos = 3000000000 WHERE id = 'p2'");
  EXPECT_EQ(cobros_de_alumno(*c, "g", "a1").error().kind(), AppError::Kind::Database);
}

// A near duplicate has the same group, student and exact amount, and a date at most three days
// away on either side. The payment of 3001 differs by one cent and never matches.
TEST_F(BookkeepingStore, NearDuplicatesWithinThreeDays) {
  add_pago(*c, {.id = "lejos", .centimos = 3000, .fecha = "2025-02-25"});
  add_pago(*c, {.id = "cerca", .centimos = 3000, .fecha = "2025-02-26"});
  add_pago(*c, {.id = "otro_importe", .centimos = 3001, .fecha = "2025-03-01"});
  add_pago(*c, {.id = "nuevo", .centimos = 3000, .fecha = "2025-03-04T10:00"});
  add_pago(*c, {.id = "fin_de_ano", .centimos = 3000, .fecha = "2025-01-02"});
  struct Case {
    const char* fecha;
    std::optional<std::string> excluir;
    std::optional<std::string> want;
  };
  // From 1 March, both 26 February and 4 March are exactly three days away, and the later one is
  // returned; excluding it, as when editing that payment, uncovers the other. 25 February is four
  // days off. The December cases cross the year end: 30 December reaches 2 January, 29 December
  // does not.
  const std::vector<Case> cases = {
      {"2025-03-01", std::nullopt, "nuevo"},
      {"2025-03-01", "nuevo", "cerca"},
      {"2025-02-22", std::nullopt, "lejos"},
      {"2024-12-30", std::nullopt, "fin_de_ano"},
      {"2024-12-29", std::nullopt, std::nullopt},
      {"2025-03-08T09:00", std::nullopt, std::nullopt},
  };
  for (const Case& k : cases) {
    auto got = cobros_cercanos(*c, "g", "a1", 3000, k.fecha, k.excluir).value();
    EXPECT_EQ(got ? std::optional(got->id) : std::nullopt, k.want) << k.fecha;
  }
  // A day that does not exist is refused rather than rolled over into March.
  EXPECT_EQ(cobros_cercanos(*c, "g", "a1", 3000, "2024-02-30", std::nullopt).error(),
            AppError::validation("fecha inválida: 2024-02-30"));
}

TEST_F(BookkeepingStore, OneDefaultRatePerCourse) {
  add_curso(*c, {});
  add_tarifa(*c, "t1", "curso", "mensual", 4000, std::nullopt, 1);
  add_tarifa(*c, "t2", "curso", "mensual", 4000, std::nullopt, 0, "2024-02-01");
  add_tarifa(*c, "t3", "curso", "mensual", 4000, std::nullopt, 0, "2024-01-15");
  add_tarifa(*c, "t4", "curso", "mensual", 4000);
  // The flags are set by direct SQL to produce a state with three defaults in one course, which
  // the call below has to reduce to one.
  exec_ok(*c, "UPDATE tarifa SET predeterminada = 1 WHERE id IN ('t1', 't2', 't3')");
  exec_ok(*c, "UPDATE tarifa SET eliminado = 1 WHERE id = 't4'");
  std::vector<std::string> orden;
  const auto tarifas = tarifas_de_curso(*c, "curso").value();
  for (const auto& t : tarifas) orden.push_back(t.id);
  // Rates are sorted by orden first and by creation date after that: t1 has orden 1 and goes last,
  // while t3 was created before t2. The deleted t4 is left out.
  EXPECT_EQ(orden, (std::vector<std::string>{"t3", "t2", "t1"}));
  EXPECT_EQ(tarifa_por_id(*c, "t4").value().id, "t4");
  EXPECT_EQ(tarifa_por_id(*c, "t9").error(), AppError::not_found("tarifa t9"));

  at("2025-01-01T00:00:00.000Z");
  // Each rate that loses the flag gets a new updated_at and its own outbox record. The one that is
  // kept is not touched, so its old date remains and it is not sent.
  ASSERT_TRUE(desmarcar_otras_predeterminadas(*c, "curso", "t3"));
  EXPECT_EQ(filas(*c, "SELECT id, predeterminada, updated_at FROM tarifa WHERE id <> 't4' ORDER BY id"),
            (std::vector<std::string>{"t1|0|2025-01-01T00:00:00.000Z", "t2|0|2025-01-01T00:00:00.000Z",
                                      "t3|1|2024-01-15"}));
  const auto sent = outbox(*c);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].op, "actualizar");
  EXPECT_EQ(sent[1].datos,
            R"({"archivada":false,"created_at":"2024-02-01","curso_id":"curso","eliminado":false,"eliminado_at":null,)"
            R"("id":"t2","importe_centimos":4000,"modalidad":"mensual","nombre":"Tarifa","orden":0,)"
            R"("predeterminada":false,"tope_mensual_centimos":null,"updated_at":"2025-01-01T00:00:00.000Z"})");
}

// The cap walk over a student's classes of one month.
TEST_F(BookkeepingStore, MonthlyCapOfPerClassDues) {
  add_curso(*c, {.inicio = "2026-10-01", .fin = "2026-12-31"});
  struct Case {
    const char* name;
    int tope;
    std::optional<std::string> tipo;
    std::optional<int> valor;
    std::vector<std::optional<std::string>> motivos;  // per class; "perdonada" forgives it
    std::vector<std::optional<int32_t>> want;
  };
  const std::optional<std::string> no;
  // The walk goes by date and gives each class what is left of the cap: with 3500, 2000 leaves
  // 1500, and the rest get 0. A class adjusted by hand to 500 keeps its amount and uses up that
  // much, so 1000 remains for the third. A forgiven class keeps 2000 but uses up nothing, so the
  // third still gets 1500.
  const std::vector<Case> cases = {
      {"cap reached on the second class", 3500, no, std::nullopt, {no, no, no, no}, {2000, 1500, 0, 0}},
      {"a 50 % price scales the cap", 3500, "porcentaje", 50, {no, no, no, no}, {1000, 750, 0, 0}},
      {"a cap below one class", 1500, no, std::nullopt, {no, no, no, no}, {1500, 0, 0, 0}},
      {"a hand-adjusted class counts", 3500, no, std::nullopt, {no, "ajuste", no, no}, {2000, 500, 1000, 0}},
      {"a forgiven class does not count", 3500, no, std::nullopt, {no, "perdonada", no, no}, {2000, 2000, 1500, 0}},
      {"a zero cap", 0, no, std::nullopt, {no, no}, {0, 0}},
  };
  for (const Case& k : cases) {
    exec_ok(*c, "DELETE FROM cuota");
    exec_ok(*c, "DELETE FROM tarifa");
    add_tarifa(*c, "t", "curso", "clase_suelta", 2000, k.tope);
    set_precio(*c, "g", "a1", "t", k.tipo, k.valor);
    std::vector<std::string> ids;
    for (size_t i = 0; i < k.motivos.size(); ++i) {
      // The classes fall on 7, 14, 21 and 28 October.
      const std::string fecha = fmt::format("2026-10-{:02}", 7 + 7 * i);
      // Each due starts at the uncapped special price, so any lower amount afterwards comes from
      // the cap walk.
      ids.push_back(add_cuota(*c, "g", "a1", "clase", "clase:" + fecha, fecha, fecha,
                              aplicar_precio_especial(2000, k.tipo, k.valor)));
      if (k.motivos[i] == "perdonada")
        exec_ok(*c, "UPDATE cuota SET estado = 'perdonada' WHERE id = '" + ids.back() + "'");
      else if (k.motivos[i])
        exec_ok(*c, "UPDATE cuota SET importe_centimos = 500, motivo = 'ajuste' WHERE id = '" + ids.back() + "'");
    }
    // This November due lies outside the month being capped. It has to keep its 2000 even in the
    // last case, where the cap is zero.
    add_cuota(*c, "g", "a1", "clase", "clase:2026-11-04", "2026-11-04", "2026-11-04", 2000);
    ASSERT_TRUE(aplicar_tope_mensual(*c, "g", "a1", "2026-10")) << k.name;
    std::vector<std::optional<int32_t>> got;
    for (const auto& id : ids) got.push_back(cuota_por_id(*c, id).value().importe_centimos);
    EXPECT_EQ(got, k.want) << k.name;
    clear_outbox(*c);
    // The walk must compare before it writes. If it rewrote equal amounts, each run would send
    // updates to the other devices that change nothing.
    ASSERT_TRUE(aplicar_tope_mensual(*c, "g", "a1", "2026-10"));
    EXPECT_TRUE(outbox(*c).empty()) << k.name << ": the second run writes nothing";
  }
  EXPECT_EQ(cuota_por_id(*c, id_cuota("g", "a1", "clase:2026-11-04")).value().importe_centimos, 2000);

  // Nothing to cap: no rate, a voluntad, no cap, a missing enrolment.
  set_precio(*c, "g", "a1", std::nullopt);
  EXPECT_TRUE(aplicar_tope_mensual(*c, "g", "a1", "2026-10"));
  EXPECT_TRUE(aplicar_tope_mensual(*c, "g", "nadie", "2026-10"));
  // A rate that cannot be read is a failure, not an absent cap.
  set_precio(*c, "g", "a1", "t");
  exec_ok(*c, "UPDATE tarifa SET importe_centimos = 3000000000");
  EXPECT_EQ(aplicar_tope_mensual(*c, "g", "a1", "2026-10").error().kind(), AppError::Kind::Database);
}

// A world for the generation: a weekly course from September to June with rates of every kind.
class BookkeepingGeneration : public BookkeepingStore {
 protected:
  // The base setup goes first because it creates the group and the students that the course and
  // the rates are attached to.
  void SetUp() override {
    BookkeepingStore::SetUp();
    build(*c);
  }
  // The connection is a parameter so that a test can build the same world in a second database.
  void build(db::Connection& k) {
    add_curso(k, {.inicio = "2026-09-01", .fin = "2027-06-30", .dia_semana = "miércoles",
                  .bloques = R"([{"clave":"t1","nombre":"T1","tipo":"trimestre","inicio":"2026-09-01","fin":"2026-12-31"},)"
                             R"({"clave":"t2","nombre":"T2","tipo":"trimestre","inicio":"2027-01-01","fin":"2027-03-31"}])"});
    add_tarifa(k, "mes", "curso", "mensual", 4500);
    add_tarifa(k, "blo", "curso", "bloque", 12000);
    add_tarifa(k, "cur", "curso", "curso", 30000);
    add_tarifa(k, "cla", "curso", "clase_suelta", 2000, 3500);
  }
  // Deleted dues are listed too, with their flag in the last column, so a test can tell a due that
  // was removed from one that was never made.
  std::vector<std::string> dues() {
    return filas(*c, "SELECT alumno_id, clave_periodo, periodo_inicio, periodo_fin, importe_centimos, eliminado "
                     "FROM cuota ORDER BY alumno_id, periodo_inicio, clave_periodo");
  }
};

TEST_F(BookkeepingGeneration, EachKindOfRateChargesThePeriodsBegun) {
  struct Case {
    const char* name;
    std::string tarifa;
    std::optional<std::string> tipo;
    std::optional<int> valor;
    std::optional<std::string> desde;
    std::vector<std::string> want;
  };
  // All cases run as of 10 November 2026. A period is charged whole once it has begun: a start on
  // 15 October still owes all of October. A block is different, since a start on 2 September skips
  // the one begun on the 1st, while the course rate is charged despite a later start. T2 begins in
  // January and is not due yet. The block price is 12000 less 15 %, 10200.
  const std::vector<Case> cases = {
      {"monthly", "mes", {}, {}, {},
       {"a1|2026-09|2026-09-01|2026-09-30|4500|0", "a1|2026-10|2026-10-01|2026-10-31|4500|0",
        "a1|2026-11|2026-11-01|2026-11-30|4500|0"}},
      {"monthly from mid-October", "mes", {}, {}, "2026-10-15",
       {"a1|2026-10|2026-10-01|2026-10-31|4500|0", "a1|2026-11|2026-11-01|2026-11-30|4500|0"}},
      {"monthly, unreadable start is none", "mes", {}, {}, "pronto",
       {"a1|2026-09|2026-09-01|2026-09-30|4500|0", "a1|2026-10|2026-10-01|2026-10-31|4500|0",
        "a1|2026-11|2026-11-01|2026-11-30|4500|0"}},
      {"block", "blo", "porcentaje", 15, {}, {"a1|bloque:curso:t1|2026-09-01|2026-12-31|10200|0"}},
      {"block begun before the start", "blo", {}, {}, "2026-09-02", {}},
      {"course", "cur", {}, {}, "2026-10-15", {"a1|curso:curso|2026-09-01|2027-06-30|30000|0"}},
      {"a voluntad", "mes", "voluntad", {}, "2026-11-01", {"a1|2026-11|2026-11-01|2026-11-30|NULL|0"}},
      {"exempt", "mes", "exento", {}, {}, {}},
      {"per class, capped", "cla", {}, {}, {},
       {"a1|clase:2026-10-07|2026-10-07|2026-10-07|2000|0", "a1|clase:2026-10-14|2026-10-14|2026-10-14|1500|0",
        "a1|clase:2026-10-21|2026-10-21|2026-10-21|0|0"}},
  };
  add_clase_con(*c, "k1", "g", me.id(), "2026-10-07T18:00:00.000Z", {"a1"});
  add_clase_con(*c, "k2", "g", me.id(), "2026-10-14T18:00:00.000Z", {"a1"});
  add_clase_con(*c, "k3", "g", me.id(), "2026-10-21T18:00:00.000Z", {"a1"}, {"a2"});
  add_clase_con(*c, "k4", "g", me.id(), "2026-11-18T18:00:00.000Z", {"a1"});  // after today
  for (const Case& k : cases) {
    exec_ok(*c, "DELETE FROM cuota");
    set_precio(*c, "g", "a1", k.tarifa, k.tipo, k.valor, k.desde);
    generar_cuotas_grupo(*c, "g", F("2026-11-10")).value();
    EXPECT_EQ(dues(), k.want) << k.name;
  }
  exec_ok(*c, "DELETE FROM cuota");
  // The amount stays open, but the base of 4500 is still stored, so the due keeps the list price
  // it came from.
  set_precio(*c, "g", "a1", "mes", "voluntad");
  generar_cuotas_grupo(*c, "g", F("2026-09-10")).value();
  EXPECT_EQ(filas(*c, "SELECT importe_centimos, importe_base_centimos, concepto, estado, tarifa_id, curso_id FROM cuota"),
            (std::vector<std::string>{"NULL|4500||activa|mes|curso"}));
}

// Of the three students only a1 yields a due: the rate of a2 belongs to another course that ended
// in 2020, and a3 has left the group. A paused or unknown group gives 0 and no error.
TEST_F(BookkeepingGeneration, NothingForGroupsOrEnrolmentsThatDoNotQualify) {
  set_precio(*c, "g", "a1", "mes");
  add_curso(*c, {.id = "otro_curso", .inicio = "2020-01-01", .fin = "2020-06-30"});
  add_tarifa(*c, "vieja", "otro_curso", "mensual", 100);
  set_precio(*c, "g", "a2", "vieja");
  set_precio(*c, "g", "a3", "mes");
  exec_ok(*c, "UPDATE grupo_alumno SET estado = 'baja' WHERE alumno_id = 'a3'");
  EXPECT_EQ(generar_cuotas_grupo(*c, "g", F("2026-09-10")).value(), 1u);
  exec_ok(*c, "DELETE FROM cuota");
  exec_ok(*c, "UPDATE grupo SET estado = 'pausado'");
  EXPECT_EQ(generar_cuotas_grupo(*c, "g", F("2026-09-10")).value(), 0u);
  EXPECT_EQ(generar_cuotas_grupo(*c, "nada", F("2026-09-10")).value(), 0u);
  exec_ok(*c, "UPDATE grupo SET estado = 'activo'");
  // A rate that cannot be read fails the run rather than skipping the student.
  exec_ok(*c, "UPDATE tarifa SET importe_centimos = 3000000000 WHERE id = 'mes'");
  EXPECT_EQ(generar_cuotas_grupo(*c, "g", F("2026-09-10")).error().kind(), AppError::Kind::Database);
}

// Property-style: every case run twice on two fresh databases, with changes between runs.
TEST_F(BookkeepingGeneration, RerunsAddNothingAndDevicesAgree) {
  TestDb other_db;
  SignedInUser other_me{other_db};
  auto other = other_db.conn();
  add_grupo(*other, "g", other_me.id(), "Grupo");
  for (const char* a : {"a1", "a2", "a3"}) {
    add_alumno(*other, a, other_me.id(), a);
    enrol(*other, "g", a);
  }
  build(*other);
  for (db::Connection* k : {&*c, &*other}) {
    set_precio(*k, "g", "a1", "mes");
    set_precio(*k, "g", "a2", "cla");
    set_precio(*k, "g", "a3", "blo", "importe", 9000);
    add_clase_con(*k, "k1", "g", me.id(), "2026-10-07T18:00:00.000Z", {"a2"});
    add_clase_con(*k, "k2", "g", me.id(), "2026-10-14T18:00:00.000Z", {"a2"});
  }
  for (db::Connection* k : {&*c, &*other}) {
    clear_outbox(*k);
    // Six dues: September to November for a1, two classes for a2, and block T1 for a3.
    EXPECT_EQ(generar_cuotas_grupo(*k, "g", F("2026-11-10")).value(), 6u);
    const auto enviados = outbox(*k);
    EXPECT_EQ(enviados.size(), 6u);
    // Recorded through the group's batch, capped classes merged into their creation: each record
    // is the payload of the due as stored.
    for (const auto& e : enviados)
      EXPECT_EQ(e.datos, payload_cuota(cuota_por_id(*k, e.id).value(), false).dump()) << e.id;
    clear_outbox(*k);
    EXPECT_EQ(generar_cuotas_grupo(*k, "g", F("2026-11-10")).value(), 0u);
    EXPECT_TRUE(outbox(*k).empty());
  }
  // Timestamps are left out of the comparison because each device stamps its own. Ids are
  // included, which is what proves that both sides made the same rows.
  const std::string all = "SELECT id, grupo_id, alumno_id, curso_id, tarifa_id, tipo, clave_periodo, periodo_inicio, "
                          "periodo_fin, concepto, importe_centimos, importe_base_centimos, estado FROM cuota ORDER BY id";
  EXPECT_EQ(filas(*c, all), filas(*other, all));

  // A payment, a forgiven due, a missed class and a later date between runs.
  add_pago(*c, {.id = "p", .alumno_id = "a2", .centimos = 500, .fecha = "2026-10-20"});
  const std::string septiembre = id_cuota("g", "a1", "2026-09");
  exec_ok(*c, "UPDATE cuota SET estado = 'perdonada', motivo = 'beca' WHERE id = '" + septiembre + "'");
  exec_ok(*c, "UPDATE registro_asistencia SET presente = 0 WHERE instancia_uso_id IN ('k1', 'k2')");
  ASSERT_TRUE(resincronizar_cuotas_clase(*c, "g", "2026-10-07", F("2026-11-10")));
  ASSERT_TRUE(resincronizar_cuotas_clase(*c, "g", "2026-10-14", F("2026-11-10")));
  EXPECT_EQ(filas(*c, "SELECT clave_periodo, importe_centimos, eliminado FROM cuota WHERE alumno_id = 'a2' "
                      "ORDER BY clave_periodo"),
            (std::vector<std::string>{"clase:2026-10-07|2000|0", "clase:2026-10-14|1500|1"}))
      << "the paid class stays, the unpaid one goes";
  clear_outbox(*c);
  ASSERT_TRUE(resincronizar_cuotas_clase(*c, "g", "2026-10-14", F("2026-11-10")));
  EXPECT_TRUE(outbox(*c).empty());
  // December and January are for a1 and T2 for a3. The forgiven September and the deleted class
  // are not made again.
  EXPECT_EQ(generar_cuotas_grupo(*c, "g", F("2027-01-10")).value(), 3u);  // December, January, T2
  EXPECT_EQ(filas(*c, "SELECT estado, motivo FROM cuota WHERE id = '" + septiembre + "'"),
            (std::vector<std::string>{"perdonada|beca"}));

  // Marked present again: the same row comes back with the amount it had.
  exec_ok(*c, "UPDATE registro_asistencia SET presente = 1 WHERE instancia_uso_id = 'k2'");
  ASSERT_TRUE(resincronizar_cuotas_clase(*c, "g", "2026-10-14", F("2027-01-10")));
  // Revival keeps the stored 1500, which is also what the cap of 3500 leaves after the first class
  // at 2000.
  EXPECT_EQ(filas(*c, "SELECT importe_centimos, eliminado FROM cuota WHERE clave_periodo = 'clase:2026-10-14'"),
            (std::vector<std::string>{"1500|0"}));
}

// A capped month whose dues are all new is written once, in the caller's transaction as without
// one: each due is made with the amount the cap gives it. A month that had a due, or whose dues
// are revived, is capped over all of them after.
TEST_F(BookkeepingGeneration, CappedMonthsOfNewDuesAreWrittenOnce) {
  for (const char* a : {"a1", "a2"}) set_precio(*c, "g", a, "cla");
  // The digit in the class name picks the day: k1, k2 and k3 fall on 7, 14 and 21 October.
  for (const char* k : {"k1", "k2", "k3"})
    add_clase_con(*c, k, "g", me.id(), fmt::format("2026-10-{:02}T18:00:00.000Z", 7 * (k[1] - '0')), {"a1", "a2"});
  std::vector<std::string> capadas;
  // Each literal packs a day and the capped amount for it. The loops run by student and then by
  // date, the order in which dues() sorts its rows.
  for (const char* a : {"a1", "a2"})
    for (const char* dia_importe : {"07|2000", "14|1500", "21|0"}) {
      const std::string_view d(dia_importe);
      capadas.push_back(fmt::format("{0}|clase:2026-10-{1}|2026-10-{1}|2026-10-{1}|{2}|0", a, d.substr(0, 2), d.substr(3)));
    }
  const auto recorded_as_stored = [&] {
    const auto enviados = outbox(*c);
    EXPECT_EQ(enviados.size(), 6u);
    for (const auto& e : enviados) {
      EXPECT_EQ(e.op, "crear") << e.id;
      EXPECT_EQ(e.datos, payload_cuota(cuota_por_id(*c, e.id).value(), false).dump()) << e.id;
    }
  };
  for (const bool en_transaccion : {false, true}) {
    exec_ok(*c, "DELETE FROM cuota");
    clear_outbox(*c);
    // SQLite's total_changes() counts the rows changed on this connection since it was opened, so
    // the difference covers this run alone. Inserting at 2000 and lowering to the cap afterwards
    // would push it above 12 while the final rows looked the same.
    const int64_t antes = count(*c, "SELECT total_changes()");
    const auto generar = [&] { return generar_cuotas_grupo(*c, "g", F("2026-11-10")); };
    EXPECT_EQ((en_transaccion ? db::in_transaction(*c, generar) : generar()).value(), 6u);
    EXPECT_EQ(count(*c, "SELECT total_changes()") - antes, 12) << "six dues and six records, each written once";
    EXPECT_EQ(dues(), capadas) << en_transaccion;
    recorded_as_stored();
  }

  // a1's dues deleted at the full price come back capped; a2's month had its first class only.
  exec_ok(*c, "UPDATE cuota SET importe_centimos = 2000, eliminado = 1 WHERE alumno_id = 'a1'");
  exec_ok(*c, "DELETE FROM cuota WHERE alumno_id = 'a2' AND clave_periodo <> 'clase:2026-10-07'");
  clear_outbox(*c);
  EXPECT_EQ(db::in_transaction(*c, [&] { return generar_cuotas_grupo(*c, "g", F("2026-11-10")); }).value(), 5u);
  EXPECT_EQ(dues(), capadas);
}

// A run cut short by the outbox leaves no due without its record; the next run completes it.
TEST_F(BookkeepingGeneration, AFailedEnqueueLeavesNoDueWithoutItsRecord) {
  set_precio(*c, "g", "a1", "mes");
  set_precio(*c, "g", "a2", "mes");
  // The trigger refuses a record once two are queued, so the third due is the one that fails.
  exec_ok(*c, "CREATE TRIGGER outbox_full BEFORE INSERT ON cola_sincronizacion "
              "WHEN (SELECT COUNT(*) FROM cola_sincronizacion) >= 2 BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  EXPECT_EQ(generar_cuotas_grupo(*c, "g", F("2026-11-10")).error(), AppError::database("disk full"));
  // Counts the dues that have no matching outbox record, the state that must not arise even when a
  // run stops halfway.
  const char* sin_registro =
      "SELECT COUNT(*) FROM cuota q WHERE NOT EXISTS (SELECT 1 FROM cola_sincronizacion o "
      "WHERE o.entidad_tipo = 'cuota' AND o.entidad_id = q.id)";
  // The two dues already recorded are kept, so the run is not undone as a whole. The next run adds
  // the other four of the six, three months for each of two students.
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM cuota"), 2);
  EXPECT_EQ(count(*c, sin_registro), 0);
  exec_ok(*c, "DROP TRIGGER outbox_full");
  EXPECT_EQ(generar_cuotas_grupo(*c, "g", F("2026-11-10")).value(), 4u);
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM cuota"), 6);
  EXPECT_EQ(count(*c, sin_registro), 0);
}

TEST_F(BookkeepingGeneration, MovingTheEndOnlyDropsPlannedPeriodsPastIt) {
  set_precio(*c, "g", "a1", "mes");
  // By 10 June 2027 all ten months from September to June have begun.
  EXPECT_EQ(generar_cuotas_grupo(*c, "g", F("2027-06-10")).value(), 10u);
  exec_ok(*c, "UPDATE grupo_curso SET fin = '2027-03-31'");
  EXPECT_EQ(generar_cuotas_grupo(*c, "g", F("2027-06-10")).value(), 0u) << "generation never removes dues";
  // April, May and June now lie past the end of the course and still stand: shortening it stops
  // new periods, while dues already made stay as they are.
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM cuota WHERE eliminado = 0"), 10);
}

}  // namespace
}  // namespace marvolt::bookkeeping
