// Every payment, due, expense, receipt and reminder command through the real program's
// headless host, once each, on rows written beforehand; arguments the reader refuses end a
// call before its body.
#include <gtest/gtest.h>

#include "support/bookkeeping_fixture.hpp"
#include "support/headless.hpp"
#include "support/temp_dir.hpp"
#include "support/test_tokens.hpp"

namespace marvolt::testing {
namespace {

// Seeds one user's group, student, payments, dues and expenses straight into the database, then
// sends a single batch of requests to the headless host and checks the replies and the files it
// leaves. The batch is built from a table of command names and arguments; a row's position plus
// one is its request id, so the numbers in the checks are positions in that table. Later rows work
// on what earlier rows changed, which makes their order part of the test. Two more requests,
// numbered 100 and 101, carry arguments that have to be refused.
constexpr const char* kUser = "11111111-1111-4111-8111-111111111111";

TEST(CuentasCobrosHeadlessTest, EveryCommandAnswersOnce) {
  HeadlessApp app;
  app.sign_in(kUser);
  {
    // The pool and its connection live only in this block, so both are gone before the host opens
    // the same database.
    auto pool = app.open_database();
    ASSERT_TRUE(pool);
    auto c = pool->get().value();
    add_grupo(*c, "g", kUser, "Grupo");
    add_alumno(*c, "a1", kUser, "Ana");
    enrol(*c, "g", "a1");
    // p0 is updated and gets the receipt; pdel is the one deleted and restored, so those calls
    // cannot disturb the receipt calls.
    for (const char* p : {"p0", "pdel"}) add_pago(*c, {.id = p, .alumno_id = "a1", .centimos = 1250});
    add_cuota(*c, "g", "a1", "mensual", "2025-01", "2025-01-01", "2025-01-31", 3000);
    // The period column holds "cargo:k0" here where the monthly due holds "2025-01"; that key is
    // what tells the two dues of the same student and group apart.
    add_cuota(*c, "g", "a1", "cargo", "cargo:k0", "2025-01-10", "2025-01-10", 500);
    // e0 is only updated, while e1 is marked paid, deleted and restored. Both start as 'previsto',
    // so marking e1 as paid is a real change of state.
    for (const char* e : {"e0", "e1"})
      exec_ok(*c, std::string("INSERT INTO gasto (id, usuario_id, categoria, concepto, importe_centimos, fecha, estado, "
                              "created_at, updated_at) VALUES ('") +
                      e + "', '" + kUser + "', 'sala', 'Sala', 100, '2025-01-01', 'previsto', 't0', 't0')");
    // r0 is there to be updated and r1 to be deleted.
    for (const char* r : {"r0", "r1"})
      exec_ok(*c, std::string("INSERT INTO gasto_recurrente (id, usuario_id, categoria, concepto, importe_centimos, "
                              "cadencia, inicio, activo, created_at, updated_at) VALUES ('") +
                      r + "', '" + kUser + "', 'sala', 'Sala', 100, 'anual', '2025-01-01', 1, 't0', 't0')");
  }
  // The id of a due is computed from group, student and period, so the test can name the seeded
  // dues without reading them back.
  const std::string q0 = marvolt::bookkeeping::id_cuota("g", "a1", "2025-01");
  const std::string k0 = marvolt::bookkeeping::id_cuota("g", "a1", "cargo:k0");
  const json gasto = {{"grupo_id", "g"}, {"categoria", "sala"}, {"concepto", "Sala"}, {"importe_centimos", 100},
                      {"fecha", "2025-01-02"}, {"estado", "pagado"}};
  const json recurrente = {{"categoria", "sala"}, {"concepto", "Seguro"}, {"importe_centimos", 100},
                           {"cadencia", "anual"}, {"inicio", "2025-01-01"}, {"activo", true}};
  // Amount and date go in as finished text ("12,50 €", "15/01/2025"), unlike the payment input,
  // which has 1250 cents and an ISO date.
  const json textos = {{"titulo", "Recibo"}, {"etiqueta_recibido_de", "De"}, {"etiqueta_concepto", "Concepto"},
                       {"etiqueta_forma_pago", "Forma"}, {"etiqueta_fecha", "Fecha"}, {"etiqueta_importe", "Importe"},
                       {"alumno", "Ana"}, {"forma_pago", "Bizum"}, {"fecha", "15/01/2025"}, {"importe", "12,50 €"},
                       {"sin_valor_fiscal", "Sin valor fiscal"}};
  TempDir out;
  const std::string ruta = (out / "recibo.pdf").string();
  // Shared by the create and update calls, and copied below for the refused one.
  const json cobro = {{"alumno_id", "a1"}, {"grupo_id", "g"}, {"importe_centimos", 1250}, {"fecha", "2025-01-15"}};
  // Keep the order within each group of rows: a restore needs its delete before it, and q0 is
  // forgiven, charged again and only then adjusted. Top-level argument names are in camel case,
  // while the fields inside "input" are in snake case.
  const std::vector<std::pair<std::string, json>> calls = {
      {"cuentas_crear_cobro", {{"input", cobro}}},
      {"cuentas_actualizar_cobro", {{"id", "p0"}, {"input", cobro}}},
      {"cuentas_borrar_cobro", {{"id", "pdel"}}},
      {"cuentas_restaurar_cobro", {{"id", "pdel"}}},
      {"cuentas_posible_duplicado", {{"grupoId", "g"}, {"alumnoId", "a1"}, {"importeCentimos", 1250},
                                     {"fecha", "2025-01-12"}}},
      {"cuentas_crear_cargo", {{"input", {{"grupo_id", "g"}, {"alumno_id", "a1"}, {"concepto", "Libro"},
                                          {"importe_centimos", 900}, {"fecha", "2025-01-03"}}}}},
      {"cuentas_perdonar_cuota", {{"id", q0}, {"motivo", "beca"}}},
      {"cuentas_volver_a_cobrar", {{"id", q0}}},
      {"cuentas_ajustar_cuota", {{"id", q0}, {"importeCentimos", 2500}, {"motivo", "a mano"}}},
      {"cuentas_borrar_cargo", {{"id", k0}}},
      {"cuentas_restaurar_cargo", {{"id", k0}}},
      {"cuentas_crear_gasto", {{"usuarioId", kUser}, {"input", gasto}}},
      {"cuentas_actualizar_gasto", {{"id", "e0"}, {"input", gasto}}},
      {"cuentas_marcar_gasto_pagado", {{"id", "e1"}, {"fecha", "2025-01-05"}}},
      {"cuentas_borrar_gasto", {{"id", "e1"}}},
      {"cuentas_restaurar_gasto", {{"id", "e1"}}},
      {"cuentas_crear_gasto_recurrente", {{"usuarioId", kUser}, {"input", recurrente}}},
      {"cuentas_actualizar_gasto_recurrente", {{"usuarioId", kUser}, {"id", "r0"}, {"input", recurrente}}},
      {"cuentas_borrar_gasto_recurrente", {{"id", "r1"}}},
      {"cuentas_listar_gastos_recurrentes", {{"usuarioId", kUser}, {"grupoId", nullptr}}},
      {"cuentas_gastos_previstos", {{"usuarioId", kUser}, {"hasta", "2000-01-01"}}},
      {"cuentas_liquidar_reparto", {{"usuarioId", kUser}, {"grupoId", "g"}, {"nombre", "Ana"},
                                    {"importeCentimos", 15000}, {"fecha", "2025-06-30"}}},
      {"cuentas_emitir_recibo", {{"cobroId", "p0"}, {"concepto", "Enero"}}},
      {"cuentas_guardar_recibo_pdf", {{"cobroId", "p0"}, {"emisor", {{"nombre", "Escuela"}}}, {"textos", textos},
                                      {"ruta", ruta}}},
      {"cuentas_marcar_recordadas", {{"ids", {q0}}}},
      {"cuentas_enlace_whatsapp", {{"telefono", "600 11 22 33"}, {"mensaje", "Hola"}}},
      {"cuentas_mostrar_en_carpeta", {{"ruta", (out / "falta.pdf").string()}}},
  };
  // The checks below use fixed ids, so a row added in the middle would shift them; this count
  // stops the test until they are looked at again.
  ASSERT_EQ(calls.size(), 27u);
  std::vector<json> requests;
  for (size_t i = 0; i < calls.size(); ++i)
    requests.push_back(request(static_cast<int>(i + 1), calls[i].first, calls[i].second));
  json fraccion = cobro;
  // Amounts are whole cents, so 12.5 must fail while the arguments are read.
  fraccion["importe_centimos"] = 12.5;
  requests.push_back(request(100, "cuentas_crear_cobro", {{"input", fraccion}}));
  json sin_importe = textos;
  // One label fewer in otherwise complete texts, to see that the refusal names the field.
  sin_importe.erase("importe");
  requests.push_back(request(101, "cuentas_guardar_recibo_pdf",
                             {{"cobroId", "p0"}, {"emisor", {{"nombre", "E"}}}, {"textos", sin_importe},
                              {"ruta", (out / "otro.pdf").string()}}));
  const HeadlessRun run = app.run(requests, {{"MARVOLT_TEST_SESSION_PUBLIC_KEY", TokenKeys::public_pem()}});

  // Stops one short of the end, covering ids 1 to 26; the last call is expected to fail and is
  // checked on its own.
  for (size_t i = 0; i + 1 < calls.size(); ++i)
    EXPECT_TRUE(run.reply(static_cast<int>(i + 1)).contains("ok"))
        << calls[i].first << ": " << run.reply(static_cast<int>(i + 1)).dump() << "\n" << run.process.err;
  // falta.pdf is never created, so showing it in its folder has to report the missing file.
  EXPECT_EQ(run.reply(27)["error"]["type"], "FileNotFound");
  EXPECT_EQ(run.reply(1)["ok"]["cobro"]["fecha"], "2025-01-15");
  EXPECT_EQ(run.reply(3)["ok"], nullptr);
  // An object instead of null means a payment was found. The question uses the student, group and
  // 1250 cents of calls 1 and 2, but the 12th where they have the 15th.
  EXPECT_TRUE(run.reply(5)["ok"]["cobro"].is_object());
  EXPECT_EQ(run.reply(9)["ok"]["importe_centimos"], 2500);
  // The limit of 2000-01-01 lies before every expense and recurrence here, so the list is empty,
  // yet still an array and not null.
  EXPECT_EQ(run.reply(21)["ok"], json::array());
  EXPECT_EQ(run.reply(23)["ok"]["recibo_numero"].get<std::string>().substr(0, 2), "R-");
  // The answer is the number of dues marked, one for the single id sent.
  EXPECT_EQ(run.reply(25)["ok"], 1);
  // "600 11 22 33" loses its spaces and gains the prefix 34. Only the end of the link is compared,
  // so its host is left open.
  EXPECT_TRUE(run.reply(26)["ok"].get<std::string>().ends_with("/34600112233?text=Hola"));
  EXPECT_TRUE(std::filesystem::exists(ruta));
  EXPECT_TRUE(run.reply(100).contains("error"));
  EXPECT_NE(run.reply(101).dump().find("missing field `importe`"), std::string::npos) << run.reply(101).dump();
  // The refused call must not leave a file behind either.
  EXPECT_FALSE(std::filesystem::exists(out / "otro.pdf"));
}

}  // namespace
}  // namespace marvolt::testing
