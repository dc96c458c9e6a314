/*
 * Builds the basic statuses; fields left unset keep their defaults, so both count as reachable
 * until a caller says otherwise.
 */
#include "session/session_status.hpp"

namespace marvolt::session {

SessionStatus signed_out_status() { return SessionStatus{}; }

SessionStatus identity_status(const security::JwtClaims& claims) {
  SessionStatus s;
  s.authenticated = true;
  s.user_id = claims.sub;
  s.email = claims.email;
  s.badges = claims.badges;
  s.auth_role = claims.auth_role;
  s.perfil_rol = claims.perfil_rol;
  return s;
}

}  // namespace marvolt::session
