// Editing a course's calendar with a list of operations, and previewing the effect of a list on
// a stored course, on a stored course with changed settings, or on a course not yet stored.
#include "bookkeeping/calendar_edit.hpp"
#include "bookkeeping/acceso.hpp"
#include "commands/bookkeeping/cuentas_cursos.hpp"
#include "commands/grupos_write.hpp"

namespace marvolt::commands::bookkeeping {

using marvolt::bookkeeping::BorradorCalendario;
using marvolt::bookkeeping::CalendarioCurso;
using marvolt::bookkeeping::OperacionCalendario;

// The edit runs in a write for the signed-in user and returns the resulting calendar.
Result<CalendarioCurso> cuentas_editar_calendario(db::DbPool& pool, std::string curso_id,
                                                  std::vector<OperacionCalendario> operaciones) {
  return write_for_user(pool, [&](db::Connection& c, const std::string& me) -> Result<CalendarioCurso> {
    const auto hoy = marvolt::bookkeeping::hoy_local();
    // A course the user may not see gives the same error as one that does not exist, and no
    // operation is applied.
    if (!MV_TRY(marvolt::bookkeeping::curso_visible(c, curso_id, me))) return fail(marvolt::bookkeeping::curso_no_encontrado(curso_id));
    return marvolt::bookkeeping::aplicar_edicion_calendario(c, curso_id, operaciones, hoy);
  });
}

Result<CalendarioCurso> cuentas_previsualizar_calendario(db::DbPool& pool, std::string grupo_id,
                                                         std::optional<std::string> curso_id,
                                                         std::optional<marvolt::bookkeeping::GuardarCursoInput> curso,
                                                         std::vector<OperacionCalendario> operaciones) {
  return read_for_user(pool, [&](db::Connection& c, const std::string& me) -> Result<CalendarioCurso> {
    // Read once, so the operations and the final calendar use the same date even if midnight
    // passes meanwhile.
    const auto hoy = marvolt::bookkeeping::hoy_local();
    BorradorCalendario borrador;
    // With a curso_id the stored course is the base, and a curso given as well replaces its
    // settings. Without one, curso describes a new course and is required.
    if (curso_id) {
      if (!MV_TRY(marvolt::bookkeeping::curso_visible(c, *curso_id, me))) return fail(marvolt::bookkeeping::curso_no_encontrado(*curso_id));
      borrador = MV_TRY(marvolt::bookkeeping::cargar_borrador_calendario(c, *curso_id));
      if (curso) {
        MV_TRY(marvolt::bookkeeping::validate_curso(*curso));
        // This is a reference into borrador, so whatever the new course takes from the stored one
        // has to be copied before borrador.curso is overwritten below.
        const marvolt::bookkeeping::Curso& guardado = borrador.curso;
        marvolt::bookkeeping::Curso nuevo = marvolt::bookkeeping::curso_desde_input(guardado.id, grupo_id, *curso);
        // An absent list means unchanged, so the stored one is kept. A list that was given, even
        // an empty one, is not replaced by it; the same goes for the pauses.
        if (!curso->tramos) nuevo.tramos = guardado.tramos;
        if (!curso->pausas) nuevo.pausas = guardado.pausas;
        nuevo.created_at = guardado.created_at;
        nuevo.updated_at = guardado.updated_at;
        borrador.curso = std::move(nuevo);
      }
    } else {
      if (!curso) return fail(AppError::validation("falta el curso"));
      MV_TRY(marvolt::bookkeeping::validate_curso(*curso));
      // Another user's group lends no attendance to the draft.
      if (MV_TRY(marvolt::bookkeeping::grupo_visible(c, grupo_id, me)))
        borrador.asistentes = MV_TRY(marvolt::bookkeeping::asistentes_por_fecha(c, grupo_id));
      // A course not yet stored has no id, so a fixed word takes its place in the draft.
      borrador.curso = marvolt::bookkeeping::curso_desde_input("borrador", grupo_id, *curso);
    }
    // Operations apply in list order, each to the draft left by the one before, so their order can
    // change the outcome. The first that fails ends the preview with its error. They work on the
    // draft without a connection, which leaves the stored course as it was.
    for (const OperacionCalendario& op : operaciones)
      MV_TRYV(marvolt::bookkeeping::aplicar_operacion_calendario(borrador, op, hoy));
    return marvolt::bookkeeping::calendario_de_borrador(borrador, hoy);
  });
}

}  // namespace marvolt::commands::bookkeeping
