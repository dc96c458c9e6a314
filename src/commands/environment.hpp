// The commands that read and change which server deployment the installation talks to.
#pragma once

namespace marvolt::dispatch {
class CommandTable;
}

namespace marvolt::commands {

void register_environment(dispatch::CommandTable& t);

}  // namespace marvolt::commands
