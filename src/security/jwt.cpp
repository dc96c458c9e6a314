#include "security/jwt.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "build_config.hpp"
#include "core/digest.hpp"
#include "core/json_codec.hpp"
#include "core/json_tree.hpp"
#include "core/secret_string.hpp"

MV_RECORD(marvolt::security::JwtClaims, sub, exp, iat, (email, kDefault), perfil_rol, (auth_role, kDefault),
          (badges, kDefault), (device_id, kDefault));

namespace marvolt::security {

namespace {

std::mutex g_key_mutex;
std::optional<std::string> g_key_override;

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

std::string openssl_error_text() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "no key found";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

Result<PkeyPtr> parse_public_key(const std::string& pem) {
  ERR_clear_error();
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return fail(AppError::unauthorized("Invalid public key: " + openssl_error_text()));
  PkeyPtr key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  if (!key) return fail(AppError::unauthorized("Invalid public key: " + openssl_error_text()));
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA)
    return fail(AppError::unauthorized("Invalid public key: not an RSA key"));
  return key;
}

// A JSON object parsed with every repeated member name refused: two readers of one token
// must never disagree on which value counts.
// The first member name an object repeats, at any depth (the parse bounds the depth).
std::optional<std::string> repeated_key(const json& v) {
  if (v.is_array()) {
    for (const auto& item : v)
      if (auto d = repeated_key(item)) return d;
    return std::nullopt;
  }
  if (!v.is_object()) return std::nullopt;
  // A token's objects hold a dozen members or so: the names seen are searched in a small list,
  // and a set takes over past that.
  constexpr size_t kListed = 32;
  std::array<std::string_view, kListed> listed;
  size_t count = 0;
  std::set<std::string_view> seen;
  for (const auto& [key, member] : v.items()) {
    const std::string_view name = key;
    if (count < kListed) {
      if (std::find(listed.begin(), listed.begin() + count, name) != listed.begin() + count) return key;
      listed[count++] = name;
      if (count == kListed) seen.insert(listed.begin(), listed.end());
    } else if (!seen.insert(name).second) {
      return key;
    }
    if (auto d = repeated_key(member)) return d;
  }
  return std::nullopt;
}

// A refused token: the reason follows "Token validation failed: ".
std::unexpected<AppError> token_refused(std::string reason) {
  return fail(AppError::unauthorized("Token validation failed: " + std::move(reason)));
}

Result<json> parse_object(std::string_view text, const char* what) {
  auto v = parse_json(text);
  if (!v || !v->is_object()) return token_refused(fmt::format("malformed token: {} is not a JSON object", what));
  if (auto duplicate = repeated_key(*v)) return token_refused(fmt::format("duplicate field `{}`", *duplicate));
  return std::move(*v);
}

// Base64url without padding, as tokens carry it.
std::optional<std::string> segment_bytes(std::string_view s) {
  if (s.find('=') != std::string_view::npos) return std::nullopt;
  return base64url_decode(s);
}

bool names(const json& claim, const std::string& expected) {
  if (claim.is_string()) return claim.get_ref<const std::string&>() == expected;
  if (claim.is_array()) {
    for (const auto& e : claim)
      if (e.is_string() && e.get_ref<const std::string&>() == expected) return true;
  }
  return false;
}

uint64_t unix_now() {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return secs > 0 ? static_cast<uint64_t>(secs) : 0;
}

bool rs256_signature_holds(std::string_view signed_part, const std::string& signature, EVP_PKEY* key) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  const bool verified =
      ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                       reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size()) == 1;
  ERR_clear_error();
  return verified;
}

// The payload's checks that depend on its text alone, and the settings they were made under.
struct CheckedPayload {
  std::string issuer;
  std::string audience;
  std::vector<std::string> required_claims;
  JwtClaims claims;

  bool made_under(const JwtValidation& v) const {
    return issuer == v.issuer && audience == v.audience && required_claims == v.required_claims;
  }
};

// The tokens whose signature held lately under a key: the same token is checked again on every
// session check and authenticated call, and the public-key check is most of a token check's
// cost. A token's header, signature, claims, issuer, audience and required claims depend on its
// text alone, so for a token kept here only the expiry (which depends on the time) is checked
// again, and the rest when asked under other settings. A refused token is not kept. The texts
// are secrets held as such (wiped when replaced); the log's redaction holds the same ones.
class VerifiedTokens {
 public:
  // Whether the token held under the key, and the claims its payload gave under `v`'s settings
  // when they were checked then.
  bool find(std::string_view token, const EVP_PKEY* key, const JwtValidation& v, std::optional<JwtClaims>& claims) {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_) {
      if (!e.key || e.key.get() != key || e.token.view() != token) continue;
      if (e.payload && e.payload->made_under(v)) claims = e.payload->claims;
      return true;
    }
    return false;
  }

  // The key is held by the entry, so that its address names no other key while the entry lasts.
  void add_signature(std::string_view token, std::shared_ptr<EVP_PKEY> key) {
    std::lock_guard lock(mutex_);
    for (auto& e : entries_)
      if (e.key == key && e.token.view() == token) return;
    entries_[next_] = Entry{SecretString(token), std::move(key), std::nullopt};
    next_ = (next_ + 1) % entries_.size();
  }

  void add_payload(std::string_view token, const EVP_PKEY* key, CheckedPayload payload) {
    std::lock_guard lock(mutex_);
    for (auto& e : entries_)
      if (e.key && e.key.get() == key && e.token.view() == token) e.payload = std::move(payload);
  }

 private:
  struct Entry {
    SecretString token;
    std::shared_ptr<EVP_PKEY> key;
    std::optional<CheckedPayload> payload;
  };
  std::mutex mutex_;
  std::array<Entry, 16> entries_;  // the oldest is replaced first
  size_t next_ = 0;
};

VerifiedTokens g_verified;

Result<void> expiry_holds(const JwtClaims& claims, const JwtValidation& v) {
  if (v.validate_exp) {
    const uint64_t now = v.now.value_or(unix_now());
    if (claims.exp < now && now - claims.exp > v.leeway_seconds) return token_refused("expired signature");
  }
  return {};
}

// The checks of the payload that do not depend on the time.
Result<JwtClaims> payload_claims(std::string_view payload_b64, const JwtValidation& v) {
  const auto payload_bytes = segment_bytes(payload_b64);
  if (!payload_bytes) return token_refused("malformed token: payload is not base64url");
  const json payload = MV_TRY(parse_object(*payload_bytes, "payload"));
  auto claims = codec::read<JwtClaims>(payload);
  if (!claims) return token_refused(std::move(claims).error());

  for (const auto& name : v.required_claims) {
    const auto it = payload.find(name);
    if (it == payload.end() || it->is_null()) return token_refused(fmt::format("missing required claim `{}`", name));
  }
  // The expiry is judged before the issuer and audience, as it always was.
  MV_TRYV(expiry_holds(*claims, v));
  if (!v.issuer.empty()) {
    const auto it = payload.find("iss");
    if (it == payload.end() || !names(*it, v.issuer)) return token_refused("invalid issuer");
  }
  if (!v.audience.empty()) {
    const auto it = payload.find("aud");
    if (it == payload.end() || !names(*it, v.audience)) return token_refused("invalid audience");
  }
  return std::move(*claims);
}

// The checks after the key is known.
Result<JwtClaims> validate(std::string_view token, const JwtValidation& v, const std::shared_ptr<EVP_PKEY>& key) {
  const size_t dot1 = token.find('.');
  const size_t dot2 = dot1 == std::string_view::npos ? dot1 : token.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos)
    return token_refused("malformed token: expected three dot-separated segments");

  std::optional<JwtClaims> known;
  if (!g_verified.find(token, key.get(), v, known)) {
    const auto header_bytes = segment_bytes(token.substr(0, dot1));
    if (!header_bytes) return token_refused("malformed token: header is not base64url");
    const json header = MV_TRY(parse_object(*header_bytes, "header"));
    const auto alg = header.find("alg");
    if (alg == header.end() || !alg->is_string()) return token_refused("malformed token: header names no algorithm");
    if (alg->get_ref<const std::string&>() != "RS256")
      return token_refused(fmt::format("invalid algorithm {}", alg->get_ref<const std::string&>()));

    const auto signature = segment_bytes(token.substr(dot2 + 1));
    if (!signature || signature->empty()) return token_refused("malformed token: signature is not base64url");
    if (!rs256_signature_holds(token.substr(0, dot2), *signature, key.get())) return token_refused("invalid signature");
    g_verified.add_signature(token, key);
  }
  if (known) {
    MV_TRYV(expiry_holds(*known, v));
    return std::move(*known);
  }
  auto claims = MV_TRY(payload_claims(token.substr(dot1 + 1, dot2 - dot1 - 1), v));
  g_verified.add_payload(token, key.get(), CheckedPayload{v.issuer, v.audience, v.required_claims, claims});
  return claims;
}

}  // namespace

JwtValidation jwt_validation() {
  JwtValidation v;
  v.issuer = "marvolt-server";
  v.audience = "marvolt-client";
  // "iat" is enforced by the claims record itself.
  v.required_claims = {"sub", "exp", "iss", "aud"};
  v.validate_exp = true;
  v.leeway_seconds = 0;
  return v;
}

JwtValidation jwt_lenient_validation() {
  JwtValidation v = jwt_validation();
  v.validate_exp = false;
  return v;
}

std::string session_public_key_pem() {
  std::lock_guard lock(g_key_mutex);
  return g_key_override ? *g_key_override : std::string(build::SESSION_PUBLIC_KEY_PEM);
}

void set_session_public_key_pem(std::optional<std::string> pem) {
  std::lock_guard lock(g_key_mutex);
  g_key_override = std::move(pem);
}

namespace {

// The key of the PEM text in force, parsed once for as long as that text stays the same; a text
// that does not parse is tried again (and fails again) on each call.
Result<std::shared_ptr<EVP_PKEY>> parsed_session_key() {
  static std::mutex mutex;
  static std::string parsed_pem;
  static std::shared_ptr<EVP_PKEY> parsed;
  std::string pem = session_public_key_pem();
  std::lock_guard lock(mutex);
  if (parsed && parsed_pem == pem) return parsed;
  PkeyPtr key = MV_TRY(parse_public_key(pem));
  parsed = std::shared_ptr<EVP_PKEY>(key.release(), PkeyFree{});
  parsed_pem = std::move(pem);
  return parsed;
}

}  // namespace

Result<JwtClaims> decode_jwt_claims(std::string_view token, const JwtValidation& validation) {
  const std::shared_ptr<EVP_PKEY> key = MV_TRY(parsed_session_key());
  return validate(token, validation, key);
}

}  // namespace marvolt::security
