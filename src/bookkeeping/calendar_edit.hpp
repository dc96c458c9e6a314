// Editing a course calendar: operations applied in memory to a draft of the course with its
// meeting rows and attendance, and the storing of what changed in one transaction.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bookkeeping/calendar.hpp"
#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"

namespace marvolt::bookkeeping {

// One edit operation; `tipo` names it and decides which fields it carries: "anadir" and
// "quitar" {fecha, nota?}, "restaurar" {fecha}, "mover" {desde, a, alcance}, "pausa" {inicio,
// fin, reanudar?, nota?}, "quitar_pausa" {inicio}, "ritmo" {desde, frecuencia, dia_semana?,
// semanas_mes?}, "copiar_mes" {origen, destino}.
struct OperacionCalendario {
  std::string tipo;
  std::optional<std::string> fecha, nota, desde, a, alcance, inicio, fin, reanudar, frecuencia, dia_semana,
      semanas_mes, origen, destino;
};

// Reads an operation from its JSON object; a missing required field or an unknown `tipo` is
// refused with the codec's text.
codec::ReadResult<OperacionCalendario> read_operacion_calendario(const json& v);

struct BorradorCalendario {
  Curso curso;
  AsistentesPorFecha asistentes;
  std::map<std::string, Encuentro> encuentros;
};

Result<BorradorCalendario> cargar_borrador_calendario(db::Connection& c, std::string_view curso_id);
Result<void> aplicar_operacion_calendario(BorradorCalendario& b, const OperacionCalendario& op, Fecha hoy);
Result<CalendarioCurso> calendario_de_borrador(const BorradorCalendario& b, Fecha hoy);
Result<void> parse_ritmo(const TramoCurso& t);

// Applies the operations to the course and stores the differences (course row, meeting rows and
// their outbox records) together: in a savepoint of the caller's transaction, else in one of its
// own. Answers the course's new calendar.
Result<CalendarioCurso> aplicar_edicion_calendario(db::Connection& c, std::string_view curso_id,
                                                   const std::vector<OperacionCalendario>& ops, Fecha hoy);

}  // namespace marvolt::bookkeeping
