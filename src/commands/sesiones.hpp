// The session commands: create, read, list, change, copy and delete class sessions, their
// favourite marks, usage counts and groups.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "db/pool.hpp"
#include "db/queries/sesion_grupos.hpp"
#include "db/queries/sesion_summary.hpp"
#include "db/queries/sesiones.hpp"

namespace marvolt::dispatch {
// Declared only, so that code including this header for the commands does not depend on the
// definition of the table.
class CommandTable;
}

namespace marvolt::commands {

// Stricter than the other changes: the token is refreshed if needed and must not be past its
// expiry, or the call fails as Unauthorized. usuario_id has to be the signed-in user.
Result<db::Sesion> create_sesion(db::DbPool& pool, db::CreateSesionInput input, std::string usuario_id);
Result<db::Sesion> update_sesion(db::DbPool& pool, std::string id, db::UpdateSesionInput input);
Result<void> delete_sesion(db::DbPool& pool, std::string id);
// The source must not be another user's session, and the copy belongs to the signed-in user.
Result<db::Sesion> duplicate_sesion(db::DbPool& pool, std::string sesion_id, std::string usuario_id);

Result<db::SesionSummary> get_sesion(db::DbPool& pool, std::string id);
Result<std::vector<db::SesionSummary>> list_sesiones(db::DbPool& pool, std::optional<db::SesionFilter> filter);
// Same summaries as list_sesiones, with only the limit set in the filter; 8 when none is given.
Result<std::vector<db::SesionSummary>> list_recent_sesiones(db::DbPool& pool, std::optional<int32_t> limit);

Result<bool> toggle_sesion_favorita(db::DbPool& pool, std::string usuario_id, std::string sesion_id);
Result<bool> is_sesion_favorita(db::DbPool& pool, std::string usuario_id, std::string sesion_id);

Result<int32_t> count_sessions_for_cancion(db::DbPool& pool, std::string cancion_id);
Result<int32_t> count_sessions_for_danza(db::DbPool& pool, std::string danza_id);
Result<std::map<std::string, int32_t>> get_danza_usage_counts(db::DbPool& pool);

// Needs the user's own session. A group known to be another user's is answered as not found.
Result<void> add_grupo_to_sesion(db::DbPool& pool, std::string sesion_id, std::string grupo_id);
Result<void> remove_grupo_from_sesion(db::DbPool& pool, std::string sesion_id, std::string grupo_id);
// An empty grupo_id skips the group check, but the session must still be the user's own.
Result<void> set_sesion_grupo(db::DbPool& pool, std::string sesion_id, std::optional<std::string> grupo_id);
Result<db::GroupIntelligence> get_group_intelligence(db::DbPool& pool, std::string grupo_id);

void register_sesiones(dispatch::CommandTable& t);

}  // namespace marvolt::commands
