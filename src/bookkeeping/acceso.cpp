#include "bookkeeping/acceso.hpp"

#include <fmt/format.h>

namespace marvolt::bookkeeping {

namespace {

Result<bool> dueno_es(db::Connection& c, std::string_view sql, std::string_view id, std::string_view me) {
  const auto owner =
      MV_TRY(db::query_optional(c, sql, [](const db::Row& r) { return r.get<std::string>(0); }, id));
  return !owner || *owner == me;
}

}  // namespace

AppError curso_no_encontrado(std::string_view curso_id) {
  return AppError::not_found(fmt::format("grupo_curso {}", curso_id));
}

AppError grupo_no_encontrado(std::string_view grupo_id) { return AppError::not_found(fmt::format("grupo {}", grupo_id)); }

Result<bool> grupo_visible(db::Connection& c, std::string_view grupo_id, std::string_view me) {
  return dueno_es(c, "SELECT usuario_id FROM grupo WHERE id = ?1", grupo_id, me);
}

Result<bool> curso_visible(db::Connection& c, std::string_view curso_id, std::string_view me) {
  return dueno_es(c, "SELECT g.usuario_id FROM grupo_curso k JOIN grupo g ON g.id = k.grupo_id WHERE k.id = ?1",
                  curso_id, me);
}

Result<Curso> curso_del_usuario(db::Connection& c, std::string_view curso_id, std::string_view me) {
  if (!MV_TRY(curso_visible(c, curso_id, me))) return fail(curso_no_encontrado(curso_id));
  return curso_por_id(c, curso_id);
}

Result<Tarifa> tarifa_del_usuario(db::Connection& c, std::string_view tarifa_id, std::string_view me) {
  const bool visible = MV_TRY(dueno_es(c,
                                       "SELECT g.usuario_id FROM tarifa t JOIN grupo_curso k ON k.id = t.curso_id "
                                       "JOIN grupo g ON g.id = k.grupo_id WHERE t.id = ?1",
                                       tarifa_id, me));
  if (!visible) return fail(AppError::not_found(fmt::format("tarifa {}", tarifa_id)));
  return tarifa_por_id(c, tarifa_id);
}

}  // namespace marvolt::bookkeeping
