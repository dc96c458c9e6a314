// Dues (`cuota`): what one student owes in one group for one period, stored under an id derived
// from the group, the student and the period key so that every device makes the same row.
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

struct Cuota {
  std::string id;
  std::string grupo_id;
  std::string alumno_id;
  std::optional<std::string> curso_id;
  std::optional<std::string> tarifa_id;
  std::string tipo;
  std::string clave_periodo;
  std::string periodo_inicio;
  std::string periodo_fin;
  std::string concepto;
  std::optional<int32_t> importe_centimos;  // none: "a voluntad"
  std::optional<int32_t> importe_base_centimos;
  std::string estado;
  std::optional<std::string> motivo;
  std::optional<std::string> recordada_at;
  std::string created_at;
  std::string updated_at;
  bool operator==(const Cuota&) const = default;
};

inline constexpr std::string_view COLUMNAS_CUOTA =
    "id, grupo_id, alumno_id, curso_id, tarifa_id, tipo, clave_periodo, periodo_inicio, periodo_fin, concepto, "
    "importe_centimos, importe_base_centimos, estado, motivo, recordada_at, created_at, updated_at";

struct CuotaNueva {
  std::string id;
  std::optional<int32_t> importe_centimos;
  std::optional<int32_t> importe_base_centimos;
  std::string grupo_id;
  std::string alumno_id;
  std::string tipo;
  std::string clave_periodo;
  std::string periodo_inicio;
  std::string periodo_fin;
  std::optional<std::string> curso_id;
  std::optional<std::string> tarifa_id;
};

std::string id_cuota(std::string_view grupo_id, std::string_view alumno_id, std::string_view clave_periodo);
Cuota map_cuota_row(const db::Row& r);
// The due whether deleted or not; NotFound "cuota {}".
Result<Cuota> cuota_por_id(db::Connection& c, std::string_view id);
// Live dues (forgiven ones included) by period start, then key.
Result<std::vector<Cuota>> cuotas_de_alumno(db::Connection& c, std::string_view grupo_id, std::string_view alumno_id);
// Runs one UPDATE of the due, reloads and records it; NotFound "cuota {}" when no row changed.
Result<Cuota> actualizar_cuota(db::Connection& c, std::string_view id, std::string_view sql,
                               const std::vector<db::Value>& params);
// Makes sure the due exists and is live; true when it inserted, revived or rewrote the row. With
// `actualizar_importe` the amount of an active due is written, on revival too. The row and its
// outbox record stand or fall together.
Result<bool> materializar_cuota(db::Connection& c, const CuotaNueva& nueva, bool actualizar_importe);
json payload_cuota(const Cuota& cuota, bool eliminado);
Result<void> encolar_cuota(db::Connection& c, const Cuota& cuota, bool eliminado, db::SyncOperation op);
// Soft-deletes a live due and records it as deleted; false when it was not live.
Result<bool> borrar_cuota(db::Connection& c, std::string_view id);

}  // namespace marvolt::bookkeeping

MV_RECORD(marvolt::bookkeeping::Cuota, id, grupo_id, alumno_id, curso_id, tarifa_id, tipo, clave_periodo,
          periodo_inicio, periodo_fin, concepto, importe_centimos, importe_base_centimos, estado, motivo, recordada_at,
          created_at, updated_at);
