#include "support/test_tokens.hpp"

#include <chrono>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "core/digest.hpp"
#include "security/jwt.hpp"

namespace marvolt::testing {

namespace {

struct Pair {
  EVP_PKEY* key;
  std::string public_pem;
};

Pair make_pair() {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  if (key == nullptr) throw std::runtime_error("RSA key generation failed");
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, key);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(n));
  BIO_free(bio);
  return {key, pem};
}

const Pair& pair(bool foreign) {
  static const Pair own = make_pair();
  static const Pair other = make_pair();
  return foreign ? other : own;
}

std::string rsa_sign(EVP_PKEY* key, std::string_view data) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t len = 0;
  EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key);
  EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  std::string sig(len, '\0');
  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                 reinterpret_cast<const unsigned char*>(data.data()), data.size());
  EVP_MD_CTX_free(ctx);
  sig.resize(len);
  return sig;
}

}  // namespace

uint64_t unix_now_seconds() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

TokenKeys::TokenKeys() { security::set_session_public_key_pem(public_pem()); }
TokenKeys::~TokenKeys() { security::set_session_public_key_pem(std::nullopt); }

const std::string& TokenKeys::public_pem() { return pair(false).public_pem; }

std::string TokenKeys::base64url(std::string_view bytes) {
  std::string s = base64_encode(bytes);
  while (!s.empty() && s.back() == '=') s.pop_back();
  for (char& c : s) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return s;
}

std::string TokenKeys::sign(const nlohmann::ordered_json& header, const nlohmann::ordered_json& payload,
                            bool foreign_key) {
  const std::string signed_part = base64url(header.dump()) + "." + base64url(payload.dump());
  return signed_part + "." + base64url(rsa_sign(pair(foreign_key).key, signed_part));
}

std::string TokenKeys::sign_raw(std::string_view header, std::string_view payload) {
  const std::string signed_part = base64url(header) + "." + base64url(payload);
  return signed_part + "." + base64url(rsa_sign(pair(false).key, signed_part));
}

std::string TokenKeys::rs256(const nlohmann::ordered_json& payload) {
  return sign({{"alg", "RS256"}, {"typ", "JWT"}}, payload);
}

std::string TokenKeys::hs256(const nlohmann::ordered_json& payload, const std::string& secret) {
  const nlohmann::ordered_json header = {{"alg", "HS256"}, {"typ", "JWT"}};
  const std::string signed_part = base64url(header.dump()) + "." + base64url(payload.dump());
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(), mac, &len);
  return signed_part + "." + base64url(std::string_view(reinterpret_cast<const char*>(mac), len));
}

nlohmann::ordered_json TokenKeys::claims(const std::string& sub, uint64_t exp) {
  return {{"sub", sub},         {"exp", exp},
          {"iat", exp - 3600},  {"iss", "marvolt-server"},
          {"aud", "marvolt-client"}, {"email", "ana@example.org"},
          {"perfil_rol", "facilitador"}, {"auth_role", "usuario"},
          {"badges", {"pionera"}}, {"device_id", "d-1"}};
}

}  // namespace marvolt::testing
