/*
 * Reads one stored setting through a given connection, or through one taken from a pool for the
 * length of the call, and hands it on wrapped as a secret.
 */
#include "apple_music/user_token.hpp"

#include "core/text.hpp"
#include "db/queries/configuracion_local.hpp"

namespace marvolt::apple_music {

Result<SecretString> read_apple_music_user_token(db::Connection& c) {
  auto stored = MV_TRY(db::get_config_value(c, APPLE_MUSIC_USER_TOKEN_KEY));
  if (!stored || is_blank(*stored)) return fail(AppError::unauthorized("apple_music"));
  return SecretString(std::move(*stored));
}

Result<SecretString> load_apple_music_user_token(db::DbPool& pool) {
  auto conn = MV_TRY(pool.get());
  return read_apple_music_user_token(*conn);
}

}  // namespace marvolt::apple_music
