// The signed catalogue: the server's answer, its envelope and the catalogue document. Inputs
// are signed here with a key of the target's own, installed in place of the publisher's, so
// that the readers behind the signature check are reached.
#include "fuzz/fuzz_support.hpp"

#include <openssl/evp.h>

#include <array>

#include "catalog_sync/envelope.hpp"
#include "catalog_sync/payload_reader.hpp"
#include "core/digest.hpp"
#include "core/json_codec.hpp"
#include "core/json_tree.hpp"

using marvolt::json;
namespace catalog = marvolt::catalog_sync;
namespace codec = marvolt::codec;

namespace {

constexpr std::string_view kEnvironment = "production";

// The fuzzing key: fixed bytes, so that seeds signed by one run verify in the next.
constexpr std::array<uint8_t, 32> kSeed = {7, 1, 8, 2, 8, 1, 8, 2, 8, 4, 5, 9, 0, 4, 5, 2,
                                          3, 5, 3, 6, 0, 2, 8, 7, 4, 7, 1, 3, 5, 2, 6, 6};

EVP_PKEY* signing_key() {
  static EVP_PKEY* key = [] {
    EVP_PKEY* k = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, kSeed.data(), kSeed.size());
    std::array<uint8_t, 32> pub{};
    size_t size = pub.size();
    if (k == nullptr || EVP_PKEY_get_raw_public_key(k, pub.data(), &size) != 1) std::abort();
    catalog::set_catalog_public_key_override(marvolt::hex_lower(pub.data(), pub.size()));
    return k;
  }();
  return key;
}

// The envelope signature the publisher would give the text: Ed25519 over its SHA-256, in hex.
std::string sign(std::string_view text) {
  auto digest = catalog::decode_hex(marvolt::sha256_hex(text));
  std::array<uint8_t, 64> signature{};
  size_t size = signature.size();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr || !digest || EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, signing_key()) != 1 ||
      EVP_DigestSign(ctx, signature.data(), &size, digest->data(), digest->size()) != 1) {
    std::abort();
  }
  EVP_MD_CTX_free(ctx);
  return marvolt::hex_lower(signature.data(), size);
}

std::string envelope_text(std::string_view payload, int32_t version) {
  return json{{"environment", kEnvironment},
              {"payloadDigest", marvolt::sha256_hex(payload)},
              {"protocolVersion", catalog::kEnvelopeProtocolVersion},
              {"publicationVersion", version},
              {"signedAt", "2026-11-02T08:00:00Z"}}
      .dump();
}

}  // namespace

void marvolt_fuzz_one(std::string_view bytes) {
  (void)signing_key();
  (void)catalog::parse_catalog_payload(bytes);

  // The input as an envelope, properly signed: its own reading is what is left to fail.
  if (auto envelope = catalog::verify_catalog_envelope(bytes, sign(bytes), kEnvironment)) {
    MV_FUZZ_CHECK(envelope->payload_digest.size() == 64, "a digest of {} bytes", envelope->payload_digest.size());
  }

  // The input as the server's whole answer: as it comes, then with its envelope signed.
  auto tree = marvolt::parse_json(bytes);
  if (!tree) return;
  auto response = codec::read<catalog::CatalogResponse>(*tree);
  if (!response) return;
  (void)catalog::verify_catalog_response(*response, kEnvironment);
  if (response->signed_payload_json) {
    response->envelope_signature = sign(*response->signed_payload_json);
    if (catalog::verify_catalog_response(*response, kEnvironment)) {
      (void)catalog::parse_catalog_payload(response->payload_json);
    }
  }
}

void marvolt_fuzz_seeds(marvolt::fuzz::Seeds& out) {
  catalog::CatalogPayload payload;
  payload.version = 2;
  payload.generated_at = "2026-11-02T08:00:00Z";
  payload.counts = {{"danzas", 1}, {"canciones", 1}};
  json document = codec::write(payload);
  // One record of each main kind, in the object form the publisher writes and in the array form.
  document["danzas"] = json::array({json{{"id", 1},
                                         {"code", "D001"},
                                         {"nombre", "Ronda de integración"},
                                         {"alias", nullptr},
                                         {"resumen", "Ronda"},
                                         {"esOficial", true}}});
  document["artistas"] = json::array({json::array({1, "Orquesta"})});
  const std::string payload_text = document.dump();
  out.add("payload.json", payload_text);

  const std::string envelope = envelope_text(payload_text, 3);
  out.add("envelope.json", envelope);
  catalog::CatalogResponse response;
  response.protocol_version = 2;
  response.environment = std::string(kEnvironment);
  response.payload_hash = marvolt::sha256_hex(payload_text);
  response.payload_json = payload_text;
  response.signed_payload_json = envelope;
  response.envelope_signature = sign(envelope);
  response.signature = "";
  response.version = 3;
  response.signed_at = "2026-11-02T08:00:00Z";
  out.add("response.json", codec::write(response).dump());
}
