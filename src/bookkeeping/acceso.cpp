/*
 * Compares the owner stored for a group, course or rate with the caller's id, and the two
 * del_usuario readers load the row only once that check has passed.
 */
#include "bookkeeping/acceso.hpp"

#include <fmt/format.h>

#include "db/queries/cuentas_propiedad.hpp"

namespace marvolt::bookkeeping {

namespace {

// Visible unless the row has an owner and it is someone else.
bool acceso_visible_to(const std::optional<std::string>& owner, std::string_view me) { return !owner || *owner == me; }

}  // namespace

AppError curso_no_encontrado(std::string_view curso_id) {
  return AppError::not_found(fmt::format("grupo_curso {}", curso_id));
}

AppError grupo_no_encontrado(std::string_view grupo_id) { return AppError::not_found(fmt::format("grupo {}", grupo_id)); }

Result<bool> grupo_visible(db::Connection& c, std::string_view grupo_id, std::string_view me) {
  // True is no proof that the group exists: a missing one passes as well as one without an owner.
  return acceso_visible_to(MV_TRY(db::find_grupo_owner(c, grupo_id)), me);
}

Result<bool> curso_visible(db::Connection& c, std::string_view curso_id, std::string_view me) {
  return acceso_visible_to(MV_TRY(db::find_curso_owner(c, curso_id)), me);
}

Result<Curso> curso_del_usuario(db::Connection& c, std::string_view curso_id, std::string_view me) {
  // The refusal names only the id asked for, so another user's course 7 gives "grupo_curso 7" and
  // nothing about its owner.
  if (!MV_TRY(curso_visible(c, curso_id, me))) return fail(curso_no_encontrado(curso_id));
  return curso_por_id(c, curso_id);
}

Result<Tarifa> tarifa_del_usuario(db::Connection& c, std::string_view tarifa_id, std::string_view me) {
  if (!acceso_visible_to(MV_TRY(db::find_tarifa_owner(c, tarifa_id)), me))
    return fail(AppError::not_found(fmt::format("tarifa {}", tarifa_id)));
  // Reached for a missing rate too, whose error then comes from this read.
  return tarifa_por_id(c, tarifa_id);
}

}  // namespace marvolt::bookkeeping
