// Whose rows a bookkeeping command may touch: only the signed-in user's. Another user's group,
// course or rate is answered as if it did not exist; a row that does not exist at all is left to
// the command's own reading, so its usual answer stays.
#pragma once

#include <string_view>

#include "bookkeeping/courses.hpp"
#include "bookkeeping/rates.hpp"
#include "core/error.hpp"
#include "db/connection.hpp"

namespace marvolt::bookkeeping {

// False only when the group exists and belongs to someone else.
Result<bool> grupo_visible(db::Connection& c, std::string_view grupo_id, std::string_view me);
// False only when the course exists and its group belongs to someone else.
Result<bool> curso_visible(db::Connection& c, std::string_view curso_id, std::string_view me);

// The user's course (deleted or not); NotFound "grupo_curso {}" otherwise.
Result<Curso> curso_del_usuario(db::Connection& c, std::string_view curso_id, std::string_view me);
// The user's rate (deleted or not); NotFound "tarifa {}" otherwise.
Result<Tarifa> tarifa_del_usuario(db::Connection& c, std::string_view tarifa_id, std::string_view me);

AppError curso_no_encontrado(std::string_view curso_id);
AppError grupo_no_encontrado(std::string_view grupo_id);

}  // namespace marvolt::bookkeeping
