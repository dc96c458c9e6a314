// The commands of the single-file import, its metadata preview and the batch linking of local
// songs to the outside music services.
#pragma once

#include "dispatch/command_table.hpp"

namespace marvolt::commands {

void register_single_import(dispatch::CommandTable& t);

}  // namespace marvolt::commands
