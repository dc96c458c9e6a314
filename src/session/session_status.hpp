// The front end's one view of the sign-in: who is signed in, with which roles and badges, and
// whether the server could be reached.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json_codec.hpp"
#include "security/jwt.hpp"

namespace marvolt::session {

// Every key is always written, in this order; an absent text is null.
struct SessionStatus {
  bool authenticated = false;
  bool needs_verification = false;
  std::optional<std::string> user_id;
  std::optional<std::string> email;
  std::vector<std::string> badges;
  std::optional<std::string> auth_role;
  std::optional<std::string> perfil_rol;
  bool server_reachable = true;
  bool device_owner_changed = false;
  std::optional<std::string> welcome_seen_at;
  std::optional<std::string> diagnostic_requested_at;

  bool operator==(const SessionStatus&) const = default;
};

// Nobody signed in.
SessionStatus signed_out_status();
// A reachable session of the token's user, from its claims alone.
SessionStatus identity_status(const security::JwtClaims& claims);

}  // namespace marvolt::session

MV_RECORD(marvolt::session::SessionStatus, authenticated, needs_verification, user_id, email, badges, auth_role,
          perfil_rol, server_reachable, device_owner_changed, welcome_seen_at, diagnostic_requested_at);
