/*
 * Issues the receipt number of a payment and lays the receipt out as a PDF, which can be saved to
 * a path. Issuing comes first: it stores number and concept on the payment, and the layout refuses
 * a payment that has no number. The layout itself touches no database and takes its wording from
 * the caller, apart from the number and concept read from the payment. Saving ties the steps
 * together: it checks that the payment is the user's, builds the whole document in memory and then
 * writes it.
 */
#include "commands/bookkeeping/recibos.hpp"

#include <fmt/format.h>

#include "bookkeeping/receipts.hpp"
#include "commands/acting_user.hpp"
#include "core/fs_util.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "db/queries/cuentas_recibos.hpp"
#include "export/pdf_fonts.hpp"
#include "export/pdf_layout.hpp"
#include "log/log.hpp"

namespace marvolt::commands::bookkeeping {

using marvolt::bookkeeping::Cobro;

namespace {

// One error serves for a payment that is not found for this user and for a deleted one without a
// receipt, so the caller cannot tell them apart.
AppError cobro_ausente(std::string_view id) { return AppError::not_found(fmt::format("registro_pago {}", id)); }

namespace pdf = exports::pdf;

constexpr pdf::Rgb kOscuro{26, 26, 24};
constexpr pdf::Rgb kGris{111, 108, 100};
constexpr pdf::Rgb kVerde{74, 142, 56};

pdf::Paragraph texto(std::string t, double size, pdf::Rgb color, bool bold = false,
                     pdf::Align align = pdf::Align::left) {
  return pdf::Paragraph{{pdf::Run{std::move(t), pdf::Style{size, bold, false, color, {}}}}, align, {}, {}};
}

pdf::Cell celda(std::vector<pdf::Element> content) { return pdf::Cell{std::move(content), {}}; }

// An absent value and one of blanks alone count the same, so neither leaves an empty line on the
// page.
bool impreso(const std::optional<std::string>& s) { return s && !is_blank(*s); }

}  // namespace

// Safe to repeat: a payment that already has a number comes back as it is, with its first concept,
// and the concept passed now is ignored.
Result<Cobro> emitir_recibo(db::DbPool& pool, std::string cobro_id, std::string concepto) {
  const std::string usuario = MV_TRY(require_signed_in_user());
  // Reading the highest number and writing the next one in one immediate transaction keeps
  // numbers from being issued twice or skipped; a failed reload or record consumes none.
  return transact(pool, [&](db::Connection& c) -> Result<Cobro> {
    // The year is the local one, so a receipt issued just after midnight on 1 January opens the
    // new year's sequence even if it is still December in UTC.
    const int64_t year = local_today().year;
    // Two answers in one: empty means no such payment for this user, otherwise the flag tells
    // whether it is deleted. It has to come before cobro_por_id, which is not given the user.
    const auto eliminado = MV_TRY(db::find_cobro_eliminado(c, usuario, cobro_id));
    if (!eliminado) return fail(cobro_ausente(cobro_id));
    Cobro cobro = MV_TRY(marvolt::bookkeeping::cobro_por_id(c, cobro_id));
    // Tested before the deleted flag on purpose of order: a deleted payment that has a receipt
    // still returns it, while a deleted one without a receipt gets no number.
    if (cobro.recibo_numero) return cobro;
    if (*eliminado) return fail(cobro_ausente(cobro_id));
    // The sequence is the group owner's, who is the signed-in user.
    const std::string prefijo = marvolt::bookkeeping::prefijo_recibo(year);
    // The prefix carries the year, so the search for the next number stays within that year's
    // receipts.
    const uint64_t siguiente = MV_TRY(marvolt::bookkeeping::siguiente_secuencia(c, usuario, prefijo));
    const std::string now = utc_now_iso();
    MV_TRYV(db::write_recibo(c, cobro_id, marvolt::bookkeeping::numero_recibo(year, siguiente), trim_unicode(concepto),
                             now));
    // Read again after the write, so that both the queued change and the answer carry the new
    // number and concept.
    cobro = MV_TRY(marvolt::bookkeeping::cobro_por_id(c, cobro_id));
    MV_TRYV(marvolt::bookkeeping::enqueue_cobro(c, cobro, false, db::SyncOperation::Update));
    return cobro;
  });
}

Result<std::string> recibo_pdf(const Cobro& cobro, const DatosEmisorRecibo& emisor, const TextosRecibo& t) {
  // The number is dereferenced on the next line, so this check must stay first.
  if (!cobro.recibo_numero) return fail(AppError::validation("el cobro no tiene recibo emitido"));
  const std::string& numero = *cobro.recibo_numero;
  auto fuentes = exports::load_pdf_font_family();
  if (!fuentes) return fail(AppError::io(fmt::format("Font loading failed: {}", fuentes.error().message())));
  pdf::Document doc(std::move(*fuentes), fmt::format("{} {}", t.titulo, numero), pdf::Page{210, 297, 28});

  std::vector<pdf::Element> emisor_lineas{texto(emisor.nombre, 14, kOscuro, true)};
  // Pointers avoid copying the three optionals; the order here is the order of the lines under the
  // name.
  for (const auto* linea : {&emisor.nif, &emisor.direccion, &emisor.contacto})
    if (impreso(*linea)) emisor_lineas.push_back(texto(**linea, 9, kGris));
  std::vector<pdf::Element> numero_lineas{texto(t.titulo, 9, kGris, false, pdf::Align::right),
                                          texto(numero, 14, kOscuro, true, pdf::Align::right),
                                          texto(t.fecha, 9, kGris, false, pdf::Align::right)};
  doc.push(pdf::Table{{3, 2}, {{celda(std::move(emisor_lineas)), celda(std::move(numero_lineas))}}});
  doc.push(pdf::Break{2});

  pdf::Table detalle{{1, 3}, {}};
  // Appends to `detalle` by reference, so the calls below fix the order of the rows, and the table
  // may be moved into the document only after the last one.
  auto fila = [&](const std::string& etiqueta, const std::string& valor) {
    detalle.rows.push_back({celda({texto(etiqueta, 10, kGris)}), celda({texto(valor, 11, kOscuro)})});
  };
  fila(t.etiqueta_recibido_de, t.alumno);
  // A payment without a concept keeps its row, with an empty value.
  fila(t.etiqueta_concepto, cobro.recibo_concepto.value_or(""));
  fila(t.etiqueta_forma_pago, t.forma_pago);
  fila(t.etiqueta_fecha, t.fecha);
  doc.push(std::move(detalle));
  doc.push(pdf::Break{1.5});

  doc.push(pdf::Table{{1, 1},
                      {{celda({texto(t.etiqueta_importe, 11, kOscuro, true)}),
                        celda({texto(t.importe, 18, kVerde, true, pdf::Align::right)})}}});
  doc.push(pdf::Break{3});
  doc.push(texto(t.sin_valor_fiscal, 8, kGris, false, pdf::Align::center));
  if (impreso(emisor.pie)) doc.push(texto(*emisor.pie, 8, kGris, false, pdf::Align::center));

  // Layout problems surface here and not in the pushes above. A failure of the table kind is
  // reported as "receipt layout", any other as "receipt PDF".
  auto bytes = doc.render();
  if (!bytes) {
    const bool tabla = bytes.error().kind == pdf::Document::Failure::Kind::table;
    return fail(AppError::io(fmt::format("{}: {}", tabla ? "receipt layout" : "receipt PDF", bytes.error().message)));
  }
  return std::move(*bytes);
}

Result<void> guardar_recibo_pdf(db::DbPool& pool, std::string cobro_id, DatosEmisorRecibo emisor,
                                TextosRecibo textos, std::string ruta) {
  const std::string usuario = MV_TRY(require_signed_in_user());
  auto conn = MV_TRY(pool.get());
  // Only presence is tested, not the flag inside, so the receipt of a deleted payment can still be
  // saved. For another user's payment the lookup is empty and nothing is read or written.
  if (!MV_TRY(db::find_cobro_eliminado(*conn, usuario, cobro_id))) return fail(cobro_ausente(cobro_id));
  const Cobro cobro = MV_TRY(marvolt::bookkeeping::cobro_por_id(*conn, cobro_id));
  // The document is complete in memory before the path is touched, so a missing number or a font
  // failure leaves the disk as it was.
  const std::string bytes = MV_TRY(recibo_pdf(cobro, emisor, textos));
  // Written beside the target and renamed over it: a failure leaves the earlier file whole.
  if (auto written = write_file_atomically(ruta, bytes, 0666, MissingFolders::refuse); !written) {
    // The log gets the bare file name, while the error returned to the caller names the full path.
    MV_WARN("cuentas", "receipt PDF write failed", log::kv("file", std::filesystem::path(ruta).filename().string()),
            log::text("error", written.error().message()));
    return fail(AppError::io(fmt::format("receipt PDF: Could not create file {}", ruta)));
  }
  return {};
}

}  // namespace marvolt::commands::bookkeeping
