// The server's session tokens: JSON Web Tokens signed with RS256, checked against the session
// public key built into the program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace marvolt::security {

// The claims of an access token as the back end reads them; other claims are not kept.
struct JwtClaims {
  std::string sub;  // the user's id
  uint64_t exp = 0;
  uint64_t iat = 0;
  std::string email;
  std::optional<std::string> perfil_rol;
  std::string auth_role;
  std::vector<std::string> badges;
  std::string device_id;
};

// What a token must satisfy beside its RS256 signature (no other algorithm is accepted).
struct JwtValidation {
  std::string issuer;    // "iss" equals it, or is a list that contains it
  std::string audience;  // "aud" likewise
  std::vector<std::string> required_claims;
  bool validate_exp = true;  // expired when exp + leeway is smaller than now
  uint64_t leeway_seconds = 0;
  // The Unix time expiry is checked against; the wall clock when empty.
  std::optional<uint64_t> now;
};

// The user session's settings (the strict profile): issuer "marvolt-server", audience
// "marvolt-client", expiry checked with no leeway.
JwtValidation jwt_validation();
// The same with the expiry check off (the lenient profile), for readers that only need to know
// who is signed in, and for a token the server has just issued: the local clock may run ahead
// of the server's, and such a token must not be turned away for it.
JwtValidation jwt_lenient_validation();

// Verifies the token and returns its claims; Unauthorized "Invalid public key: {}" or
// "Token validation failed: {}" otherwise.
Result<JwtClaims> decode_jwt_claims(std::string_view token, const JwtValidation& validation);

// The PEM text tokens are verified with: the build setting, or the key a test installed.
std::string session_public_key_pem();
// Installs another verifying key for the rest of the process (tests sign with their own
// pair); none restores the built-in key.
void set_session_public_key_pem(std::optional<std::string> pem);

}  // namespace marvolt::security
