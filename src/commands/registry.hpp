// Every command family's registration, in one place, for the program to build its table.
#pragma once

namespace marvolt::dispatch {
class CommandTable;
}

namespace marvolt::commands {

void register_all(dispatch::CommandTable& table);

}  // namespace marvolt::commands
