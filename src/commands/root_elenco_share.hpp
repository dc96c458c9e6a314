// The user's personal collection as a whole (every personal set of the user, the root set
// among them): its counts, and sharing it with other facilitators. The device builds the
// snapshot the receivers will see and sends it inside the share; nothing local changes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/pool.hpp"
#include "db/queries/root_elenco.hpp"
#include "shell/app_handle.hpp"

namespace marvolt::dispatch {
class CommandTable;
}

namespace marvolt::commands {

inline constexpr const char* PERSONAL_COLLECTION_NAME = "Mi Colección Personal";

// The server's answer to a share, answered to the front end as it is.
struct ShareContentResponse {
  int32_t shared_count = 0;
  std::vector<std::string> recipient_names;
};

// The snapshot document as compact JSON, every object's keys in ascending byte order.
std::string root_share_snapshot(const std::string& root_elenco_id, const db::RootElencoCounts& counts,
                                const std::vector<db::RootDanzaEntry>& danzas,
                                const std::vector<db::RootCancionEntry>& canciones);

// The signed-in user's counts only: Unauthorized "Not the signed-in user: {}" for anyone else,
// and "login required" when nobody is signed in.
Result<db::RootElencoCounts> get_root_elenco_counts(db::DbPool& pool, std::string usuario_id);

// Refuses a `usuarioId` other than the signed-in user's; with nobody signed in the request
// answers (Unauthorized and "session-expired-irrecoverable").
Result<ShareContentResponse> share_root_elenco(shell::AppHandle& app, db::DbPool& pool, std::string root_elenco_id,
                                               std::string usuario_id, std::vector<std::string> receptor_ids,
                                               std::optional<std::string> mensaje);

void register_root_elenco_share(dispatch::CommandTable& t);

}  // namespace marvolt::commands

MV_RECORD(marvolt::commands::ShareContentResponse, shared_count, recipient_names);
