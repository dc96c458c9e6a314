/*
 * Signs tokens with a test key pair and hands them to decode_jwt_claims, fixing which ones are
 * accepted and the wording of each refusal. Where expiry matters, the time is set through
 * JwtValidation::now, so those results do not depend on the clock. The public key for session
 * tokens is shared by the whole process: a test whose tokens must verify keeps a TokenKeys object
 * alive, and without one the built-in key applies. A test that swaps the key puts it back before
 * its first assertion, because a failed ASSERT leaves the test at once.
 */
#include <functional>

#include <gtest/gtest.h>

#include "security/jwt.hpp"
#include "support/test_tokens.hpp"

namespace marvolt::security {
namespace {

using nlohmann::ordered_json;
using testing::TokenKeys;

// Fixed "now" of the tests, in seconds. The literal exp 1900000600 in the repeated-claim payload
// is this value plus 600, so change both together.
constexpr uint64_t kNow = 1'900'000'000;

// Claims that pass every check at kNow: they expire 600 seconds later and were issued 3600 seconds
// before that, at kNow - 3000.
ordered_json base_claims() { return TokenKeys::claims("u-1", kNow + 600); }

// Works on its own copy of the claims, so calls can be nested and the caller's object keeps the
// key.
ordered_json without(ordered_json c, const char* key) {
  c.erase(key);
  return c;
}

// Replaces the claim or adds it if absent. A braced value such as {"marvolt-server"} becomes a
// JSON array, which is how the audience and issuer list rows are made.
ordered_json with(ordered_json c, const char* key, ordered_json value) {
  c[key] = std::move(value);
  return c;
}

// Token and settings are held as functions, so each token is signed inside the loop, under its
// row's trace, and not while the table is built.
struct Case {
  const char* name;
  std::function<std::string()> token;
  std::function<void(JwtValidation&)> tweak;  // applied to the strict settings
  const char* error;                          // nullptr: the token is accepted
};

TEST(JwtTest, DecodeAndValidationTable) {
  TokenKeys keys;
  const auto strict = [](JwtValidation&) {};
  // Turns off nothing but the expiry check. Rows that use it and still expect a refusal show that
  // algorithm, audience, issuer and required claims are checked regardless.
  const auto lenient = [](JwtValidation& v) { v.validate_exp = false; };
  // Expiry has an exact edge: exp = kNow passes and kNow - 1 fails, while a leeway of 5 lets kNow
  // - 5 through. The order of checks shows too: "alg none" and "signature removed" both end in an
  // empty signature, but the first is refused for its algorithm, so the header is judged before
  // the signature. The HS256 row is keyed with the public key's text and would verify if the
  // header could choose the algorithm.
  const std::vector<Case> cases = {
      {"valid RS256", [] { return TokenKeys::rs256(base_claims()); }, strict, nullptr},
      {"audience list containing the client",
       [] { return TokenKeys::rs256(with(base_claims(), "aud", {"other", "marvolt-client"})); }, strict, nullptr},
      {"issuer list containing the server",
       [] { return TokenKeys::rs256(with(base_claims(), "iss", {"marvolt-server"})); }, strict, nullptr},
      {"exp equal to now passes", [] { return TokenKeys::rs256(with(base_claims(), "exp", kNow)); }, strict, nullptr},
      {"exp one second before now",
       [] { return TokenKeys::rs256(with(base_claims(), "exp", kNow - 1)); }, strict,
       "Token validation failed: expired signature"},
      {"expired, expiry check off", [] { return TokenKeys::rs256(with(base_claims(), "exp", kNow - 86400)); },
       lenient, nullptr},
      {"expired within the leeway", [] { return TokenKeys::rs256(with(base_claims(), "exp", kNow - 5)); },
       [](JwtValidation& v) { v.leeway_seconds = 5; }, nullptr},
      {"signed with another key", [] { return TokenKeys::sign({{"alg", "RS256"}}, base_claims(), true); }, strict,
       "Token validation failed: invalid signature"},
      {"payload changed after signing",
       [] {
         const std::string t = TokenKeys::rs256(base_claims());
         // Only the middle segment is exchanged; the header and signature stay as signed, so the
         // signature no longer matches the text it covers.
         const std::string forged = TokenKeys::base64url(with(base_claims(), "sub", "u-2").dump());
         const size_t d1 = t.find('.'), d2 = t.rfind('.');
         return t.substr(0, d1 + 1) + forged + t.substr(d2);
       },
       strict, "Token validation failed: invalid signature"},
      {"signature removed", [] { const std::string t = TokenKeys::rs256(base_claims()); return t.substr(0, t.rfind('.') + 1); },
       strict, "Token validation failed: malformed token: signature is not base64url"},
      {"alg none",
       [] { return TokenKeys::base64url(R"({"alg":"none"})") + "." + TokenKeys::base64url(base_claims().dump()) + "."; },
       lenient, "Token validation failed: invalid algorithm none"},
      {"HS256 keyed with the public key", [] { return TokenKeys::hs256(base_claims(), TokenKeys::public_pem()); },
       lenient, "Token validation failed: invalid algorithm HS256"},
      {"header without alg", [] { return TokenKeys::sign({{"typ", "JWT"}}, base_claims()); }, strict,
       "Token validation failed: malformed token: header names no algorithm"},
      {"other audience", [] { return TokenKeys::rs256(with(base_claims(), "aud", "marvolt-admin")); }, lenient,
       "Token validation failed: invalid audience"},
      {"admin audience accepted by admin settings",
       [] { return TokenKeys::rs256(with(base_claims(), "aud", "marvolt-admin")); },
       [](JwtValidation& v) { v.audience = "marvolt-admin"; }, nullptr},
      {"other issuer", [] { return TokenKeys::rs256(with(base_claims(), "iss", "someone")); }, strict,
       "Token validation failed: invalid issuer"},
      {"no iss", [] { return TokenKeys::rs256(without(base_claims(), "iss")); }, lenient,
       "Token validation failed: missing required claim `iss`"},
      {"no aud", [] { return TokenKeys::rs256(without(base_claims(), "aud")); }, lenient,
       "Token validation failed: missing required claim `aud`"},
      {"no iat", [] { return TokenKeys::rs256(without(base_claims(), "iat")); }, lenient,
       "Token validation failed: missing field `iat`"},
      {"no sub", [] { return TokenKeys::rs256(without(base_claims(), "sub")); }, lenient,
       "Token validation failed: missing field `sub`"},
      {"negative exp", [] { return TokenKeys::rs256(with(base_claims(), "exp", -1)); }, lenient,
       "Token validation failed: invalid value: integer `-1`, expected u64"},
      {"fractional iat", [] { return TokenKeys::rs256(with(base_claims(), "iat", 1.5)); }, lenient,
       "Token validation failed: invalid type: floating point `1.5`, expected u64"},
      {"one segment", [] { return std::string("abc"); }, strict,
       "Token validation failed: malformed token: expected three dot-separated segments"},
      {"four segments", [] { return TokenKeys::rs256(base_claims()) + ".x"; }, strict,
       "Token validation failed: malformed token: expected three dot-separated segments"},
      {"empty token", [] { return std::string(); }, strict,
       "Token validation failed: malformed token: expected three dot-separated segments"},
      {"header not base64url", [] { return std::string("*.e30.c2ln"); }, strict,
       "Token validation failed: malformed token: header is not base64url"},
      {"padded header",
       [] {
         // Inserts one "=" before the first dot. JWT segments are base64url without padding, so a
         // padded header is malformed even though its content is unchanged.
         const std::string t = TokenKeys::rs256(base_claims());
         return t.substr(0, t.find('.')) + "=" + t.substr(t.find('.'));
       },
       strict, "Token validation failed: malformed token: header is not base64url"},
      {"header not JSON", [] { return TokenKeys::base64url("{alg") + ".e30.c2ln"; }, strict,
       "Token validation failed: malformed token: header is not a JSON object"},
      {"payload not JSON", [] { return TokenKeys::sign({{"alg", "RS256"}}, "not an object"); }, strict,
       "Token validation failed: malformed token: payload is not a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Settings are built anew for each row, so one row's tweak cannot reach the next; the tweak
    // runs last and may override anything set before it.
    JwtValidation v = jwt_validation();
    v.now = kNow;
    c.tweak(v);
    auto r = decode_jwt_claims(c.token(), v);
    if (c.error == nullptr) {
      ASSERT_TRUE(r.has_value()) << r.error().display();
      EXPECT_EQ(r->sub, "u-1");
    } else {
      ASSERT_FALSE(r.has_value());
      // All refusals share one kind, so the message alone tells which check failed.
      EXPECT_EQ(r.error().kind(), AppError::Kind::Unauthorized);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(JwtTest, ClaimsAndTheirDefaults) {
  TokenKeys keys;
  JwtValidation v = jwt_validation();
  v.now = kNow;

  auto full = decode_jwt_claims(TokenKeys::rs256(base_claims()), v);
  ASSERT_TRUE(full.has_value()) << full.error().display();
  EXPECT_EQ(full->exp, kNow + 600);
  // The claims helper dates the issue one hour before the expiry it is given.
  EXPECT_EQ(full->iat, kNow + 600 - 3600);
  EXPECT_EQ(full->email, "ana@example.org");
  EXPECT_EQ(full->perfil_rol, "facilitador");
  EXPECT_EQ(full->auth_role, "usuario");
  EXPECT_EQ(full->badges, std::vector<std::string>{"pionera"});
  EXPECT_EQ(full->device_id, "d-1");

  // Two ways of lacking a value: four claims are removed, while perfil_rol is present but null.
  // Missing text claims read as "", missing badges as an empty list and the null role as nullopt;
  // none of this makes the token invalid.
  ordered_json bare = base_claims();
  for (const char* k : {"email", "auth_role", "badges", "device_id"}) bare.erase(k);
  bare["perfil_rol"] = nullptr;
  auto minimal = decode_jwt_claims(TokenKeys::rs256(bare), v);
  ASSERT_TRUE(minimal.has_value()) << minimal.error().display();
  EXPECT_EQ(minimal->email, "");
  EXPECT_EQ(minimal->perfil_rol, std::nullopt);
  EXPECT_EQ(minimal->auth_role, "");
  EXPECT_TRUE(minimal->badges.empty());
}

// A token checked again (as every session check and authenticated call does) is judged as on its
// first check: its signature's verdict holds only for the same text under the same key, and its
// claims are read again each time.
TEST(JwtTest, RepeatedCheckOfOneTokenJudgesItAfresh) {
  TokenKeys keys;
  JwtValidation v = jwt_validation();
  v.now = kNow;
  const std::string token = TokenKeys::rs256(base_claims());
  // The second call meets a token that has already been verified, which is the state the rest of
  // this test depends on.
  ASSERT_TRUE(decode_jwt_claims(token, v).has_value());
  ASSERT_TRUE(decode_jwt_claims(token, v).has_value());

  // The token expires at kNow + 600, so this is the first second at which it is refused. An
  // earlier acceptance must not outlive that.
  v.now = kNow + 601;
  auto expired = decode_jwt_claims(token, v);
  ASSERT_FALSE(expired.has_value());
  EXPECT_EQ(expired.error().message(), "Token validation failed: expired signature");
  v.now = kNow;

  // What the payload gave under one set of settings is no verdict under another.
  const std::vector<std::pair<std::function<void(JwtValidation&)>, const char*>> other_settings = {
      {[](JwtValidation& o) { o.audience = "marvolt-admin"; }, "Token validation failed: invalid audience"},
      {[](JwtValidation& o) { o.issuer = "someone"; }, "Token validation failed: invalid issuer"},
      {[](JwtValidation& o) { o.required_claims.push_back("jti"); }, "Token validation failed: missing required claim `jti`"},
  };
  // Each round changes a fresh copy of the settings, so exactly one of them differs from those the
  // token passed with.
  for (const auto& [change, refusal] : other_settings) {
    JwtValidation o = v;
    change(o);
    auto r = decode_jwt_claims(token, o);
    ASSERT_FALSE(r.has_value()) << refusal;
    EXPECT_EQ(r.error().message(), refusal);
  }
  // Each of two verified tokens gives its own claims, again and again.
  const std::string second = TokenKeys::rs256(with(base_claims(), "sub", "u-2"));
  // The second round asks for each token after the other has been checked, so claims kept from the
  // wrong token would show as the wrong subject.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(decode_jwt_claims(token, v).value().sub, "u-1");
    EXPECT_EQ(decode_jwt_claims(second, v).value().sub, "u-2");
  }

  const size_t d1 = token.find('.'), d2 = token.rfind('.');
  std::string other_signature = token;
  // Swapping between A and B always changes the character and keeps it valid base64url, so the
  // refusal is for the signature and not for the format. It sits inside the signature because the
  // last character may carry unused bits.
  char& sig_char = other_signature[d2 + 10];
  sig_char = sig_char == 'A' ? 'B' : 'A';
  // Each entry alters one segment of a token that has just verified. The header entry still names
  // RS256 and only adds a field: the signature covers the header's text, so that is enough to
  // break it.
  const std::vector<std::pair<const char*, std::string>> tampered = {
      {"payload", token.substr(0, d1 + 1) + TokenKeys::base64url(with(base_claims(), "sub", "u-2").dump()) +
                      token.substr(d2)},
      {"signature", other_signature},
      {"header", TokenKeys::base64url(R"({"alg":"RS256","kid":"k2"})") + token.substr(d1)},
  };
  for (const auto& [what, forged] : tampered) {
    auto r = decode_jwt_claims(forged, v);
    ASSERT_FALSE(r.has_value()) << what;
    EXPECT_EQ(r.error().message(), "Token validation failed: invalid signature") << what;
  }
  // The verified token's payload and signature under a header naming no usable algorithm.
  auto unsigned_header = decode_jwt_claims(TokenKeys::base64url(R"({"alg":"none"})") + token.substr(d1), v);
  ASSERT_FALSE(unsigned_header.has_value());
  EXPECT_EQ(unsigned_header.error().message(), "Token validation failed: invalid algorithm none");

  // Under another key (the built-in one) the token verified a moment ago is refused, and under
  // its own key accepted again.
  set_session_public_key_pem(std::nullopt);
  // The result is kept and the test key restored before anything is asserted, so a failure here
  // does not leave the built-in key in force.
  auto other_key = decode_jwt_claims(token, v);
  set_session_public_key_pem(TokenKeys::public_pem());
  ASSERT_FALSE(other_key.has_value());
  EXPECT_EQ(other_key.error().message(), "Token validation failed: invalid signature");
  EXPECT_TRUE(decode_jwt_claims(token, v).has_value());
}

TEST(JwtTest, RepeatedClaimIsRefused) {
  TokenKeys keys;
  // Two readers could take different "sub" values from this payload.
  const std::string payload =
      R"({"sub":"u-1","exp":1900000600,"iat":1,"iss":"marvolt-server","aud":"marvolt-client","sub":"admin"})";
  // The payload is signed as raw text because a JSON object built in code holds one value per key
  // and could not repeat "sub".
  auto r = decode_jwt_claims(TokenKeys::sign_raw(R"({"alg":"RS256"})", payload), jwt_validation());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Token validation failed: duplicate field `sub`");
}

// The PEM has its BEGIN and END lines but no key between them. The error must name the key, not
// the token, which is otherwise well formed.
TEST(JwtTest, UnusableKeyIsReportedAsSuch) {
  security::set_session_public_key_pem("-----BEGIN PUBLIC KEY-----\nnot a key\n-----END PUBLIC KEY-----\n");
  auto r = decode_jwt_claims(TokenKeys::rs256(base_claims()), jwt_validation());
  // Goes back to the built-in key before the assertions, since
  // BuiltInKeyParsesAndRejectsTestTokens relies on it.
  security::set_session_public_key_pem(std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), AppError::Kind::Unauthorized);
  EXPECT_TRUE(r.error().message().starts_with("Invalid public key: ")) << r.error().message();
}

// No TokenKeys object here, so the built-in key is the one used. "invalid signature" and not
// "Invalid public key" is what proves that it parsed.
TEST(JwtTest, BuiltInKeyParsesAndRejectsTestTokens) {
  // The placeholder key must be a usable RSA key, and tokens of any other pair fail on it.
  auto r = decode_jwt_claims(TokenKeys::rs256(base_claims()), jwt_validation());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Token validation failed: invalid signature");
}

}  // namespace
}  // namespace marvolt::security
