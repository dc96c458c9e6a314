// The record of version conflicts: a push the server refused for a newer row of its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"
#include "db/queries/sync_server_copy.hpp"

namespace marvolt::sync {

using SyncConflict = db::SyncConflict;

Result<std::string> record_version_conflict(db::Connection& conn, std::string_view entity_type,
                                            std::string_view entity_id, const json& discarded, const json& applied);

// The conflicts not yet dismissed, newest first.
Result<std::vector<SyncConflict>> list_unnotified_conflicts(db::Connection& conn);

}  // namespace marvolt::sync
