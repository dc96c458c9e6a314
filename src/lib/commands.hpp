// Assembles the command table from every command family.
#pragma once

namespace marvolt::lib {

class CommandTable;
void register_all_commands(CommandTable& table);

}  // namespace marvolt::lib
