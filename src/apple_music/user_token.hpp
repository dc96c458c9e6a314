// The user's Apple Music user token, kept on this device in the local settings. Its absence is
// the one error that tells the front end Apple Music is not connected.
#pragma once

#include "core/error.hpp"
#include "core/secret_string.hpp"
#include "db/connection.hpp"
#include "db/pool.hpp"

namespace marvolt::apple_music {

inline constexpr const char* APPLE_MUSIC_USER_TOKEN_KEY = "apple_music_user_token";

// The stored token as stored (not trimmed) when it is not blank; Unauthorized "apple_music"
// when it is absent or blank; the read's own error otherwise.
Result<SecretString> read_apple_music_user_token(db::Connection& c);

// The same on one pooled connection; Database with the pool's text when none can be had.
Result<SecretString> load_apple_music_user_token(db::DbPool& pool);

}  // namespace marvolt::apple_music
