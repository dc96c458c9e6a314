// The song pool's filing of a pooled song into the user's song sets.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "db/connection.hpp"

namespace marvolt::commands {

// Files the song into the user's root set (created when missing) and, when `elenco_id` names
// another set, into that one too. The named set must be one of the user's own personal sets and
// not received from someone else; that is checked before anything is written.
Result<void> file_cancion_into_elenco(db::Connection& c, std::string_view usuario_id, std::string_view cancion_id,
                                      const std::optional<std::string>& elenco_id, std::string_view now);

}  // namespace marvolt::commands
