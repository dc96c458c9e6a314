// The groups a session is planned for, and what a group has lived through its sessions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

// Links the group to the session; records the link when it is new. The session is marked as
// changed either way.
Result<void> add_sesion_grupo_link(Connection& c, std::string_view sesion_id, std::string_view grupo_id);
// Unlinks them; records the removal when there was a link. The session is marked as changed.
Result<void> remove_sesion_grupo_link(Connection& c, std::string_view sesion_id, std::string_view grupo_id);
// Makes the group the session's only one; without a group, clears them all.
Result<void> set_sesion_grupo_link(Connection& c, std::string_view sesion_id, const std::optional<std::string>& grupo_id);

struct GroupVivenciaShare {
  int32_t linea_id = 0;
  std::string linea_nombre;  // the line's code
  int32_t count = 0;
  double percentage = 0;
};

struct GroupDanzaUsage {
  std::string danza_id;
  int32_t times_used = 0;
  std::optional<std::string> last_used_date;
};

struct GroupCancionUsage {
  std::string cancion_id;
  std::optional<std::string> paired_danza_nombre;
  std::optional<std::string> last_used_date;
};

struct GroupIntelligence {
  std::string grupo_id;
  std::string grupo_nombre;
  int32_t grupo_nivel_id = 0;
  std::string grupo_nivel_nombre;  // the level's code
  std::vector<GroupVivenciaShare> vivencia_distribution;
  std::vector<GroupDanzaUsage> danza_usage;
  std::vector<GroupCancionUsage> cancion_usage;
  int32_t total_sessions = 0;
};

// What the user's live group's live sessions used, counting the sessions the user may read;
// NotFound "Group not found" for no live group of the user's.
Result<GroupIntelligence> load_group_intelligence(Connection& c, std::string_view grupo_id, std::string_view usuario_id);

}  // namespace marvolt::db

MV_RECORD(marvolt::db::GroupVivenciaShare, linea_id, linea_nombre, count, percentage);
// The share is worked out once every line is counted.
MV_ROW(marvolt::db::GroupVivenciaShare, linea_id, linea_nombre, count);
MV_RECORD(marvolt::db::GroupDanzaUsage, danza_id, times_used, last_used_date);
MV_RECORD(marvolt::db::GroupCancionUsage, cancion_id, paired_danza_nombre, last_used_date);
MV_RECORD(marvolt::db::GroupIntelligence, grupo_id, grupo_nombre, grupo_nivel_id, grupo_nivel_nombre,
          vivencia_distribution, danza_usage, cancion_usage, total_sessions);
