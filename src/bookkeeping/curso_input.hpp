// What the front end sends to create, change or preview a course, its checks in a fixed order
// (the first failure is the answer), and the unsaved course made of it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bookkeeping/calendar_edit.hpp"
#include "bookkeeping/courses.hpp"
#include "core/error.hpp"
#include "core/json_codec.hpp"

namespace marvolt::bookkeeping {

struct GuardarCursoInput {
  std::string nombre;
  std::string inicio;
  std::string fin;
  std::string frecuencia;
  std::optional<std::string> dia_semana;
  std::optional<std::string> semanas_mes;
  std::optional<std::string> hora;
  std::vector<BloqueCobro> bloques;
  std::vector<RepartoCurso> repartos;
  // None (absent or null) is "not given": an update keeps the stored list.
  std::optional<std::vector<TramoCurso>> tramos;
  std::optional<std::vector<PausaCurso>> pausas;
};

// The course's first and last day, or the first refusal.
Result<std::pair<Fecha, Fecha>> validate_curso(const GuardarCursoInput& input);

// An unsaved course: the input's fields under the id and group, lists not given empty, no stamps.
Curso curso_desde_input(std::string id, std::string grupo_id, const GuardarCursoInput& input);

}  // namespace marvolt::bookkeeping

// The array form may leave off the two trailing lists.
MV_RECORD(marvolt::bookkeeping::GuardarCursoInput, nombre, inicio, fin, frecuencia, dia_semana, semanas_mes, hora,
          bloques, repartos, (tramos, kDefault), (pausas, kDefault));

// Calendar operations arrive tagged by "tipo".
template <>
struct marvolt::codec::Codec<marvolt::bookkeeping::OperacionCalendario> {
  static ReadResult<marvolt::bookkeeping::OperacionCalendario> read(const json& v) {
    return marvolt::bookkeeping::read_operacion_calendario(v);
  }
};
