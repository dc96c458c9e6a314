// The log target of sign-in, sign-out, the session and its tokens.
#pragma once

namespace marvolt::session {

inline constexpr const char* kLogTarget = "marvolt_lib::commands::auth";

}  // namespace marvolt::session
