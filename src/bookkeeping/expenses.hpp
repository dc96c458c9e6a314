// Expenses (`gasto`), recurring expenses (`gasto_recurrente`) and the planned expenses they
// stand for, materialised under ids derived from the recurrence and the period.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bookkeeping/courses.hpp"
#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"
#include "db/queries/cuentas_gastos.hpp"
#include "db/queries/cuentas_gastos_recurrentes.hpp"
#include "db/outbox.hpp"

namespace marvolt::bookkeeping {

// The expense is the stored record.
using Gasto = db::Gasto;

struct GuardarGastoInput {
  std::optional<std::string> grupo_id;
  std::string categoria;
  std::string concepto;
  std::optional<std::string> proveedor;
  int32_t importe_centimos = 0;
  std::string fecha;
  std::optional<std::string> metodo;
  std::optional<std::string> periodo_inicio;
  std::optional<std::string> periodo_fin;
  std::string estado;
  std::optional<std::string> notas;
};

// The recurring expense is the stored record.
using GastoRecurrente = db::GastoRecurrente;

struct GuardarGastoRecurrenteInput {
  std::optional<std::string> grupo_id;
  std::string categoria;
  std::string concepto;
  std::optional<std::string> proveedor;
  int32_t importe_centimos = 0;
  std::string cadencia;
  std::string inicio;
  std::optional<std::string> fin;
  std::optional<int32_t> dia_vencimiento;
  std::optional<std::string> metodo;
  bool activo = true;
};

// The text with surrounding white space removed; none when nothing is left.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& s);
// The expense whether deleted or not; NotFound "gasto {}".
Result<Gasto> gasto_por_id(db::Connection& c, std::string_view id);
// The user's live planned expenses dated up to the day, by date then concept.
Result<std::vector<Gasto>> gastos_previstos_hasta(db::Connection& c, std::string_view usuario_id, std::string_view hasta);
json serialize_gasto(const Gasto& g);
Result<void> validate_metodo_pago(const std::optional<std::string>& metodo);
Result<void> validate_gasto(const GuardarGastoInput& input);
Result<Gasto> insertar_gasto(db::Connection& c, std::string_view usuario_id, const GuardarGastoInput& input);
Result<void> enqueue_gasto(db::Connection& c, const Gasto& g, bool eliminado, db::SyncOperation op);
// Soft-deletes a live expense and records it; nothing happens for a deleted or unknown one.
Result<void> borrar_gasto(db::Connection& c, std::string_view id);

// NotFound "gasto_recurrente {}".
Result<GastoRecurrente> gasto_recurrente_por_id(db::Connection& c, std::string_view id);
Result<std::vector<GastoRecurrente>> listar_gastos_recurrentes(db::Connection& c, std::string_view usuario_id,
                                                               const std::optional<std::string>& grupo_id);
json serialize_gasto_recurrente(const GastoRecurrente& g);
Result<void> enqueue_gasto_recurrente(db::Connection& c, const GastoRecurrente& g, bool eliminado,
                                      db::SyncOperation op);
Result<void> validate_gasto_recurrente(const GuardarGastoRecurrenteInput& input);
// The due day of the date's month: the day asked (1 when none), within the month.
Fecha vencimiento_del_mes(Fecha f, std::optional<int32_t> dia_vencimiento);

struct Ocurrencia {
  std::string clave;
  Fecha fecha;
  Fecha periodo_inicio;
  Fecha periodo_fin;
  bool pagado = false;
};

// The occurrences of a recurrence up to the day (the first past it included).
Result<std::vector<Ocurrencia>> ocurrencias(db::Connection& c, const GastoRecurrente& g, Fecha hasta);
// Materialises the user's active recurrences up to the day; the number of rows inserted.
Result<uint32_t> generar_gastos_previstos(db::Connection& c, std::string_view usuario_id, Fecha hasta);

}  // namespace marvolt::bookkeeping

MV_RECORD(marvolt::bookkeeping::GuardarGastoInput, grupo_id, categoria, concepto, proveedor, importe_centimos, fecha,
          metodo, periodo_inicio, periodo_fin, estado, notas);
MV_RECORD(marvolt::bookkeeping::GuardarGastoRecurrenteInput, grupo_id, categoria, concepto, proveedor,
          importe_centimos, cadencia, inicio, fin, dia_vencimiento, metodo, activo);
