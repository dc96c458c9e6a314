// Courses of a group (`grupo_curso`) with their four JSON list columns, the course in force on a
// date, the course's outbox record, and the calendar-date helpers every bookkeeping module uses.
//
// Every function runs on the caller's connection, inside whatever transaction the caller holds.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "core/time.hpp"
#include "db/connection.hpp"
#include "db/queries/cuentas_cobros.hpp"
#include "db/queries/cuentas_cursos.hpp"
#include "db/outbox.hpp"

namespace marvolt::bookkeeping {

// A calendar date without time of day or zone.
using Fecha = std::chrono::sys_days;

// "%Y-%m-%d".
std::string fecha_iso(Fecha f);
// The first ten characters of the text as "%Y-%m-%d"; Validation "fecha inválida: {}" with the
// whole text otherwise.
Result<Fecha> parse_fecha(std::string_view text);
// The same reading, without the error.
std::optional<Fecha> read_fecha(std::string_view text);

// How a date the user sends is kept: written back as its day, or stored as the text sent.
enum class FechaEntrada { dia, texto };
// A date the user sends, read whole: "%Y-%m-%d", optionally followed by a time of day ("T" or a
// space, "HH:MM", optional ":SS" and a fraction). Where it is written back as a day, a full
// stamp with an offset ("2025-03-01T23:30:00-05:00", "...Z") is also taken: it names an
// instant, and its day is the UTC day of that instant. A text stored as sent is later read by
// its leading date, which for a stamp with an offset need not be the instant's day, so there an
// offset is refused. Validation "fecha inválida: {}" with the whole text for anything else.
Result<Fecha> parse_fecha_entrada(std::string_view text, FechaEntrada guardada);
Fecha fecha_civil(const CivilDate& d);
// Today's local date, from the shared clock.
Fecha hoy_local();
// The first and last day of the date's month.
Fecha first_day_of_month(Fecha f);
Fecha last_day_of_month(Fecha f);
// "%Y-%m" of the date.
std::string mes_iso(Fecha f);
// The first `n` characters (code points) of a UTF-8 text.
using db::leading_characters;

// The course row and its list members are the stored records.
using BloqueCobro = db::BloqueCobro;
using RepartoCurso = db::RepartoCurso;
using TramoCurso = db::TramoCurso;
using PausaCurso = db::PausaCurso;
using Curso = db::Curso;

// Compact JSON arrays of the list columns, members in their stored order, absent optionals null.
std::string serialize_bloques_json(const std::vector<BloqueCobro>& v);
std::string serialize_repartos_json(const std::vector<RepartoCurso>& v);
std::string serialize_tramos_json(const std::vector<TramoCurso>& v);
std::string serialize_pausas_json(const std::vector<PausaCurso>& v);

// A list column read leniently: any defect of the text gives the empty list.
using db::read_bloques;
using db::read_pausas;
using db::read_repartos;
using db::read_tramos;

// Among the live courses of the group, one containing the date (latest start first), else the
// one with the latest start; none when the group has no live course.
Result<std::optional<Curso>> curso_vigente_de_grupo(db::Connection& c, std::string_view grupo_id, Fecha fecha);
// The course whether deleted or not; NotFound "grupo_curso {}".
Result<Curso> curso_por_id(db::Connection& c, std::string_view id);
// The live courses of a group by start.
Result<std::vector<Curso>> cursos_de_grupo(db::Connection& c, std::string_view grupo_id);

json payload_curso(const Curso& curso);
Result<void> enqueue_curso(db::Connection& c, const Curso& curso, db::SyncOperation op);

}  // namespace marvolt::bookkeeping
