// The tests' catalogue publisher: an Ed25519 pair made by the test process, whose public half
// is installed as the catalogue key while the object lives, and the answers it signs.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace marvolt::testing {

class CatalogSigner {
 public:
  CatalogSigner();   // installs the public key
  ~CatalogSigner();  // restores the build setting
  CatalogSigner(const CatalogSigner&) = delete;
  CatalogSigner& operator=(const CatalogSigner&) = delete;

  const std::string& public_hex() const { return public_hex_; }
  // Hex of the signature over the SHA-256 of the text's bytes.
  std::string sign_digest_of(const std::string& text) const;

  // {"protocolVersion":2,"publicationVersion":v,"environment":env,"signedAt":…,"payloadDigest":…}
  static std::string envelope(const std::string& payload_json, int64_t version, const std::string& environment);
  // The whole answer for the document, signed; `tweak` may change its members before it is
  // written (the envelope text is signed first, so a changed envelope no longer verifies).
  nlohmann::ordered_json response(const std::string& payload_json, int64_t version,
                                  const std::string& environment = "production") const;

 private:
  void* key_ = nullptr;  // EVP_PKEY
  std::string public_hex_;
};

}  // namespace marvolt::testing
