// The proof of a catalogue answer: hex decoding, the public key's point check, the Ed25519
// signature over the envelope digest and every check of the envelope and the wrapper.
#include <gtest/gtest.h>

#include "catalog_sync/envelope.hpp"
#include "core/digest.hpp"
#include "core/json_tree.hpp"
#include "security/ed25519.hpp"
#include "support/catalog_sync_signing.hpp"

namespace marvolt::catalog_sync {
namespace {

using testing::CatalogSigner;
using json = nlohmann::ordered_json;

// Each row holds either the expected bytes or the full error text, and the presence of `bytes`
// picks the branch. An empty string decodes to zero bytes instead of failing. "0x12" has even
// length, so it gets past the length check and is refused for its 'x': no prefix is accepted. The
// last row is one accented letter in two bytes, which shows that length is counted in bytes and
// that non-ASCII bytes are invalid digits.
TEST(CatalogSyncHex, DecodesPairsOfEitherCaseAndNamesEachFault) {
  struct Case {
    std::string text;
    std::optional<std::vector<uint8_t>> bytes;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"0aFf", std::vector<uint8_t>{0x0a, 0xff}, ""},
      {"", std::vector<uint8_t>{}, ""},
      {"abc", std::nullopt, "hex string has odd length"},
      {"0g", std::nullopt, "invalid digit found in string"},
      {"0x12", std::nullopt, "invalid digit found in string"},
      {"\xc3\xa9", std::nullopt, "invalid digit found in string"},
  };
  for (const auto& c : cases) {
    auto r = decode_hex(c.text);
    if (c.bytes) {
      // An ASSERT leaves the test here, so the next line never dereferences a result that holds an
      // error.
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(*r, *c.bytes) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

TEST(CatalogSyncEd25519, RefusesKeyBytesThatAreNoCurvePoint) {
  CatalogSigner signer;
  // A real key must pass first; otherwise a check that refused everything would satisfy the
  // refusals below.
  EXPECT_TRUE(security::check_ed25519_public_key(decode_hex(signer.public_hex()).value()));
  // y = 2 gives x² = 3 / (4d + 1), which has no square root modulo the prime.
  std::vector<uint8_t> not_on_curve(32, 0);
  // The encoding is little-endian, so byte 0 is the least significant and this array encodes y =
  // 2.
  not_on_curve[0] = 2;
  EXPECT_FALSE(security::check_ed25519_public_key(not_on_curve));
  // y = p (not below the prime).
  std::vector<uint8_t> too_large = decode_hex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f").value();
  // Read modulo the prime this would be y = 0, where x² = -1 does have a root, so a decoder that
  // silently reduced y would accept it. The refusal therefore has to come from the range check on
  // y.
  EXPECT_FALSE(security::check_ed25519_public_key(too_large));
  // y = 1 is the neutral point, x = 0; with the sign bit set it has no encoding.
  std::vector<uint8_t> neutral(32, 0);
  neutral[0] = 1;
  EXPECT_TRUE(security::check_ed25519_public_key(neutral));
  // The top bit of the last byte carries the sign of x and is not part of y. Setting it leaves y =
  // 1 but asks for a negative x, and zero has none.
  neutral[31] = 0x80;
  EXPECT_FALSE(security::check_ed25519_public_key(neutral));
}

// One row of the table below. An `error` that ends in a space is matched as a prefix, for messages
// whose tail is not pinned here; any other text must match in full.
struct EnvelopeCase {
  std::string name;
  std::string key;                 // empty: the signer's key
  std::string envelope;            // signed as given unless `signature` is set
  std::optional<std::string> signature;
  std::string error;               // empty: verifies
};

TEST(CatalogSyncEnvelope, EveryCheckHasItsTextInOrder) {
  CatalogSigner signer;
  // The verifier is never handed the payload in this test, so the digest matters only for its
  // format.
  const std::string digest = sha256_hex("{}");
  // Builds envelope text from a valid base: a null in the patch removes the field, any other value
  // replaces it. For example {"signedAt", nullptr} yields an envelope without signedAt, not one
  // with a JSON null.
  auto env = [&](json patch) {
    json e = {{"protocolVersion", 2},
              {"publicationVersion", 7},
              {"environment", "production"},
              {"signedAt", "2026-01-01T00:00:00.000Z"},
              {"payloadDigest", digest}};
    for (auto& [k, v] : patch.items()) {
      if (v.is_null()) e.erase(k);
      else e[k] = v;
    }
    return e.dump();
  };
  const std::string good = env(json::object());
  std::string uppercase = digest;
  // Length and value stay the same, so letter case alone causes the refusal.
  for (auto& ch : uppercase) ch = static_cast<char>(std::toupper(ch));
  // Rows follow the order of the checks: key, signature, JSON shape, then the fields. "abcd" is
  // valid hex for two bytes, so it reaches the length check that "abc" never gets to. A field of
  // the wrong type, such as the text "2" or the float 7.0, is reported as missing. The publication
  // version must lie in 1 to 2147483647, the largest signed 32-bit value; the rows try 0, the
  // maximum and one above it.
  const std::vector<EnvelopeCase> cases = {
      {"valid", "", good, std::nullopt, ""},
      {"key with white space", "  " + signer.public_hex() + "\n", good, std::nullopt, ""},
      {"key odd", "abc", good, std::nullopt, "invalid public key hex: hex string has odd length"},
      {"key short", "abcd", good, std::nullopt, "public key must be 32 bytes"},
      {"key not a point", "0200000000000000000000000000000000000000000000000000000000000000", good, std::nullopt,
       "invalid public key bytes: point decompression failed: not a point of the curve"},
      {"signature hex", "", good, std::string("zz"), "invalid signature hex: invalid digit found in string"},
      {"signature short", "", good, std::string("abcd"), "signature must be 64 bytes"},
      {"wrong signature", "", good, signer.sign_digest_of("other"), "Ed25519 envelope verification failed: "},
      {"not json", "", "{", std::nullopt, "envelope JSON parse failed: "},
      {"not object", "", "[1]", std::nullopt, "envelope must be a JSON object"},
      {"protocol missing", "", env({{"protocolVersion", nullptr}}), std::nullopt, "envelope missing protocolVersion"},
      {"protocol text", "", env({{"protocolVersion", "2"}}), std::nullopt, "envelope missing protocolVersion"},
      {"protocol 1", "", env({{"protocolVersion", 1}}), std::nullopt,
       "envelope protocolVersion 1 not supported by this client (want 2)"},
      {"protocol 3", "", env({{"protocolVersion", 3}}), std::nullopt,
       "envelope protocolVersion 3 not supported by this client (want 2)"},
      {"publication missing", "", env({{"publicationVersion", 7.0}}), std::nullopt, "envelope missing publicationVersion"},
      {"publication 0", "", env({{"publicationVersion", 0}}), std::nullopt, "envelope publicationVersion out of range: 0"},
      {"publication too big", "", env({{"publicationVersion", 2147483648LL}}), std::nullopt,
       "envelope publicationVersion out of range: 2147483648"},
      {"publication max", "", env({{"publicationVersion", 2147483647LL}}), std::nullopt, ""},
      {"environment missing", "", env({{"environment", nullptr}}), std::nullopt, "envelope missing environment"},
      {"environment staging", "", env({{"environment", "staging"}}), std::nullopt,
       "envelope environment 'staging' does not match expected 'production'"},
      {"signedAt missing", "", env({{"signedAt", nullptr}}), std::nullopt, "envelope missing signedAt"},
      {"digest missing", "", env({{"payloadDigest", nullptr}}), std::nullopt, "envelope missing payloadDigest"},
      {"digest capitals", "", env({{"payloadDigest", uppercase}}), std::nullopt,
       "envelope payloadDigest must be 64-char lowercase hex, got '" + uppercase + "'"},
  };
  for (const auto& c : cases) {
    if (!c.key.empty()) set_catalog_public_key_override(c.key);
    // Signing the malformed envelopes correctly lets them pass the signature check and reach the
    // later one under test; even "{" gets a valid signature.
    const std::string signature = c.signature.value_or(signer.sign_digest_of(c.envelope));
    auto r = verify_catalog_envelope(c.envelope, signature, "production");
    // The override outlives the call, so the signer's key is put back before any assertion can
    // leave the test, and rows with an empty key depend on it.
    set_catalog_public_key_override(signer.public_hex());
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().display();
      continue;
    }
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), AppError::Kind::Security) << c.name;
    EXPECT_EQ(r.error().message().substr(0, c.error.size()), c.error) << c.name << ": " << r.error().message();
    // Calling back() is fine because rows with an empty error have already continued.
    if (c.error.back() != ' ') {
      EXPECT_EQ(r.error().message(), c.error) << c.name;
    }
  }
}

TEST(CatalogSyncEnvelope, TheSignatureCoversTheExactBytesNotTheirMeaning) {
  CatalogSigner signer;
  const std::string text = CatalogSigner::envelope("{}", 3, "production");
  const std::string signature = signer.sign_digest_of(text);
  ASSERT_TRUE(verify_catalog_envelope(text, signature, "production"));
  // Parsing and dumping with indentation keeps the fields, values and order but changes the white
  // space, hence the digest.
  const std::string reserialised = json::parse(text).dump(2);
  auto r = verify_catalog_envelope(reserialised, signature, "production");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("Ed25519 envelope verification failed: ")) << r.error().message();
  // A signature over the text itself rather than its digest does not verify either.
  EXPECT_FALSE(verify_catalog_envelope(text, signer.sign_digest_of(sha256_hex(text)), "production"));
}

// Patches are applied after signing, so the wrapper can disagree with its signed envelope. The
// staging row carries two faults and expects the environment message, which proves that this check
// precedes the signature check. The tampered payload gains one trailing space: the same JSON, but
// a different digest.
TEST(CatalogSyncEnvelope, TheWrapperChecksRunInOrder) {
  CatalogSigner signer;
  const std::string payload = R"({"danzas":[]})";
  auto answer = [&](json patch) {
    json r = signer.response(payload, 5);
    for (auto& [k, v] : patch.items()) {
      if (v.is_null()) r.erase(k);
      else r[k] = v;
    }
    // The patched JSON goes through the typed reader, so an erased field arrives as absent. Only
    // fields the reader treats as optional can be erased, since value() needs a successful read.
    return codec::read<CatalogResponse>(r).value();
  };
  const std::string digest = sha256_hex(payload);
  struct Case {
    std::string name;
    json patch;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"valid", json::object(), ""},
      {"staging answer, bad signature too", {{"environment", "staging"}, {"envelopeSignature", "00"}},
       "catalog environment mismatch: got 'staging', expected 'production'"},
      {"no envelope", {{"signedPayloadJson", nullptr}},
       "catalog response missing signedPayloadJson — server must be re-published under v2 protocol (B-05 fix)"},
      {"no signature", {{"envelopeSignature", nullptr}},
       "catalog response missing envelopeSignature — server must be re-published under v2 protocol (B-05 fix)"},
      {"tampered payload", {{"payloadJson", payload + " "}},
       "catalog payload digest mismatch: envelope says " + digest + ", body hashes to " + sha256_hex(payload + " ")},
      {"version off by one", {{"version", 6}},
       "wrapper publicationVersion (6) disagrees with signed envelope (5) — possible transport tampering"},
  };
  for (const auto& c : cases) {
    auto r = verify_catalog_response(answer(c.patch), "production");
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().display();
      // Success also hands back the version and digest, which must match what was signed.
      EXPECT_EQ(r->publication_version, 5);
      EXPECT_EQ(r->payload_digest, digest);
      continue;
    }
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), AppError::security(c.error)) << c.name << ": " << r.error().message();
  }
}

TEST(CatalogSyncEnvelope, TheAnswerRefusesDuplicateKeysAndWrongTypes) {
  // A repeated key has to survive parse_json, whose value() is taken at once, so that codec::read
  // is the one to report it.
  auto read = [](const std::string& text) { return codec::read<CatalogResponse>(parse_json(text).value()); };
  // The outer braces are left off so that a row can append a field. The two v2 fields are absent
  // and reading still succeeds, which leaves their absence to verify_catalog_response.
  const std::string base =
      R"("environment":"production","payloadJson":"{}","signature":"s","version":1,"signedAt":"t")";
  EXPECT_TRUE(read("{" + base + "}"));
  EXPECT_EQ(read("{" + base + R"(,"version":2})").error(), "duplicate field `version`");
  EXPECT_EQ(read(R"({"environment":"production","payloadJson":"{}","version":1,"signedAt":"t"})").error(),
            "missing field `signature`");
  EXPECT_EQ(read(R"({"environment":"production","payloadJson":"{}","signature":"s","version":"1","signedAt":"t"})")
                .error(),
            "invalid type: string \"1\", expected i32");
}

}  // namespace
}  // namespace marvolt::catalog_sync
