// The account and sign-in commands of the front end.
#pragma once

#include "dispatch/command_table.hpp"

namespace marvolt::commands {

void register_account(dispatch::CommandTable& t);

}  // namespace marvolt::commands
