// Dues (`cuota`) as stored: what one student owes in one group for one period, and the reads and
// writes of the rows. The outbox records of these changes are the caller's.
//
// Every function runs on the caller's connection and opens no transaction of its own.
#pragma once

#include <cstdint>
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

// The due whether deleted or not.
Result<std::optional<Cuota>> find_cuota(Connection& c, std::string_view id);
// Live dues of the student in the group (forgiven ones included) by period start, then key.
Result<std::vector<Cuota>> query_cuotas_de_alumno(Connection& c, std::string_view grupo_id,
                                                  std::string_view alumno_id);
// Live dues of the group by student, period start and key.
Result<std::vector<Cuota>> query_cuotas_de_grupo(Connection& c, std::string_view grupo_id);
// Live dues of every group of the user by group, student, period start and key.
Result<std::vector<Cuota>> query_cuotas_de_usuario(Connection& c, std::string_view usuario_id);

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

}  // namespace marvolt::db

MV_RECORD(marvolt::db::Cuota, id, grupo_id, alumno_id, curso_id, tarifa_id, tipo, clave_periodo, periodo_inicio,
          periodo_fin, concepto, importe_centimos, importe_base_centimos, estado, motivo, recordada_at, created_at,
          updated_at);
