// Receipt numbers and receipt PDFs on a real database: the tails that count, the local year,
// two connections issuing at once, nothing consumed by a failure, and the document read back
// with the poppler tools.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "bookkeeping/receipts.hpp"
#include "commands/bookkeeping/recibos.hpp"
#include "core/fs_util.hpp"
#include "support/cuentas_fixture.hpp"
#include "support/durable_journal.hpp"
#include "support/log_capture.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace marvolt::commands::bookkeeping {
namespace {

using namespace marvolt::testing;

// Each case pairs a receipt number with the tail that must be read from it. The prefix is matched
// case-sensitively, one plus sign is accepted, leading zeros don't matter and letters after the
// digits are dropped, so "R-2025-007B" gives 7. A space inside the tail gives no value, and
// neither does a tail above the largest unsigned 64-bit number.
TEST(CuentasReciboNumeros, TailsThatCount) {
  const std::vector<std::pair<std::string, std::optional<uint64_t>>> cases = {
      {"R-2025-007B", 7}, {"R-2025-7", 7},       {"R-2025-+8", 8},          {"R-2025-x1", std::nullopt},
      {"R-2025-1 2", std::nullopt}, {"R-2025--3", std::nullopt}, {"R-2025-+", std::nullopt},
      {"r-2025-009", std::nullopt}, {"R-2025-", std::nullopt},  {"R-2025-4294967295", 4294967295u},
      {"R-2025-4294967296", 4294967296u}, {"R-2025-12ab", 12}, {"R-2025-++1", std::nullopt},
      {"R-2025-18446744073709551615", 18446744073709551615u}, {"R-2025-18446744073709551616", std::nullopt},
      {"R-2025-99999999999999999999", std::nullopt}, {"R-2025-0000000000000000000000000042", 42},
  };
  for (const auto& [numero, want] : cases) EXPECT_EQ(marvolt::bookkeeping::secuencia_de_recibo(numero, "R-2025-"), want) << numero;
  // Three digits is a minimum width, not a limit: 7 is padded to 007, while 1000 keeps its four
  // digits.
  EXPECT_EQ(marvolt::bookkeeping::numero_recibo(2025, 7), "R-2025-007");
  EXPECT_EQ(marvolt::bookkeeping::numero_recibo(2025, 1000), "R-2025-1000");
}

// Adds a second group for the same owner, with a1 enrolled in it too, so tests can tell numbering
// per owner from numbering per group.
class CuentasRecibos : public CuentasTest {
 protected:
  CuentasRecibos() {
    add_grupo(*c, "g2", me.id(), "Otro grupo");
    enrol(*c, "g2", "a1");
  }
  // Inserts the payment directly and, when a number is given, writes it straight into the row.
  // That lets a test plant numbers the issuer would not produce, such as a lower-case or oversized
  // one. The id is returned so the call can be nested in emitir.
  std::string pago(const std::string& id, std::optional<std::string> numero = std::nullopt,
                   const std::string& grupo = "g", int eliminado = 0) {
    add_pago(*c, {.id = id, .grupo_id = grupo, .alumno_id = grupo == "gx" ? "ax" : "a1", .centimos = 1250,
                  .fecha = "2025-01-10", .eliminado = eliminado});
    if (numero) exec_ok(*c, "UPDATE registro_pago SET recibo_numero = '" + *numero + "' WHERE id = '" + id + "'");
    return id;
  }
  // For calls that must succeed. Tests of refusals call emitir_recibo themselves to look at the
  // error.
  std::string emitir(const std::string& id, const std::string& concepto = "Enero") {
    return emitir_recibo(db.pool(), id, concepto).value().recibo_numero.value();
  }
};

TEST_F(CuentasRecibos, TheNextNumberFollowsTheHighestOfTheOwnersYear) {
  EXPECT_EQ(emitir(pago("p1")), "R-2025-001");
  pago("v1", "R-2025-005", "g2");                 // another group of the owner
  pago("v2", "R-2025-009B", "g", 1);              // a deleted payment
  pago("v3", "r-2025-050");                       // lower-case r
  pago("v4", "R-2024-070");                       // last year
  pago("v5", "R-2025-080", "gx");                 // another owner
  // The tails that count are 1, 5 and 9, the last from a deleted payment, so the next is 10. Had
  // the lower-case, previous-year or other owner's number counted, the result would be 51, 71 or
  // 81.
  EXPECT_EQ(emitir(pago("p2")), "R-2025-010");
  pago("v6", "R-2025-999", "g2");
  EXPECT_EQ(emitir(pago("p3")), "R-2025-1000");
}

// Tails are counted in 64 bits, so numbers keep increasing past 32 bits; a tail beyond 64 bits
// or without digits is never issued and does not count; past the largest number nothing is.
TEST_F(CuentasRecibos, NumbersPastThirtyTwoBitsAreNeverIssuedTwice) {
  // This is the largest 32-bit value, so the very next number already needs 64 bits.
  pago("v1", "R-2025-4294967295");
  EXPECT_EQ(emitir(pago("p1")), "R-2025-4294967296");
  EXPECT_EQ(emitir(pago("p2")), "R-2025-4294967297");
  pago("v2", "R-2025-99999999999999999999999", "g2");
  pago("v3", "R-2025-x99999999999");
  // The two planted tails give no value, so the highest is still the 4294967297 just issued to p2.
  EXPECT_EQ(emitir(pago("p3")), "R-2025-4294967298");
  // One below the largest 64-bit value: p4 can take the last number, and p5 then has none left.
  pago("v4", "R-2025-18446744073709551614");
  EXPECT_EQ(emitir(pago("p4")), "R-2025-18446744073709551615");
  EXPECT_EQ(emitir_recibo(db.pool(), pago("p5"), "x").error().kind(), AppError::Kind::Validation);
  // The refused payment keeps a null number, which filas returns as the text "NULL".
  EXPECT_EQ(filas(*c, "SELECT recibo_numero FROM registro_pago WHERE id = 'p5'"), std::vector<std::string>{"NULL"});
}

TEST_F(CuentasRecibos, IssuingStoresTheConceptOnceAndQueuesIt) {
  pago("p1");
  // Emptied so that the single entry expected below can come only from issuing the receipt.
  clear_outbox(*c);
  const auto cobro = emitir_recibo(db.pool(), "p1", "  Cuota de enero  ").value();
  EXPECT_EQ(cobro.recibo_concepto, "Cuota de enero");
  EXPECT_EQ(cobro.recibo_emitido_at, cobro.updated_at);
  EXPECT_EQ(queued("registro_pago").size(), 1u);
  clear_outbox(*c);
  // Issuing again succeeds and returns the stored row unchanged: the new concept is ignored and
  // nothing more is queued.
  EXPECT_EQ(emitir_recibo(db.pool(), "p1", "Otro").value(), cobro);  // never renumbered
  EXPECT_TRUE(outbox(*c).empty());
  // A concept made only of spaces is stored as an empty string, not as null.
  EXPECT_EQ(emitir_recibo(db.pool(), pago("p2"), "   ").value().recibo_concepto, "");
  EXPECT_EQ(emitir_recibo(db.pool(), pago("p3", std::nullopt, "g", 1), "x").error(),
            AppError::not_found("registro_pago p3"));
  // Another owner's payment gets the same answer as one that does not exist.
  EXPECT_EQ(emitir_recibo(db.pool(), pago("px", std::nullopt, "gx"), "x").error(),
            AppError::not_found("registro_pago px"));
  EXPECT_EQ(emitir_recibo(db.pool(), "nada", "x").error(), AppError::not_found("registro_pago nada"));
}

TEST_F(CuentasRecibos, TheYearIsTheLocalOne) {
  LocalZone auckland("Pacific/Auckland");
  at("2025-12-31T11:30:00.000Z");  // 00:30 on 1 January 2026 in Auckland
  // A number of 2025 must not influence the first one of 2026. The payment itself is dated
  // 2025-01-10, so the expected year can come only from the clock read in the local zone.
  pago("v1", "R-2025-004");
  EXPECT_EQ(emitir(pago("p1")), "R-2026-001");
}

TEST_F(CuentasRecibos, AFailedRecordConsumesNoNumber) {
  pago("p1");
  // From here the write to the outbox fails. The number and the queue entry must be stored
  // together, so the failed entry has to undo the number as well.
  break_outbox(*c);
  EXPECT_EQ(emitir_recibo(db.pool(), "p1", "Enero").error().kind(), AppError::Kind::Database);
  EXPECT_EQ(filas(*c, "SELECT recibo_numero FROM registro_pago WHERE id = 'p1'"), std::vector<std::string>{"NULL"});
  exec_ok(*c, "DROP TRIGGER outbox_broken");
  // With the trigger gone the same payment gets 001, so the failed attempt left no gap.
  EXPECT_EQ(emitir("p1"), "R-2025-001");
}

TEST_F(CuentasRecibos, ConnectionsIssuingAtOnceGetConsecutiveNumbers) {
  constexpr int kPagos = 4;
  for (int i = 0; i < kPagos; ++i) pago("p" + std::to_string(i));
  // Sized before the threads start: each one writes only its own element, so no lock is needed as
  // long as the vector is not resized.
  std::vector<std::string> numeros(kPagos);
  std::vector<std::thread> hilos;
  for (int i = 0; i < kPagos; ++i)
    hilos.emplace_back([&, i] {
      auto r = emitir_recibo(db.pool(), "p" + std::to_string(i), "x");
      // An error is kept as its text, so a failed issue appears in the comparison below instead of
      // being lost in the thread.
      numeros[i] = r ? r->recibo_numero.value_or("") : r.error().display();
    });
  for (auto& h : hilos) h.join();
  // The set ignores which thread got which number. A duplicate would leave fewer than four
  // elements and fail the comparison.
  EXPECT_EQ(std::set<std::string>(numeros.begin(), numeros.end()),
            (std::set<std::string>{"R-2025-001", "R-2025-002", "R-2025-003", "R-2025-004"}));
}

// The second field has spaces around it and the fourth is only spaces, so the document is built
// from untidy input. The last field is the closing line, printed after everything else.
DatosEmisorRecibo emisor() { return {"Escuela Luna", "  B-123  ", "Calle Mayor 1", "   ", "Gracias por tu pago"}; }

// The date and the amount arrive already formatted; "12,50 €" matches the 1250 cents stored by
// pago.
TextosRecibo textos() {
  return {"Recibo", "Recibido de", "Concepto", "Forma de pago", "Fecha", "Importe", "Ana Ruiz", "Bizum",
          "10 de enero de 2025", "12,50 €", "Sin valor fiscal"};
}

struct Pdf {
  std::string bytes, text, info, fonts;
};

// Needs the poppler tools in /usr/bin. Only their standard output is kept, so a tool that fails
// shows up as text missing in the checks. The -layout option keeps the columns side by side, which
// the row-by-row order check relies on.
Pdf leer(const std::filesystem::path& file) {
  Pdf p;
  p.bytes = read_file(file).value_or("");
  p.text = run_process({"/usr/bin/pdftotext", "-layout", "-enc", "UTF-8", file.string(), "-"}, "").out;
  p.info = run_process({"/usr/bin/pdfinfo", file.string()}, "").out;
  p.fonts = run_process({"/usr/bin/pdffonts", file.string()}, "").out;
  return p;
}

// Returns the position just past the piece, so chained calls check order as well as presence, and
// a text expected twice, such as the date, must really appear twice. On a miss it returns the end
// of the text, so later pieces fail too instead of matching earlier ones.
size_t after(const std::string& text, const std::string& piece, size_t from) {
  const size_t at = text.find(piece, from);
  EXPECT_NE(at, std::string::npos) << piece << " after " << from << " in\n" << text;
  return at == std::string::npos ? text.size() : at + piece.size();
}

TEST_F(CuentasRecibos, TheReceiptDocument) {
  pago("p1");
  emitir("p1", "Cuota de enero");
  TempDir dir;
  const auto ruta = dir / "recibo.pdf";
  // A file already stands at the path, so saving has to replace it; the %PDF- check proves that it
  // did.
  ASSERT_TRUE(write_file_atomically(ruta, "earlier file"));
  ASSERT_TRUE(guardar_recibo_pdf(db.pool(), "p1", emisor(), textos(), ruta.string()));
  const Pdf pdf = leer(ruta);
  EXPECT_TRUE(pdf.bytes.starts_with("%PDF-"));
  EXPECT_NE(pdf.info.find("Title:           Recibo R-2025-001"), std::string::npos) << pdf.info;
  EXPECT_NE(pdf.info.find("A4"), std::string::npos) << pdf.info;
  size_t at = 0;
  // Read as laid out, row by row: the issuer on the left, the number on the right.
  for (const char* piece : {"Escuela Luna", "Recibo", " B-123", "R-2025-001", "Calle Mayor 1", "10 de enero de 2025",
                            "Recibido de", "Ana Ruiz", "Concepto", "Cuota de enero", "Forma de pago", "Bizum", "Fecha",
                            "10 de enero de 2025", "Importe", "12,50 €", "Sin valor fiscal", "Gracias por tu pago"})
    at = after(pdf.text, piece, at);
  // The trailing space in each name matters: without it "DejaVuSans" would also match the bold
  // face.
  for (const char* face : {"DejaVuSans ", "DejaVuSans-Bold "}) {
    const size_t line = pdf.fonts.find(face);
    ASSERT_NE(line, std::string::npos) << pdf.fonts;
    // Cut to this font's own row, so that another font's columns can't satisfy the check.
    const std::string fila = pdf.fonts.substr(line, pdf.fonts.find('\n', line) - line);
    EXPECT_NE(fila.find(" yes yes "), std::string::npos) << fila;  // embedded as a subset
  }
}

TEST_F(CuentasRecibos, AStudentNamedInAnyScriptIsPrinted) {
  pago("p1");
  emitir("p1");
  TempDir dir;
  const auto ruta = dir / "recibo.pdf";
  TextosRecibo t = textos();
  t.alumno = "José Ángel Núñez-Öztürk 日本";
  ASSERT_TRUE(guardar_recibo_pdf(db.pool(), "p1", emisor(), t, ruta.string()));
  const Pdf pdf = leer(ruta);
  // One search for the whole name requires the accented and Japanese characters to come back in
  // order and as the same UTF-8.
  EXPECT_NE(pdf.text.find(t.alumno), std::string::npos) << pdf.text;
}

TEST_F(CuentasRecibos, FailuresLeaveTheEarlierFileAsItWas) {
  pago("p1");
  pago("p2");
  emitir("p1");
  TempDir dir;
  const auto ruta = dir / "recibo.pdf";
  ASSERT_TRUE(write_file_atomically(ruta, "earlier file"));

  // p2 exists but was never issued a receipt, which is a validation error and not a missing
  // payment.
  EXPECT_EQ(guardar_recibo_pdf(db.pool(), "p2", emisor(), textos(), ruta.string()).error(),
            AppError::validation("el cobro no tiene recibo emitido"));
  EXPECT_EQ(guardar_recibo_pdf(db.pool(), "nada", emisor(), textos(), ruta.string()).error(),
            AppError::not_found("registro_pago nada"));
  // Cleared so that the single warning counted below belongs to the failed write that follows.
  testing::LogCapture::instance().clear();
  set_write_failure_after_for_tests(100);
  EXPECT_EQ(guardar_recibo_pdf(db.pool(), "p1", emisor(), textos(), ruta.string()).error(),
            AppError::io("receipt PDF: Could not create file " + ruta.string()));
  // The injected failure must be lifted here, or the later save that has to succeed would fail
  // too.
  set_write_failure_after_for_tests(std::nullopt);
  EXPECT_EQ(read_file(ruta).value(), "earlier file");
  // The answer names the file; the log, once, its name and the cause.
  const auto warned = testing::LogCapture::instance().find("receipt PDF write failed");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, log::Level::Warn);
  EXPECT_EQ(warned[0].fields["file"], "recibo.pdf");
  EXPECT_EQ(warned[0].fields["error"], "Input/output error");
  // One entry in the folder means the interrupted write left no partial file beside the earlier
  // one.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

  const std::string ausente = (dir / "no" / "recibo.pdf").string();
  EXPECT_EQ(guardar_recibo_pdf(db.pool(), "p1", emisor(), textos(), ausente).error(),
            AppError::io("receipt PDF: Could not create file " + ausente));
  // A missing folder is reported, not created.
  EXPECT_FALSE(std::filesystem::exists(dir / "no"));

  // Written, the receipt is in its folder for good: the folder is synced after the rename.
  testing::DurableJournal journal;
  ASSERT_TRUE(guardar_recibo_pdf(db.pool(), "p1", emisor(), textos(), ruta.string()));
  const size_t renamed = journal.find("rename", ruta.string());
  ASSERT_NE(renamed, std::string::npos);
  // The search starts at the rename, so a folder sync made before it does not count.
  EXPECT_NE(journal.find("sync_folder", dir.path().string(), renamed), std::string::npos);
  journal.power_cut();
  EXPECT_EQ(read_file(ruta).value().substr(0, 5), "%PDF-");
}

TEST_F(CuentasRecibos, OptionalIssuerLinesAndDeletedPayments) {
  pago("p1");
  emitir("p1");
  // Issuing refuses a deleted payment, but a receipt already issued can still be saved after
  // deletion, even with a null concept.
  exec_ok(*c, "UPDATE registro_pago SET recibo_concepto = NULL, eliminado = 1 WHERE id = 'p1'");
  TempDir dir;
  const auto ruta = dir / "recibo.pdf";
  // Null, empty and blank are all passed for the optional issuer lines, and each must be treated
  // as absent.
  ASSERT_TRUE(guardar_recibo_pdf(db.pool(), "p1", {"Escuela Luna", std::nullopt, "", " ", "  "}, textos(),
                                 ruta.string()));
  const Pdf pdf = leer(ruta);
  const size_t sin_valor = pdf.text.find("Sin valor fiscal");
  ASSERT_NE(sin_valor, std::string::npos);
  // Only spaces, line breaks and the form feed that pdftotext puts after a page may follow, so a
  // blank closing line prints nothing.
  EXPECT_EQ(pdf.text.find_first_not_of(" \n\f", sin_valor + std::string("Sin valor fiscal").size()),
            std::string::npos);
  EXPECT_FALSE(codec::read<TextosRecibo>(json{{"titulo", "Recibo"}}));
  json sin_importe = codec::write(textos());
  sin_importe.erase("importe");
  // The error names the missing key, and a value that is not an object is reported with the
  // expected type.
  EXPECT_EQ(codec::read<TextosRecibo>(sin_importe).error(), "missing field `importe`");
  EXPECT_NE(codec::read<DatosEmisorRecibo>(json("Escuela")).error().find("expected struct DatosEmisorRecibo"),
            std::string::npos);
}

}  // namespace
}  // namespace marvolt::commands::bookkeeping
