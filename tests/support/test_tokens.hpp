// RS256 tokens signed with key pairs made by the test process; the first pair's public half is
// installed as the session key while a TokenKeys object lives.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace marvolt::testing {

class TokenKeys {
 public:
  TokenKeys();   // installs the signing pair's public key as the session key
  ~TokenKeys();  // restores the built-in key

  static const std::string& public_pem();

  // A token with the given header and payload, signed RS256 with the installed pair (or with a
  // second pair the verifier does not know).
  static std::string sign(const nlohmann::ordered_json& header, const nlohmann::ordered_json& payload,
                          bool foreign_key = false);
  // The same over header and payload texts given as they are.
  static std::string sign_raw(std::string_view header, std::string_view payload);
  // {"alg":"RS256","typ":"JWT"} over the payload.
  static std::string rs256(const nlohmann::ordered_json& payload);
  // A token whose signature is HMAC-SHA256 with the given secret.
  static std::string hs256(const nlohmann::ordered_json& payload, const std::string& secret);

  // Claims a session token of user `sub` carries, expiring at `exp`.
  static nlohmann::ordered_json claims(const std::string& sub, uint64_t exp);

  static std::string base64url(std::string_view bytes);
};

uint64_t unix_now_seconds();

}  // namespace marvolt::testing
