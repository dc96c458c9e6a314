/*
 * Checks the data sent for a course and makes the unsaved course record from it. The two steps are
 * separate: the check gives back the parsed first and last day, and the builder copies the fields
 * without checking them, so a caller has to validate first. Dates are kept as the text received,
 * which is why each is checked under the stricter rule for stored texts.
 */
#include "bookkeeping/curso_input.hpp"

#include <fmt/format.h>

#include "bookkeeping/calendar.hpp"

namespace marvolt::bookkeeping {

namespace {

std::unexpected<AppError> refuse_curso(std::string text) { return fail(AppError::validation(std::move(text))); }

bool curso_is_one_of(std::string_view v, std::initializer_list<std::string_view> valores) {
  for (std::string_view x : valores)
    if (v == x) return true;
  return false;
}

}  // namespace

Result<std::pair<Fecha, Fecha>> validate_curso(const GuardarCursoInput& in) {
  if (!curso_is_one_of(in.frecuencia, {"semanal", "quincenal", "semanas_mes", "a_mano", "puntual"}))
    return refuse_curso(fmt::format("frecuencia inválida: {}", in.frecuencia));
  const auto inicio = MV_TRY(parse_fecha_entrada(in.inicio, FechaEntrada::texto));
  const auto fin = MV_TRY(parse_fecha_entrada(in.fin, FechaEntrada::texto));
  // Equal dates pass, so a course may last a single day.
  if (fin < inicio) return refuse_curso("el fin del curso es anterior al inicio");
  // One-off and hand-dated courses need no weekday; the three repeating frequencies need one that
  // can be read. The presence test comes first because the optional is dereferenced after it.
  if (in.frecuencia != "puntual" && in.frecuencia != "a_mano" &&
      !(in.dia_semana && parse_dia_semana(*in.dia_semana)))
    return refuse_curso("falta el día de la semana");
  // The rhythms are parsed only to refuse bad ones; the results are dropped.
  if (in.tramos)
    for (const auto& t : *in.tramos) MV_TRYV(parse_ritmo(t));
  if (in.pausas)
    for (const auto& p : *in.pausas) {
      // The end is read before the start, here and for the blocks below, so when both are
      // unreadable the message names the end.
      const auto pf = MV_TRY(parse_fecha_entrada(p.fin, FechaEntrada::texto));
      const auto pi = MV_TRY(parse_fecha_entrada(p.inicio, FechaEntrada::texto));
      if (pf < pi) return refuse_curso("una pausa termina antes de empezar");
    }
  for (const auto& b : in.bloques) {
    if (b.tipo != "ciclo" && b.tipo != "trimestre") return refuse_curso(fmt::format("tipo de bloque inválido: {}", b.tipo));
    const auto bf = MV_TRY(parse_fecha_entrada(b.fin, FechaEntrada::texto));
    const auto bi = MV_TRY(parse_fecha_entrada(b.inicio, FechaEntrada::texto));
    if (bf < bi) return refuse_curso("un bloque termina antes de empezar");
  }
  // Each share is judged alone; 0 and 100 are both accepted.
  for (const auto& r : in.repartos)
    if (r.porcentaje < 0 || r.porcentaje > 100 || (r.base != "beneficio" && r.base != "ingresos"))
      return refuse_curso("reparto inválido");
  return std::pair{inicio, fin};
}

Curso curso_desde_input(std::string id, std::string grupo_id, const GuardarCursoInput& in) {
  Curso k;
  k.id = std::move(id);
  k.grupo_id = std::move(grupo_id);
  k.nombre = in.nombre;
  k.inicio = in.inicio;
  k.fin = in.fin;
  k.frecuencia = in.frecuencia;
  k.dia_semana = in.dia_semana;
  k.semanas_mes = in.semanas_mes;
  k.hora = in.hora;
  k.bloques = in.bloques;
  k.repartos = in.repartos;
  // The record has no "not given" state for these two lists, so an absent one becomes empty. An
  // update that must keep the stored lists has to put them back itself.
  if (in.tramos) k.tramos = *in.tramos;
  if (in.pausas) k.pausas = *in.pausas;
  return k;
}

}  // namespace marvolt::bookkeeping
