// Restoring the sign-in whenever the front end asks, offline first: a session ends only when
// the server rejects it or the stored token is unusable, never because the server is away.
#pragma once

#include "session/session_status.hpp"
#include "core/error.hpp"
#include "db/pool.hpp"
#include "shell/app_handle.hpp"

namespace marvolt::session {

Result<SessionStatus> get_session(shell::AppHandle& app, db::DbPool& pool);
// A forced refresh of the pair; a failure deletes nothing.
Result<SessionStatus> refresh_session(db::DbPool& pool);

}  // namespace marvolt::session
