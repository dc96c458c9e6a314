/*
 * Checks a raw key by arithmetic on the curve's field, then lets OpenSSL verify the signature with
 * it. Verification starts with the key check, so a malformed key is reported as such and not as a
 * bad signature. Failures that come from OpenSSL take their text from its error queue, which is
 * emptied on the way out.
 */
#include "security/ed25519.hpp"

#include <array>
#include <memory>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>

namespace marvolt::security {

namespace {

struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};

// Takes the earliest queued error and drops the rest, so that a later failure on this thread does
// not report them; the fallback serves when the queue is empty.
std::string openssl_error(std::string_view fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace

Result<void> check_ed25519_public_key(std::span<const uint8_t> key) {
  if (key.size() != kEd25519PublicKeyBytes) return fail(AppError::security("public key must be 32 bytes"));
  std::array<uint8_t, kEd25519PublicKeyBytes> y_bytes{};
  std::copy(key.begin(), key.end(), y_bytes.begin());
  // The key is y in little-endian order with the sign of x in the top bit of the last byte, so
  // that bit is taken out before y is read as a number.
  const bool x_negative = (y_bytes[31] & 0x80) != 0;
  y_bytes[31] &= 0x7f;

  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  Bn p(BN_new()), y(BN_lebin2bn(y_bytes.data(), static_cast<int>(y_bytes.size()), nullptr)), d(BN_new()),
      one(BN_new()), yy(BN_new()), num(BN_new()), den(BN_new()), den_inv(BN_new()), xx(BN_new());
  if (!ctx || !p || !y || !d || !one || !yy || !num || !den || !den_inv || !xx)
    return fail(AppError::security(openssl_error("out of memory")));

  // p = 2^255 - 19; d = -121665 / 121666 mod p.
  BN_set_bit(p.get(), 255);
  BN_sub_word(p.get(), 19);
  // Without this a point could have two encodings: p + 1 would stand for the same y as 1.
  if (BN_cmp(y.get(), p.get()) >= 0) return fail(AppError::security("point decompression failed: y is not below the field prime"));
  BN_one(one.get());
  Bn a(BN_new()), b(BN_new());
  if (!a || !b) return fail(AppError::security(openssl_error("out of memory")));
  BN_set_word(a.get(), 121665);
  // p - 121665 is -121665 modulo p, which keeps the number non-negative.
  BN_sub(a.get(), p.get(), a.get());
  BN_set_word(b.get(), 121666);
  if (!BN_mod_inverse(b.get(), b.get(), p.get(), ctx.get())) return fail(AppError::security(openssl_error("inverse failed")));
  BN_mod_mul(d.get(), a.get(), b.get(), p.get(), ctx.get());

  // From here x² = num / den, with num = y² - 1 and den = d·y² + 1.
  BN_mod_sqr(yy.get(), y.get(), p.get(), ctx.get());
  BN_mod_sub(num.get(), yy.get(), one.get(), p.get(), ctx.get());
  BN_mod_mul(den.get(), d.get(), yy.get(), p.get(), ctx.get());
  BN_mod_add(den.get(), den.get(), one.get(), p.get(), ctx.get());
  if (!BN_mod_inverse(den_inv.get(), den.get(), p.get(), ctx.get()))
    return fail(AppError::security("point decompression failed: no inverse"));
  BN_mod_mul(xx.get(), num.get(), den_inv.get(), p.get(), ctx.get());
  // Happens for y = 1 or y = p - 1, where num is 0. The bytes 01, thirty zeros and 80 give y = 1
  // with the sign set and are refused.
  if (BN_is_zero(xx.get())) {
    if (x_negative) return fail(AppError::security("point decompression failed: x is zero but its sign bit is set"));
    return {};
  }
  // Only the existence of a root matters: a nonzero x has two, r and p - r, so either sign is
  // valid. A non-square yields null and queues an error, hence the clearing before the result is
  // judged.
  Bn x(BN_mod_sqrt(nullptr, xx.get(), p.get(), ctx.get()));
  ERR_clear_error();
  if (!x) return fail(AppError::security("point decompression failed: not a point of the curve"));
  return {};
}

Result<void> verify_ed25519(std::span<const uint8_t> key, std::span<const uint8_t> message,
                            std::span<const uint8_t> signature) {
  if (auto valid = check_ed25519_public_key(key); !valid) return valid;
  if (signature.size() != kEd25519SignatureBytes) return fail(AppError::security("signature must be 64 bytes"));
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
  if (!pkey) return fail(AppError::security(openssl_error("the key was not accepted")));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // No digest is named because Ed25519 does its own hashing; the message must then go through in
  // one call.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    return fail(AppError::security(openssl_error("verification could not start")));
  // Only 1 means verified; a mismatch and an internal error both end here.
  if (EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) != 1)
    return fail(AppError::security(openssl_error("signature error")));
  ERR_clear_error();
  return {};
}

}  // namespace marvolt::security
