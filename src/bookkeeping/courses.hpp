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
std::optional<Fecha> leer_fecha(std::string_view text);
Fecha fecha_civil(const CivilDate& d);
// Today's local date, from the shared clock.
Fecha hoy_local();
// The first and last day of the date's month.
Fecha primer_dia_del_mes(Fecha f);
Fecha ultimo_dia_del_mes(Fecha f);
// "%Y-%m" of the date.
std::string mes_iso(Fecha f);
// The first `n` characters (code points) of a UTF-8 text.
std::string_view primeros_caracteres(std::string_view text, size_t n);

struct BloqueCobro {
  std::string clave;
  std::string nombre;
  std::string tipo;
  std::string inicio;
  std::string fin;
  bool operator==(const BloqueCobro&) const = default;
};

struct RepartoCurso {
  std::string nombre;
  int32_t porcentaje = 0;
  std::string base;
  bool operator==(const RepartoCurso&) const = default;
};

struct TramoCurso {
  std::string desde;
  std::optional<std::string> ancla;
  std::string frecuencia;
  std::optional<std::string> dia_semana;
  std::optional<std::string> semanas_mes;
  bool operator==(const TramoCurso&) const = default;
};

struct PausaCurso {
  std::string inicio;
  std::string fin;
  std::optional<std::string> nota;
  bool operator==(const PausaCurso&) const = default;
};

struct Curso {
  std::string id;
  std::string grupo_id;
  std::string nombre;
  std::string inicio;
  std::string fin;
  std::string frecuencia;
  std::optional<std::string> dia_semana;
  std::optional<std::string> semanas_mes;
  std::optional<std::string> hora;
  std::vector<BloqueCobro> bloques;
  std::vector<RepartoCurso> repartos;
  std::vector<TramoCurso> tramos;
  std::vector<PausaCurso> pausas;
  std::string created_at;
  std::string updated_at;
  bool operator==(const Curso&) const = default;
};

inline constexpr std::string_view COLUMNAS_CURSO =
    "id, grupo_id, nombre, inicio, fin, frecuencia, dia_semana, semanas_mes, hora, bloques, repartos, tramos, "
    "pausas, created_at, updated_at";

// Compact JSON arrays of the list columns, members in their stored order, absent optionals null.
std::string serialize_bloques_json(const std::vector<BloqueCobro>& v);
std::string serialize_repartos_json(const std::vector<RepartoCurso>& v);
std::string serialize_tramos_json(const std::vector<TramoCurso>& v);
std::string serialize_pausas_json(const std::vector<PausaCurso>& v);

// A list column read leniently: any defect of the text gives the empty list.
std::vector<BloqueCobro> leer_bloques(std::string_view text);
std::vector<RepartoCurso> leer_repartos(std::string_view text);
std::vector<TramoCurso> leer_tramos(std::string_view text);
std::vector<PausaCurso> leer_pausas(std::string_view text);

// Reads a row of COLUMNAS_CURSO by position.
Curso map_curso_row(const db::Row& r);

// Among the live courses of the group, one containing the date (latest start first), else the
// one with the latest start; none when the group has no live course.
Result<std::optional<Curso>> curso_vigente_de_grupo(db::Connection& c, std::string_view grupo_id, Fecha fecha);
// The course whether deleted or not; NotFound "grupo_curso {}".
Result<Curso> curso_por_id(db::Connection& c, std::string_view id);
// The live courses of a group by start.
Result<std::vector<Curso>> cursos_de_grupo(db::Connection& c, std::string_view grupo_id);

json payload_curso(const Curso& curso);
Result<void> encolar_curso(db::Connection& c, const Curso& curso, db::SyncOperation op);

}  // namespace marvolt::bookkeeping

MV_RECORD(marvolt::bookkeeping::BloqueCobro, clave, nombre, tipo, inicio, fin);
MV_RECORD(marvolt::bookkeeping::RepartoCurso, nombre, porcentaje, base);
MV_RECORD(marvolt::bookkeeping::TramoCurso, desde, ancla, frecuencia, dia_semana, semanas_mes);
MV_RECORD(marvolt::bookkeeping::PausaCurso, inicio, fin, nota);
MV_RECORD(marvolt::bookkeeping::Curso, id, grupo_id, nombre, inicio, fin, frecuencia, dia_semana, semanas_mes, hora,
          bloques, repartos, tramos, pausas, created_at, updated_at);
