// Dances the signed-in user creates in a song set.
#pragma once

#include <string>

#include "core/error.hpp"
#include "db/pool.hpp"
#include "db/queries/personal_danzas.hpp"

namespace marvolt::dispatch {
class CommandTable;
}

namespace marvolt::commands {

// The creator must be the signed-in user, and a personal set the dance goes into must be one of
// theirs; everything is written in one transaction with its outbox records.
Result<std::string> create_personal_danza(db::DbPool& pool, db::CreatePersonalDanzaInput input);

void register_personal_danzas(dispatch::CommandTable& t);

}  // namespace marvolt::commands
