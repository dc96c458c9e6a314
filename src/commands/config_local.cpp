#include "commands/config_local.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/time.hpp"
#include "db/queries/canciones.hpp"
#include "db/queries/configuracion_local.hpp"
#include "dispatch/command_table.hpp"

namespace marvolt::commands {

namespace {

Result<void> check_key(const std::string& clave) {
  if (is_blank(clave)) return fail(AppError::validation("clave is required"));
  if (clave.size() > kConfigKeyMaxBytes)
    return fail(AppError::validation(fmt::format("clave exceeds maximum length ({} bytes)", kConfigKeyMaxBytes)));
  return {};
}

// Keys the sync engine and the sign-in own.
bool is_reserved_key(std::string_view clave) {
  return clave == "last_user_id" || (clave.size() >= 14 && clave.substr(0, 14) == "sync_watermark");
}

}  // namespace

Result<std::optional<std::string>> get_config(db::DbPool& pool, std::string clave) {
  MV_TRYV(check_key(clave));
  auto conn = MV_TRY(pool.get());
  return db::get_config_value(*conn, clave);
}

Result<void> set_config(db::DbPool& pool, std::string clave, std::string valor) {
  MV_TRYV(check_key(clave));
  if (valor.size() > kConfigValueMaxBytes)
    return fail(AppError::validation(fmt::format("valor exceeds maximum length ({} bytes)", kConfigValueMaxBytes)));
  if (is_reserved_key(clave)) return fail(AppError::validation(clave + " is not writable from the UI"));
  auto conn = MV_TRY(pool.get());
  return db::set_config_value(*conn, clave, valor, utc_now_iso());
}

Result<std::vector<std::string>> list_local_cancion_ids(db::DbPool& pool) {
  auto conn = MV_TRY(pool.get());
  return db::canciones_with_available_file(*conn);
}

void register_config_local(dispatch::CommandTable& t) {
  t.family("marvolt_lib::commands::config_local")
      .async("get_config", get_config, {"clave"})
      .sync("set_config", set_config, {"clave", "valor"})
      .async("list_local_cancion_ids", list_local_cancion_ids);
}

}  // namespace marvolt::commands
