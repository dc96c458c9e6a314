// Session tokens from the server: the raw text as it comes, and tokens whose header and claims
// are the input, signed with a key of the target's own installed in place of the server's, so
// that the claim readers behind the signature check are reached.
#include "fuzz/fuzz_support.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "core/digest.hpp"
#include "security/jwt.hpp"

namespace security = marvolt::security;

namespace {

EVP_PKEY* signing_key() {
  static EVP_PKEY* key = [] {
    EVP_PKEY* k = EVP_RSA_gen(2048);
    if (k == nullptr) std::abort();
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, k);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    security::set_session_public_key_pem(std::string(data, static_cast<size_t>(size)));
    BIO_free(bio);
    return k;
  }();
  return key;
}

std::string base64url(std::string_view bytes) {
  std::string text = marvolt::base64_encode(bytes);
  for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

std::string signed_token(std::string_view header, std::string_view claims) {
  const std::string input = base64url(header) + "." + base64url(claims);
  std::string signature(512, '\0');
  size_t size = signature.size();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr || EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, signing_key()) != 1 ||
      EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &size,
                     reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1) {
    std::abort();
  }
  EVP_MD_CTX_free(ctx);
  signature.resize(size);
  return input + "." + base64url(signature);
}

constexpr std::string_view kHeader = R"({"alg":"RS256","typ":"JWT"})";

}  // namespace

void marvolt_fuzz_one(std::string_view bytes) {
  (void)signing_key();
  auto strict = security::jwt_validation();
  strict.now = 1'790'000'000;
  (void)security::decode_jwt_claims(bytes, strict);
  (void)security::decode_jwt_claims(bytes, security::jwt_lenient_validation());

  // "header\nclaims", or claims alone under the usual header.
  const size_t nl = bytes.find('\n');
  const std::string_view header = nl == std::string_view::npos ? kHeader : bytes.substr(0, nl);
  const std::string_view claims = nl == std::string_view::npos ? bytes : bytes.substr(nl + 1);
  const std::string token = signed_token(header, claims);
  if (auto read = security::decode_jwt_claims(token, strict)) {
    MV_FUZZ_CHECK(read->exp >= strict.now.value(), "an expired token passed: exp {}", read->exp);
  }
  (void)security::decode_jwt_claims(token, security::jwt_lenient_validation());
}

void marvolt_fuzz_seeds(marvolt::fuzz::Seeds& out) {
  const std::string claims =
      R"({"sub":"7c9e6679-7425-40de-944b-e07fc1f90ae7","exp":1800000000,"iat":1790000000,)"
      R"("email":"ana@example.org","perfil_rol":"facilitador","auth_role":"user","badges":["pionera"],)"
      R"("device_id":"d-1","iss":"marvolt-server","aud":["marvolt-client","x"]})";
  out.add("claims", claims);
  out.add("header_and_claims", std::string(kHeader) + "\n" + claims);
  out.add("token", signed_token(kHeader, claims));
  out.add("expired", R"({"sub":"u","exp":1,"iat":0,"email":"","auth_role":"user","device_id":"","iss":"marvolt-server","aud":"marvolt-client"})");
}
