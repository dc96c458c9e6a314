// Dues (`cuota`) as stored: what one student owes in one group for one period, and the reads and
// writes of the rows. The outbox records of these changes are the caller's.
//
// Every function runs on the caller's connection and opens no transaction of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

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

// An active due about to be made, with an empty concept.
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

// A group and student with an active live due, with the group's name.
struct ParConCuotaActiva {
  std::string grupo_id;
  std::string alumno_id;
  std::string grupo_nombre;
};

// A per-class due as the monthly cap reads it.
struct CuotaDeClase {
  std::string id;
  std::optional<int32_t> importe_centimos;
  std::string estado;
  std::optional<std::string> motivo;
};

// A due's id and its student.
struct CuotaDeAlumno {
  std::string id;
  std::string alumno_id;
};

// The due whether deleted or not.
Result<std::optional<Cuota>> find_cuota(Connection& c, std::string_view id);
// Live dues of the student in the group (forgiven ones included) by period start, then key.
Result<std::vector<Cuota>> query_cuotas_de_alumno(Connection& c, std::string_view grupo_id,
                                                  std::string_view alumno_id);
// Live dues of the group by student, period start and key, each handed to `each` as it is read
// (a group's or a user's dues run to thousands: no list of them all is built).
Result<void> for_each_cuota_de_grupo(Connection& c, std::string_view grupo_id,
                                     const std::function<void(Cuota&&)>& each);
// Live dues of every group of the user by group, student, period start and key, as above.
Result<void> for_each_cuota_de_usuario(Connection& c, std::string_view usuario_id,
                                       const std::function<void(Cuota&&)>& each);

// Inserts the due unless its id is taken, stamped `now`; the rows inserted (0 or 1).
Result<int64_t> insert_cuota_nueva(Connection& c, const CuotaNueva& n, std::string_view now);
// Revives a deleted due; with `rewrite_amount` an active one takes the amount. The rows changed.
Result<int64_t> revive_cuota(Connection& c, std::string_view id, bool rewrite_amount,
                             std::optional<int32_t> importe_centimos, std::string_view now);
// Writes the amount of an active due; the rows changed.
Result<int64_t> rewrite_cuota_importe(Connection& c, std::string_view id, std::optional<int32_t> importe_centimos,
                                      std::string_view now);
// Soft-deletes a live due; the rows changed.
Result<int64_t> soft_delete_cuota(Connection& c, std::string_view id, std::string_view now);

// The distinct pairs of the user's live groups with an active live due.
Result<std::vector<ParConCuotaActiva>> query_pares_con_cuotas_activas(Connection& c, std::string_view usuario_id);
// The student's live per-class dues of the month ("YYYY-MM") in the group by period start, those
// of one start in the order they were written.
Result<std::vector<CuotaDeClase>> query_cuotas_de_clase_del_mes(Connection& c, std::string_view grupo_id,
                                                                 std::string_view alumno_id, std::string_view mes);
// The students and months ("YYYY-MM") of the group's live per-class dues, each pair handed over
// as it is read.
Result<void> for_each_mes_con_cuota_de_clase(Connection& c, std::string_view grupo_id,
                                             const std::function<void(std::string&&, std::string&&)>& each);
// The ids of the group's live dues, each handed over as it is read.
Result<void> for_each_id_de_cuota_viva(Connection& c, std::string_view grupo_id,
                                       const std::function<void(std::string&&)>& each);
// The group's active live per-class dues under the period key.
Result<std::vector<CuotaDeAlumno>> query_cuotas_de_clase_activas(Connection& c, std::string_view grupo_id,
                                                                 std::string_view clave_periodo);
// Whether the user's due is deleted; none when the user has no such due.
Result<std::optional<bool>> find_cuota_eliminada_de_usuario(Connection& c, std::string_view id,
                                                            std::string_view usuario_id);
// The state of a live due; none when it is not live.
Result<std::optional<std::string>> find_estado_de_cuota_viva(Connection& c, std::string_view id);
// The discounts (base amount less amount) of the user's active live dues starting in the range,
// of one group or all.
Result<int64_t> sum_descuentos_de_cuotas(Connection& c, std::string_view usuario_id, std::string_view desde,
                                         std::string_view hasta, const std::optional<std::string>& grupo_id);

// Inserts a hand charge (`cargo`) of one day, its amount as its base too, stamped `now`.
Result<void> insert_cargo(Connection& c, std::string_view id, std::string_view grupo_id, std::string_view alumno_id,
                          std::string_view clave_periodo, std::string_view dia, std::string_view concepto,
                          int32_t importe_centimos, std::string_view now);
// Inserts the charge a legacy pending payment becomes, unless its id is taken: no course, rate
// or base amount, over the month from `periodo_inicio` to `periodo_fin`.
Result<void> insert_cargo_de_pago_legacy(Connection& c, std::string_view id, std::string_view grupo_id,
                                         std::string_view alumno_id, std::string_view clave_periodo,
                                         std::string_view periodo_inicio, std::string_view periodo_fin,
                                         std::string_view concepto, int64_t importe_centimos, std::string_view now);
// Writes the amount of the due, whatever its state; the rows changed.
Result<int64_t> set_cuota_importe(Connection& c, std::string_view id, int32_t importe_centimos, std::string_view now);
// Forgives a live due with the reason; the rows changed.
Result<int64_t> forgive_cuota(Connection& c, std::string_view id, const std::optional<std::string>& motivo,
                              std::string_view now);
// Makes a live due active again without a reason; the rows changed.
Result<int64_t> reactivate_cuota(Connection& c, std::string_view id, std::string_view now);
// Writes the amount and the reason of a live due; the rows changed.
Result<int64_t> adjust_cuota(Connection& c, std::string_view id, std::optional<int32_t> importe_centimos,
                             const std::optional<std::string>& motivo, std::string_view now);
// Writes the reason of the due; the rows changed.
Result<int64_t> set_cuota_motivo(Connection& c, std::string_view id, std::string_view motivo, std::string_view now);
// Stamps the due as reminded at `now`; the rows changed.
Result<int64_t> mark_cuota_recordada(Connection& c, std::string_view id, std::string_view now);
// Soft-deletes a live hand charge; the rows changed.
Result<int64_t> soft_delete_cargo(Connection& c, std::string_view id, std::string_view now);
// Revives a deleted hand charge; the rows changed.
Result<int64_t> revive_cargo(Connection& c, std::string_view id, std::string_view now);

}  // namespace marvolt::db

MV_RECORD(marvolt::db::Cuota, id, grupo_id, alumno_id, curso_id, tarifa_id, tipo, clave_periodo, periodo_inicio,
          periodo_fin, concepto, importe_centimos, importe_base_centimos, estado, motivo, recordada_at, created_at,
          updated_at);
MV_ROW(marvolt::db::ParConCuotaActiva, grupo_id, alumno_id, (grupo_nombre, "g.nombre"));
MV_ROW(marvolt::db::CuotaDeClase, id, importe_centimos, estado, motivo);
MV_ROW(marvolt::db::CuotaDeAlumno, id, alumno_id);
