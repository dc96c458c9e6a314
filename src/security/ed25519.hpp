// Ed25519 (RFC 8032) signature checks over raw keys, for everything the product verifies
// against a published key: catalogue envelopes today, update manifests later.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/error.hpp"

namespace marvolt::security {

inline constexpr size_t kEd25519PublicKeyBytes = 32;
inline constexpr size_t kEd25519SignatureBytes = 64;

// Whether the 32 bytes are the compressed form of a point of the curve: y below the field
// prime and y² - 1 over d·y² + 1 a square, with x = 0 not given a negative sign. OpenSSL takes
// any 32 bytes as a key and only fails later, so a key is checked here first. The error names
// what is wrong (a security error).
Result<void> check_ed25519_public_key(std::span<const uint8_t> key);

// Verifies the 64-byte signature of the message under the 32-byte key (the key is checked as
// above first). The error is a security error holding the reason the signature does not verify.
Result<void> verify_ed25519(std::span<const uint8_t> key, std::span<const uint8_t> message,
                            std::span<const uint8_t> signature);

}  // namespace marvolt::security
