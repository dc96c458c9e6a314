// The catalogue answer of the product server and the signed envelope inside it.
//
// Trust runs from the catalogue public key (a build setting) to an Ed25519 signature over the
// SHA-256 of the envelope's exact text; the envelope names the environment, the publication
// version and the SHA-256 of the catalogue document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"

namespace marvolt::catalog_sync {

// The body of a 2xx answer to GET /api/catalog/current. A key given twice, a missing required
// key or a value of the wrong type makes the whole body invalid.
struct CatalogResponse {
  std::optional<int32_t> protocol_version;
  std::string environment;
  std::optional<std::string> payload_hash;
  std::string payload_json;
  std::optional<std::string> signed_payload_json;
  std::optional<std::string> envelope_signature;
  std::string signature;
  int32_t version = 0;
  std::string signed_at;
};

struct CatalogEnvelope {
  int64_t protocol_version = 0;
  int32_t publication_version = 0;
  std::string signed_at;
  std::string payload_digest;
};

inline constexpr int64_t kEnvelopeProtocolVersion = 2;

// The bytes spelt by pairs of hex digits of either case; "hex string has odd length" or
// "invalid digit found in string".
std::expected<std::vector<uint8_t>, std::string> decode_hex(std::string_view text);

// The configured key text: the build setting, or the one a test installed.
std::string catalog_public_key_text();
// Replaces the key for the rest of the process (tests, and test-hook builds from
// MARVOLT_TEST_CATALOG_PUBLIC_KEY); none restores the build setting.
void set_catalog_public_key_override(std::optional<std::string> hex);

// Proves the envelope against the configured key and reads it; every failure is Security with
// the text of the failed check, the key and the signature checked before the text is read.
Result<CatalogEnvelope> verify_catalog_envelope(std::string_view signed_payload_json,
                                                std::string_view envelope_signature,
                                                std::string_view expected_environment);

// The checks of a whole answer, in order: the environment, the presence of the envelope and
// its signature, the envelope itself, the document's digest, and the version the answer
// states against the signed one.
Result<CatalogEnvelope> verify_catalog_response(const CatalogResponse& response, std::string_view environment);

}  // namespace marvolt::catalog_sync

MV_RECORD_CAMEL(marvolt::catalog_sync::CatalogResponse, protocol_version, environment, payload_hash, payload_json,
                signed_payload_json, envelope_signature, signature, version, signed_at);
