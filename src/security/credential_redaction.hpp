// The keychain's credentials and the log: the text of every credential item (the database key,
// the session and administrator tokens) read or stored through security/keychain.hpp is kept out
// of every log line from then on (log/remembered_secrets.hpp).
#pragma once

namespace marvolt::security {

// Reads the credential items that start-up does not read itself (the refresh tokens, the
// administrator's access token), so that none stored by an earlier run is missed; a read that
// fails is logged and that item is learnt when it is next read.
void remember_stored_credentials();

}  // namespace marvolt::security
