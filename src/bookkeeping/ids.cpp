#include "bookkeeping/ids.hpp"

#include <array>
#include <cstdint>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "core/digest.hpp"

namespace marvolt::bookkeeping {

namespace {

int hex_value(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return 0;
}

// SHA-1 as the provider gives it, fetched once: SHA1() looks the algorithm up again at every
// call, which costs more than hashing an id's few bytes. The ids of a group's dues are worked out
// by the thousand each time its accounts are shown.
const EVP_MD* sha1_md() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  return md;
}

// The digest through one context per thread, set up again for each id: EVP_Digest makes and
// frees a context at every call. False when the provider cannot give it.
bool sha1_into(std::string_view input, unsigned char* digest) {
  struct Contexto {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Contexto() { EVP_MD_CTX_free(ctx); }
  };
  thread_local const Contexto contexto;
  const EVP_MD* md = sha1_md();
  if (md == nullptr || contexto.ctx == nullptr) return false;
  unsigned int n = 0;
  return EVP_DigestInit_ex2(contexto.ctx, md, nullptr) == 1 &&
         EVP_DigestUpdate(contexto.ctx, input.data(), input.size()) == 1 &&
         EVP_DigestFinal_ex(contexto.ctx, digest, &n) == 1 && n == SHA_DIGEST_LENGTH;
}

}  // namespace

std::string uuid_v5(std::string_view ns, std::string_view name) {
  std::string input;
  input.reserve(16 + name.size());
  for (size_t i = 0; i + 1 < ns.size(); ++i) {
    if (ns[i] == '-') continue;
    input.push_back(static_cast<char>(hex_value(ns[i]) * 16 + hex_value(ns[i + 1])));
    ++i;
  }
  input.append(name);
  std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
  if (!sha1_into(input, digest.data()))
    SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest.data());
  digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x50);
  digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);
  // 8-4-4-4-12 hex digits, written in place.
  constexpr char kHex[] = "0123456789abcdef";
  std::string out(36, '-');
  size_t at = 0;
  for (size_t i = 0; i < 16; ++i) {
    if (at == 8 || at == 13 || at == 18 || at == 23) ++at;
    out[at++] = kHex[digest[i] >> 4];
    out[at++] = kHex[digest[i] & 0x0F];
  }
  return out;
}

}  // namespace marvolt::bookkeeping
