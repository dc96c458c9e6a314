// Dues (`cuota`): what one student owes in one group for one period, stored under an id derived
// from the group, the student and the period key so that every device makes the same row.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"
#include "db/queries/cuentas_cuotas.hpp"
#include "db/outbox.hpp"

namespace marvolt::bookkeeping {

// The due and the due about to be made are the stored records.
using Cuota = db::Cuota;
using CuotaNueva = db::CuotaNueva;

std::string id_cuota(std::string_view grupo_id, std::string_view alumno_id, std::string_view clave_periodo);
// The due whether deleted or not; NotFound "cuota {}".
Result<Cuota> cuota_por_id(db::Connection& c, std::string_view id);
// Live dues (forgiven ones included) by period start, then key.
Result<std::vector<Cuota>> cuotas_de_alumno(db::Connection& c, std::string_view grupo_id, std::string_view alumno_id);
// The live dues of a group by student, each student's by period start, then key.
using CuotasPorAlumno = std::unordered_map<std::string, std::vector<Cuota>>;
// Reads them in one pass.
Result<CuotasPorAlumno> cuotas_por_alumno_de_grupo(db::Connection& c, std::string_view grupo_id);
// Runs one write of the due (it answers the rows it changed), reloads and records the due;
// NotFound "cuota {}" when no row changed.
Result<Cuota> update_cuota(db::Connection& c, std::string_view id, const std::function<Result<int64_t>()>& write);
// Makes sure the due exists and is live; true when it inserted, revived or rewrote the row. With
// `actualizar_importe` the amount of an active due is written, on revival too. The row and its
// outbox record stand or fall together.
Result<bool> materializar_cuota(db::Connection& c, const CuotaNueva& nueva, bool actualizar_importe);
// What making sure of a due did: nothing, insert the new row, or revive or rewrite a stored one.
enum class Materializada { No, Insertada, Cambiada };
// The same inside a savepoint the caller holds, which rolls back when this fails: a generation
// makes a group's dues under one, as a savepoint of each due's own costs more than its writes.
Result<Materializada> materializar_cuota_sin_savepoint(db::Connection& c, const CuotaNueva& nueva,
                                                       bool actualizar_importe);
json payload_cuota(const Cuota& cuota, bool eliminado);
Result<void> enqueue_cuota(db::Connection& c, const Cuota& cuota, bool eliminado, db::SyncOperation op);
// Soft-deletes a live due and records it as deleted; false when it was not live.
Result<bool> borrar_cuota(db::Connection& c, std::string_view id);

}  // namespace marvolt::bookkeeping
