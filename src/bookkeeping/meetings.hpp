// Meeting rows (`grupo_encuentro`): the exceptions to a course's calendar rule, one row per
// course and date under a derived id, and the members list of the attendance view.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"
#include "db/queries/cuentas_encuentros.hpp"
#include "db/outbox.hpp"

namespace marvolt::bookkeeping {

// The meeting row and the attendance view's member are the stored records.
using Encuentro = db::Encuentro;
using MiembroAsistencia = db::MiembroAsistencia;

// A JSON array of strings with nothing after it; none for any other text.
using db::read_id_list;

// The live rows of the course by date.
Result<std::vector<Encuentro>> encuentros_de_curso(db::Connection& c, std::string_view curso_id);
std::string id_encuentro(std::string_view curso_id, std::string_view fecha);
// The row of the course and date, deleted or not.
Result<std::optional<Encuentro>> encuentro_por_id(db::Connection& c, std::string_view curso_id,
                                                  std::string_view fecha);
// Upserts the row (reviving a deleted one) and records it; the row and its record stand or fall
// together.
Result<void> guardar_encuentro(db::Connection& c, const Encuentro& e, db::SyncOperation op);

// Live enrolments of live students of the group, every state, by name without case.
Result<std::vector<MiembroAsistencia>> miembros_del_grupo(db::Connection& c, std::string_view grupo_id);

}  // namespace marvolt::bookkeeping
