// Membership of a song in a user's pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"
#include "db/outbox.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

// A membership row as the outbox records it.
struct UsuarioCancionRow {
  std::string usuario_id;
  std::string cancion_id;
  std::string added_at;
  std::string source;
  std::optional<std::string> path_relative;
  std::optional<int64_t> file_size_bytes;
  bool file_managed_by_app = false;
  int64_t sync_version = 0;
  bool eliminado = false;
  std::optional<std::string> eliminado_at;
  std::string created_at;
  std::string updated_at;
};

// Brings back a removed membership or creates a new one; false when the song was already a live
// member, also when another connection made it a member a moment ago. The caller decides
// whether to queue the change.
Result<bool> ensure_usuario_cancion(Connection& c, std::string_view user_id, std::string_view cancion_id,
                                    std::string_view source);

// Whether the user has a membership row of the song, live or removed.
Result<bool> usuario_cancion_row_exists(Connection& c, std::string_view user_id, std::string_view cancion_id);

// Queues the membership row as it now stands.
Result<void> enqueue_usuario_cancion(Connection& c, std::string_view user_id, std::string_view cancion_id,
                                     SyncOperation op);

}  // namespace marvolt::db

MV_RECORD(marvolt::db::UsuarioCancionRow, usuario_id, cancion_id, added_at, source, path_relative, file_size_bytes,
          file_managed_by_app, sync_version, eliminado, eliminado_at, created_at, updated_at);
