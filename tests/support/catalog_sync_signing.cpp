/*
 * Makes a fresh Ed25519 pair for each signer and builds signed catalogue answers with it. The
 * constructor registers the public half as the override key and the destructor withdraws it, so
 * the two calls bracket the time in which answers can be checked against this key. An answer is
 * bound in two steps: the envelope carries the SHA-256 of the payload, and the signature covers
 * the SHA-256 of the envelope text.
 */
#include "support/catalog_sync_signing.hpp"

#include <stdexcept>
#include <vector>

#include <openssl/evp.h>

#include "catalog_sync/envelope.hpp"
#include "core/digest.hpp"

namespace marvolt::testing {

CatalogSigner::CatalogSigner() {
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  if (ctx == nullptr || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1)
    throw std::runtime_error("Ed25519 key generation failed");
  EVP_PKEY_CTX_free(ctx);
  key_ = key;
  uint8_t raw[32];
  size_t n = sizeof raw;
  EVP_PKEY_get_raw_public_key(key, raw, &n);
  public_hex_ = hex_lower(raw, n);
  catalog_sync::set_catalog_public_key_override(public_hex_);
}

// Passes no key rather than one remembered from before, so signers whose lifetimes overlap would
// disturb each other.
CatalogSigner::~CatalogSigner() {
  catalog_sync::set_catalog_public_key_override(std::nullopt);
  EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
}

// Ed25519 receives the 32 raw digest bytes, neither the text nor its hex. The digest type stays
// null because Ed25519 does its own hashing and signs in one call.
std::string CatalogSigner::sign_digest_of(const std::string& text) const {
  const auto digest = catalog_sync::decode_hex(sha256_hex(text)).value();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  uint8_t sig[64];
  size_t n = sizeof sig;
  if (EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key_)) != 1 ||
      EVP_DigestSign(ctx, sig, &n, digest.data(), digest.size()) != 1)
    throw std::runtime_error("Ed25519 signing failed");
  EVP_MD_CTX_free(ctx);
  return hex_lower(sig, n);
}

std::string CatalogSigner::envelope(const std::string& payload_json, int64_t version, const std::string& environment) {
  return nlohmann::ordered_json{{"protocolVersion", 2},
                                {"publicationVersion", version},
                                {"environment", environment},
                                {"signedAt", "2026-01-01T00:00:00.000Z"},
                                {"payloadDigest", sha256_hex(payload_json)}}
      .dump();
}

nlohmann::ordered_json CatalogSigner::response(const std::string& payload_json, int64_t version,
                                               const std::string& environment) const {
  // Built once and used twice, so the bytes signed are exactly the bytes sent.
  const std::string signed_text = envelope(payload_json, version, environment);
  return {{"protocolVersion", 2},
          {"environment", environment},
          {"payloadHash", "ignored"},
          {"payloadJson", payload_json},
          {"signedPayloadJson", signed_text},
          {"envelopeSignature", sign_digest_of(signed_text)},
          {"signature", "legacy"},
          {"version", version},
          {"signedAt", "2026-01-01T00:00:00.000Z"}};
}

}  // namespace marvolt::testing
