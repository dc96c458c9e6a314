// Courses of a group (`grupo_curso`) as stored: the row with its four JSON list columns, each read
// leniently, the reads of one course, of a group's courses and of the course in force, and the
// writes of a course.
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

// A course's fields as written, its lists already in their JSON text. A list left none keeps the
// stored text on an update.
struct CursoEscrito {
  std::string nombre;
  std::string inicio;
  std::string fin;
  std::string frecuencia;
  std::optional<std::string> dia_semana;
  std::optional<std::string> semanas_mes;
  std::optional<std::string> hora;
  std::string bloques;
  std::string repartos;
  std::optional<std::string> tramos;
  std::optional<std::string> pausas;
};

// A list column read leniently: any defect of the text gives the empty list.
std::vector<BloqueCobro> read_bloques(const std::string& text);
std::vector<RepartoCurso> read_repartos(const std::string& text);
std::vector<TramoCurso> read_tramos(const std::string& text);
std::vector<PausaCurso> read_pausas(const std::string& text);

// Among the live courses of the group, one containing the day (latest start first), else the
// one with the latest start; none when the group has no live course.
Result<std::optional<Curso>> find_curso_vigente(Connection& c, std::string_view grupo_id, std::string_view dia);
// The course whether deleted or not.
Result<std::optional<Curso>> find_curso(Connection& c, std::string_view id);
// The live courses of a group by start.
Result<std::vector<Curso>> query_cursos_de_grupo(Connection& c, std::string_view grupo_id);

// Inserts the course of the group, stamped `now`.
Result<void> insert_curso(Connection& c, std::string_view id, std::string_view grupo_id, const CursoEscrito& k,
                          std::string_view now);
// Writes a live course's fields; the rows changed.
Result<int64_t> update_curso(Connection& c, std::string_view id, const CursoEscrito& k, std::string_view now);
// Writes the course's rhythm, its elements and its pauses.
Result<void> update_curso_ritmo(Connection& c, std::string_view id, std::string_view frecuencia,
                                const std::optional<std::string>& dia_semana,
                                const std::optional<std::string>& semanas_mes, std::string_view tramos,
                                std::string_view pausas, std::string_view now);

}  // namespace marvolt::db

MV_RECORD(marvolt::db::BloqueCobro, clave, nombre, tipo, inicio, fin);
MV_RECORD(marvolt::db::RepartoCurso, nombre, porcentaje, base);
MV_RECORD(marvolt::db::TramoCurso, desde, ancla, frecuencia, dia_semana, semanas_mes);
MV_RECORD(marvolt::db::PausaCurso, inicio, fin, nota);
MV_RECORD(marvolt::db::Curso, id, grupo_id, nombre, inicio, fin, frecuencia, dia_semana, semanas_mes, hora, bloques,
          repartos, tramos, pausas, created_at, updated_at);
MV_ROW_DECODED(marvolt::db::Curso, (bloques, marvolt::db::read_bloques), (repartos, marvolt::db::read_repartos),
               (tramos, marvolt::db::read_tramos), (pausas, marvolt::db::read_pausas));
