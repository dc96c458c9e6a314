// Payments and receipts over the bookkeeping of a heavy user (the bookkeeping store, its dues
// generated, and 5,000 receipts issued this year): recording a per-class student's payment
// against its bare INSERT, outbox row and the reads of the student's dues and payments; issuing
// a receipt against the bare LIKE query and one UPDATE; the receipt PDF against a bare cairo
// and Pango document of the same texts. Each benchmark's time is the command's; "sql_ms" is the
// floor and "ratio" the quotient.
//
//   build/nopch/bench/marvolt_bench --benchmark_filter=CuentasCharges
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bare_pdf.hpp"
#include "bench_store.hpp"
#include "bookkeeping/courses.hpp"
#include "bookkeeping/generation.hpp"
#include "bookkeeping_store.hpp"
#include "build_config.hpp"
#include "commands/bookkeeping/cobros.hpp"
#include "commands/bookkeeping/recibos.hpp"
#include "core/time.hpp"
#include "paired.hpp"
#include "platform/keychain.hpp"
#include "security/keychain.hpp"
#include "support/test_tokens.hpp"

namespace {

using namespace marvolt;
using namespace marvolt::commands::bookkeeping;

// Times three bookkeeping commands against hand-written SQLite or PDF work of the same kind. One
// store, built on first use and shared by the benchmarks, holds the database, the signed-in
// session and two counters. Each benchmark hands bench::paired the command first and its floor
// second. In the two that write, both lambdas read the same counter and only the floor advances
// it, so a round works on one student or one payment. The receipt floor also needs the number the
// command has just issued, so the command has to run before it.
struct ChargesStore {
  bench::BenchStore db{bench::kBookkeepingStoreSql};
  testing::TokenKeys keys;
  std::shared_ptr<platform::MemoryKeychainStore> keychain = std::make_shared<platform::MemoryKeychainStore>();
  // Has to stay declared after db: members are built in order, so the pool exists by now, and
  // destroyed in reverse, so the connection goes before its pool.
  db::PooledConnection conn = db.pool->get().value();
  // What the benchmarks have used up so far, kept across repetitions: every repetition records
  // under fresh ids and issues receipts for payments that have none yet (a payment with one is
  // returned as it is, and a bare id used twice fails its INSERT).
  int pagos_registrados = 0;
  int recibos_emitidos = 0;
  ChargesStore() {
    set_fixed_clock(parse_iso_instant("2027-06-15T12:00:00.000Z"));
    platform::set_keychain_store(keychain);
    // The subject is the same user id that the receipt floor filters groups by.
    const std::string token =
        testing::TokenKeys::rs256(testing::TokenKeys::claims("bench-user", testing::unix_now_seconds() + 86400));
    if (!keychain->set(build::APP_IDENTIFIER, security::SESSION_ACCESS, token)) std::abort();
    const bookkeeping::Fecha hoy = bookkeeping::hoy_local();
    auto r = db::in_transaction(*conn, [&]() -> Result<void> {
      for (int g = 1; g <= 20; ++g) MV_TRY(bookkeeping::generar_cuotas_grupo(*conn, fmt::format("g{}", g), hoy));
      return {};
    });
    if (!r) std::abort();
    // Gives p0 to p4999 their receipts: p0 becomes R-2027-001 and p4999 becomes R-2027-5000, as
    // %03d pads but never cuts. Payments from p5000 on stay without one for the issuing benchmark,
    // and the PDF benchmark relies on the number of p0.
    if (!conn->exec("UPDATE registro_pago SET recibo_numero = printf('R-2027-%03d', CAST(substr(id, 2) AS INTEGER) + 1), "
                    "recibo_concepto = 'Cuota', recibo_emitido_at = 't0' WHERE CAST(substr(id, 2) AS INTEGER) < 5000"))
      std::abort();
  }
};

ChargesStore& charges_store() {
  // A function-local static is built on the first call, so the setup runs once, before that
  // benchmark's paired runs, and not at all if no benchmark here is selected.
  static ChargesStore s;
  return s;
}

void bare_exec(sqlite3* db, const char* sql, const std::vector<std::string>& params) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) std::abort();
  // SQLite numbers parameters from 1. SQLITE_STATIC makes no copy of the text, which works because
  // params outlives the statement.
  for (size_t i = 0; i < params.size(); ++i)
    sqlite3_bind_text(st, static_cast<int>(i + 1), params[i].data(), static_cast<int>(params[i].size()), SQLITE_STATIC);
  // Only for statements that return no rows: a SELECT that finds one would step to SQLITE_ROW and
  // abort.
  if (sqlite3_step(st) != SQLITE_DONE) std::abort();
  sqlite3_finalize(st);
}

void BM_CuentasChargesRecordPerClassPayment(benchmark::State& state) {
  ChargesStore& s = charges_store();
  sqlite3* raw = s.conn->raw();
  int& i = s.pagos_registrados;
  bench::paired(
      state,
      [&] {
        const std::string alumno = fmt::format("a{}", 480 + i % 120);
        // Students a480 to a599 sit thirty to a group: i = 0 gives a480 in g17, i = 119 gives a599
        // in g20, and i = 120 starts again at a480. The floor repeats this sum to hit the same
        // student.
        const std::string grupo = fmt::format("g{}", 1 + (480 + i % 120) / 30);
        benchmark::DoNotOptimize(
            bench::answer_size(state, crear_cobro(*s.db.pool, {alumno, grupo, 1500, "2027-06-10", "bizum", std::nullopt})));
      },
      [&] {
        const std::string alumno = fmt::format("a{}", 480 + i % 120);
        const std::string grupo = fmt::format("g{}", 1 + (480 + i % 120) / 30);
        // The one place the counter moves; advancing it in the command as well would pair
        // different students.
        const std::string id = fmt::format("bare-{}", i++);
        // Takes the write lock at once, so both inserts, the reads and the commit form a single
        // transaction, and the reads below already see the new payment.
        bare_exec(raw, "BEGIN IMMEDIATE", {});
        bare_exec(raw,
                  "INSERT INTO registro_pago (id, alumno_id, grupo_id, importe, importe_centimos, fecha, metodo, "
                  "modalidad, estado, created_at, updated_at) VALUES (?1, ?2, ?3, 15.0, 1500, '2027-06-10', 'bizum', "
                  "'mensual', 'pagado', 't', 't')",
                  {id, alumno, grupo});
        bare_exec(raw,
                  "INSERT INTO cola_sincronizacion (id, entidad_tipo, entidad_id, operacion, datos, created_at) "
                  "VALUES (?1, 'registro_pago', ?1, 'crear', '{}', 't')",
                  {id});
        bench::bare_rows(raw, "SELECT * FROM cuota WHERE grupo_id = ?1 AND alumno_id = ?2 ORDER BY periodo_inicio",
                         {grupo, alumno});
        bench::bare_rows(raw, "SELECT * FROM registro_pago WHERE grupo_id = ?1 AND alumno_id = ?2 ORDER BY fecha",
                         {grupo, alumno});
        bare_exec(raw, "COMMIT", {});
      });
}
BENCHMARK(BM_CuentasChargesRecordPerClassPayment)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_CuentasChargesIssueReceipt(benchmark::State& state) {
  ChargesStore& s = charges_store();
  sqlite3* raw = s.conn->raw();
  int& i = s.recibos_emitidos;
  std::string numero;
  bench::paired(
      state,
      [&] {
        auto r = emitir_recibo(*s.db.pool, fmt::format("p{}", 5000 + i), "Cuota");
        // The order matters: r is dereferenced only once the first check has found it successful.
        if (bench::failed(state, r) || bench::failed_check(state, r->recibo_numero.has_value(), "no receipt number"))
          return;
        numero = *r->recibo_numero;
      },
      [&] {
        bench::bare_rows(raw,
                         "SELECT rp.recibo_numero FROM registro_pago rp JOIN grupo g ON g.id = rp.grupo_id "
                         "WHERE g.usuario_id = 'bench-user' AND rp.recibo_numero LIKE 'R-2027-%'",
                         {});
        // Writes the number the command just gave this payment onto the same row, so the floor
        // uses up no number of its own; then the counter moves on to the next payment.
        bare_exec(raw, "UPDATE registro_pago SET recibo_numero = ?2, recibo_concepto = 'Cuota', updated_at = 't' "
                       "WHERE id = ?1",
                  {fmt::format("p{}", 5000 + i++), numero});
      });
}
BENCHMARK(BM_CuentasChargesIssueReceipt)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

// Filled by position, title and labels first, then values. All are strings, so a swapped pair
// would still compile and print in the wrong place.
TextosRecibo textos() {
  return {"Recibo", "Recibido de", "Concepto", "Forma de pago", "Fecha", "Importe", "Alumna 480", "Bizum",
          "10 de junio de 2027", "15,00 €", "Este recibo no tiene valor fiscal"};
}

void BM_CuentasChargesReceiptPdf(benchmark::State& state) {
  ChargesStore& s = charges_store();
  const DatosEmisorRecibo emisor{"Escuela de danza", "B-12345678", "Calle Mayor 1, Madrid", "hola@example.org",
                                 "Gracias"};
  const TextosRecibo t = textos();
  const std::string out = (s.db.dir / "recibo.pdf").string();
  const std::string floor_out = (s.db.dir / "floor.pdf").string();
  // Mirrors what the command is given, plus the number and concept the store's setup wrote on p0;
  // a change to either must be made here too. The optional issuer fields are dereferenced, so each
  // must stay set above.
  const std::vector<bench::SheetText> texts = {
      {emisor.nombre, 14, true, false},  {*emisor.nif, 9, false, false},  {*emisor.direccion, 9, false, false},
      {*emisor.contacto, 9, false, false}, {t.titulo, 9, false, false},   {"R-2027-001", 14, true, false},
      {t.fecha, 9, false, false},        {t.etiqueta_recibido_de, 10, false, false}, {t.alumno, 11, false, false},
      {t.etiqueta_concepto, 10, false, false}, {"Cuota", 11, false, false}, {t.etiqueta_forma_pago, 10, false, false},
      {t.forma_pago, 11, false, false},  {t.etiqueta_fecha, 10, false, false}, {t.fecha, 11, false, false},
      {t.etiqueta_importe, 11, true, false}, {t.importe, 18, true, false}, {t.sin_valor_fiscal, 8, false, false},
      {*emisor.pie, 8, false, false}};
  bench::paired(
      state,
      [&] {
        if (bench::failed(state, guardar_recibo_pdf(*s.db.pool, "p0", emisor, t, out))) return;
      },
      [&] { bench::bare_sheet(texts, floor_out); });
}
// Every round draws p0 again and overwrites the same two files, so this benchmark needs no
// counter.
BENCHMARK(BM_CuentasChargesReceiptPdf)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
