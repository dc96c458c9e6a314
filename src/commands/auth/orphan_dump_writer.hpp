// The orphan dump: the previous user's unpushed outbox rows, saved to
// "unsynced_<user>_<unix seconds>.json" in the data directory just before a user switch wipes
// the outbox, so the sync engine can put them back when that user signs in again.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/pool.hpp"

namespace marvolt::commands::auth {

struct OrphanRow {
  std::string id;
  std::string entidad_tipo;
  std::string entidad_id;
  std::string operacion;
  std::string datos;  // the stored JSON text, written as a string
  std::string created_at;
};

struct OrphanDump {
  int64_t schema_version = 1;
  std::string user_id;
  std::string dumped_at;
  std::vector<OrphanRow> rows;
};

// The file of the user's dump written in that second.
std::string orphan_dump_file_name(std::string_view user_id, int64_t unix_seconds);

// Pretty JSON, two spaces per level, no final line break.
Result<std::string> serialize_orphan_dump(const OrphanDump& dump);
// Creates the file (never over an existing one), mode 0600, writes every byte and flushes the
// file and its folder to the device.
Result<void> write_orphan_dump(const std::filesystem::path& path, std::string_view bytes);

// The path of the written dump, or none when no row was pending or in error.
Result<std::optional<std::filesystem::path>> dump_unsynced_rows(db::DbPool& pool, const std::string& previous_user_id);

}  // namespace marvolt::commands::auth

MV_RECORD(marvolt::commands::auth::OrphanRow, id, entidad_tipo, entidad_id, operacion, datos, created_at);
MV_RECORD(marvolt::commands::auth::OrphanDump, schema_version, user_id, dumped_at, rows);
