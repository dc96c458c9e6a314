// The account, notification, profile, network and content-visibility commands of the signed-in
// facilitator (their bodies live in src/profile).
#pragma once

namespace marvolt::dispatch {
class CommandTable;
}

namespace marvolt::commands {

void register_profile(dispatch::CommandTable& t);

}  // namespace marvolt::commands
