// Receipts of payments: the number (one sequence per owner and local year) and the A4 PDF.
#pragma once

#include <optional>
#include <string>

#include "bookkeeping/payments.hpp"
#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/pool.hpp"

namespace marvolt::commands::bookkeeping {

struct DatosEmisorRecibo {
  std::string nombre;
  std::optional<std::string> nif;
  std::optional<std::string> direccion;
  std::optional<std::string> contacto;
  std::optional<std::string> pie;
};

// Every label and display value comes worded and formatted by the front end.
struct TextosRecibo {
  std::string titulo;
  std::string etiqueta_recibido_de;
  std::string etiqueta_concepto;
  std::string etiqueta_forma_pago;
  std::string etiqueta_fecha;
  std::string etiqueta_importe;
  std::string alumno;
  std::string forma_pago;
  std::string fecha;
  std::string importe;
  std::string sin_valor_fiscal;
};

Result<marvolt::bookkeeping::Cobro> emitir_recibo(db::DbPool& pool, std::string cobro_id, std::string concepto);

// The receipt laid out as a PDF document, in memory.
Result<std::string> recibo_pdf(const marvolt::bookkeeping::Cobro& cobro, const DatosEmisorRecibo& emisor,
                               const TextosRecibo& textos);
Result<void> guardar_recibo_pdf(db::DbPool& pool, std::string cobro_id, DatosEmisorRecibo emisor,
                                TextosRecibo textos, std::string ruta);

}  // namespace marvolt::commands::bookkeeping

MV_RECORD(marvolt::commands::bookkeeping::DatosEmisorRecibo, nombre, nif, direccion, contacto, pie);
MV_RECORD(marvolt::commands::bookkeeping::TextosRecibo, titulo, etiqueta_recibido_de, etiqueta_concepto,
          etiqueta_forma_pago, etiqueta_fecha, etiqueta_importe, alumno, forma_pago, fecha, importe, sin_valor_fiscal);
