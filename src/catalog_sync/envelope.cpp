/*
 * Decides whether a catalogue answer may be used and hands back the values of its signed envelope.
 * verify_catalog_response checks the outer fields of the answer, passes the envelope text to
 * verify_catalog_envelope, then ties the document and the version to what the envelope states.
 * Inside, the key comes from the override or the build setting, the hex texts become bytes, and
 * the signature is proved before the JSON is parsed. The first failed check ends the run, so each
 * later step may rely on the earlier ones. The key override is the only state kept between calls,
 * under a mutex.
 */
#include "catalog_sync/envelope.hpp"

#include <mutex>

#include <fmt/format.h>

#include "build_config.hpp"
#include "core/digest.hpp"
#include "core/json_tree.hpp"
#include "security/ed25519.hpp"

namespace marvolt::catalog_sync {

namespace {

std::mutex g_key_mutex;
std::optional<std::string> g_key_override;

// Gives 0 to 15, or -1 for any other character. Because -1 is no digit value, decode_hex can tell
// a bad character from a real 0.
int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view trim_ascii(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const size_t first = s.find_first_not_of(kSpace);
  // Text that is empty or all spaces has no first character to keep, and substr would throw on
  // npos. Such a key text becomes zero bytes in decode_hex and is then refused for its length.
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// A JSON number without fraction or exponent that fits 64 signed bits.
std::optional<int64_t> integer_member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  // The unsigned case has to come first, because is_number_integer also holds for unsigned
  // numbers. 9223372036854775808, one above INT64_MAX, gives none here instead of wrapping to a
  // negative value.
  if (it->is_number_unsigned()) {
    const uint64_t u = it->get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  return std::nullopt;
}

// The pointer leads into the object, so it is good only while that tree lives and is not changed.
// An absent key and a value that is not a string both give null, which callers report as missing.
const std::string* string_member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

bool is_lower_hex_digest(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::expected<std::vector<uint8_t>, std::string> decode_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::unexpected("hex string has odd length");
  std::vector<uint8_t> out;
  out.reserve(text.size() / 2);
  // The even length checked above keeps text[i + 1] in range. For "a7" the digits are 10 and 7,
  // and the byte is 10 * 16 + 7 = 167.
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = hex_digit(static_cast<unsigned char>(text[i]));
    const int lo = hex_digit(static_cast<unsigned char>(text[i + 1]));
    if (hi < 0 || lo < 0) return std::unexpected("invalid digit found in string");
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return out;
}

std::string catalog_public_key_text() {
  // The text is returned as a copy made under the lock, so a later override cannot change a key
  // that a check is already using.
  std::lock_guard lock(g_key_mutex);
  return g_key_override.value_or(build::CATALOG_PUBLIC_KEY);
}

void set_catalog_public_key_override(std::optional<std::string> hex) {
  std::lock_guard lock(g_key_mutex);
  g_key_override = std::move(hex);
}

Result<CatalogEnvelope> verify_catalog_envelope(std::string_view signed_payload_json,
                                                std::string_view envelope_signature,
                                                std::string_view expected_environment) {
  auto refused = [](std::string text) { return fail(AppError::security(std::move(text))); };

  // Needs to be a named local: trim_ascii returns a view into this string, not a copy.
  const std::string key_text = catalog_public_key_text();
  auto key = decode_hex(trim_ascii(key_text));
  if (!key) return refused(fmt::format("invalid public key hex: {}", key.error()));
  if (key->size() != security::kEd25519PublicKeyBytes) return refused("public key must be 32 bytes");
  if (auto point = security::check_ed25519_public_key(*key); !point)
    return refused(fmt::format("invalid public key bytes: {}", point.error().message()));

  // Unlike the key, the signature is not trimmed. 128 hex digits followed by a newline make 129
  // characters and are refused for odd length.
  auto signature = decode_hex(envelope_signature);
  if (!signature) return refused(fmt::format("invalid signature hex: {}", signature.error()));
  if (signature->size() != security::kEd25519SignatureBytes) return refused("signature must be 64 bytes");

  // The signature covers the digest of the exact envelope bytes, never a re-serialised form.
  auto digest = decode_hex(sha256_hex(signed_payload_json));
  if (!digest) return refused(fmt::format("invalid digest hex: {}", digest.error()));
  if (auto verified = security::verify_ed25519(*key, *digest, *signature); !verified)
    return refused(fmt::format("Ed25519 envelope verification failed: {}", verified.error().message()));

  // From here on the text is proved to be signed by the configured key, so a refusal below
  // concerns what was signed, not who signed it.
  auto tree = parse_json(signed_payload_json);
  if (!tree) return refused(fmt::format("envelope JSON parse failed: {}", tree.error()));
  if (!tree->is_object()) return refused("envelope must be a JSON object");
  collapse_duplicate_keys(*tree, false);
  const json& envelope = *tree;

  CatalogEnvelope out;
  // A value such as "2" in quotes or 2.0 is no integer to integer_member, so it is refused with
  // the same text as an absent key.
  const auto protocol = integer_member(envelope, "protocolVersion");
  if (!protocol) return refused("envelope missing protocolVersion");
  if (*protocol != kEnvelopeProtocolVersion)
    return refused(fmt::format("envelope protocolVersion {} not supported by this client (want {})", *protocol,
                                kEnvelopeProtocolVersion));
  out.protocol_version = *protocol;

  const auto publication = integer_member(envelope, "publicationVersion");
  if (!publication) return refused("envelope missing publicationVersion");
  // The range is tested on the 64-bit value, before the cast below. After it, 4294967297 would
  // have turned into 1 and passed.
  if (*publication < 1 || *publication > INT32_MAX)
    return refused(fmt::format("envelope publicationVersion out of range: {}", *publication));
  out.publication_version = static_cast<int32_t>(*publication);

  const std::string* environment = string_member(envelope, "environment");
  if (environment == nullptr) return refused("envelope missing environment");
  if (*environment != expected_environment)
    return refused(fmt::format("envelope environment '{}' does not match expected '{}'", *environment,
                                expected_environment));

  const std::string* signed_at = string_member(envelope, "signedAt");
  if (signed_at == nullptr) return refused("envelope missing signedAt");
  out.signed_at = *signed_at;

  const std::string* digest_text = string_member(envelope, "payloadDigest");
  if (digest_text == nullptr) return refused("envelope missing payloadDigest");
  // verify_catalog_response compares this digest as text, so only one spelling of it is let
  // through.
  if (!is_lower_hex_digest(*digest_text))
    return refused(fmt::format("envelope payloadDigest must be 64-char lowercase hex, got '{}'", *digest_text));
  out.payload_digest = *digest_text;
  return out;
}

Result<CatalogEnvelope> verify_catalog_response(const CatalogResponse& response, std::string_view environment) {
  // This field lies outside the signature and gives an early refusal. The signed environment is
  // compared with the same expected value inside verify_catalog_envelope.
  if (response.environment != environment)
    return fail(AppError::security(
        fmt::format("catalog environment mismatch: got '{}', expected '{}'", response.environment, environment)));
  if (!response.signed_payload_json)
    return fail(AppError::security("catalog response missing signedPayloadJson — server must be re-published under "
                                   "v2 protocol (B-05 fix)"));
  if (!response.envelope_signature)
    return fail(AppError::security("catalog response missing envelopeSignature — server must be re-published under "
                                   "v2 protocol (B-05 fix)"));
  CatalogEnvelope envelope =
      MV_TRY(verify_catalog_envelope(*response.signed_payload_json, *response.envelope_signature, environment));
  // The signature covers the envelope alone, and this hash is what binds the document to it. It is
  // taken over payload_json exactly as received, so even a changed space in that text makes the
  // digests differ.
  const std::string body_digest = sha256_hex(response.payload_json);
  if (body_digest != envelope.payload_digest)
    return fail(AppError::security(fmt::format("catalog payload digest mismatch: envelope says {}, body hashes to {}",
                                               envelope.payload_digest, body_digest)));
  // The version beside the envelope is unsigned, so it has to equal the signed one. Callers get
  // the envelope back and can read the version from there.
  if (response.version != envelope.publication_version)
    return fail(AppError::security(
        fmt::format("wrapper publicationVersion ({}) disagrees with signed envelope ({}) — possible transport tampering",
                    response.version, envelope.publication_version)));
  return envelope;
}

}  // namespace marvolt::catalog_sync
