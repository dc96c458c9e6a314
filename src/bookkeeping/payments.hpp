// Payments (`registro_pago`) read with the student's names and their amount in cents (old rows
// carry euros only), the near-duplicate lookup, and the outbox record with the old columns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"
#include "db/outbox.hpp"

namespace marvolt::bookkeeping {

struct Cobro {
  std::string id;
  std::string alumno_id;
  std::string grupo_id;
  std::string alumno_nombre;
  std::optional<std::string> alumno_apellidos;
  int32_t importe_centimos = 0;
  std::string fecha;  // the first ten characters of the stored date
  std::optional<std::string> metodo;
  std::optional<std::string> notas;
  std::optional<std::string> recibo_numero;
  std::optional<std::string> recibo_concepto;
  std::optional<std::string> recibo_emitido_at;
  std::string created_at;
  std::string updated_at;
  bool operator==(const Cobro&) const = default;
};

inline constexpr std::string_view SELECT_COBRO =
    "SELECT rp.id, rp.alumno_id, rp.grupo_id, a.nombre, a.apellidos, COALESCE(rp.importe_centimos, "
    "CAST(ROUND(rp.importe * 100) AS INTEGER)), rp.fecha, rp.metodo, rp.notas, rp.recibo_numero, "
    "rp.recibo_concepto, rp.recibo_emitido_at, rp.created_at, rp.updated_at FROM registro_pago rp "
    "JOIN alumno a ON a.id = rp.alumno_id";

Cobro cobro_de_fila(const db::Row& r);
Result<std::vector<Cobro>> recoger_cobros(db::Connection& c, std::string_view sql, const std::vector<db::Value>& params);
// The payment whether deleted or not; NotFound "registro_pago {}".
Result<Cobro> cobro_por_id(db::Connection& c, std::string_view id);
// Live payments of the group, newest first.
Result<std::vector<Cobro>> cobros_del_grupo(db::Connection& c, std::string_view grupo_id);
// Live payments of the student in the group, oldest day first, then oldest creation.
Result<std::vector<Cobro>> cobros_de_alumno(db::Connection& c, std::string_view grupo_id, std::string_view alumno_id);
// The newest live payment of the same amount within three days of the date, other than the one
// excluded.
Result<std::optional<Cobro>> cobros_cercanos(db::Connection& c, std::string_view grupo_id, std::string_view alumno_id,
                                             int32_t importe_centimos, std::string_view fecha,
                                             const std::optional<std::string>& excluir_id);
json payload_cobro(const Cobro& cobro, bool eliminado);
Result<void> encolar_cobro(db::Connection& c, const Cobro& cobro, bool eliminado, db::SyncOperation op);

}  // namespace marvolt::bookkeeping

MV_RECORD(marvolt::bookkeeping::Cobro, id, alumno_id, grupo_id, alumno_nombre, alumno_apellidos, importe_centimos,
          fecha, metodo, notas, recibo_numero, recibo_concepto, recibo_emitido_at, created_at, updated_at);
