#include "core/digest.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>

#include <fmt/format.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace marvolt {

std::string hex_lower(const uint8_t* data, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 0x0f];
  }
  return out;
}

// The low-level SHA-512 calls are deprecated in OpenSSL 3 but kept: they are the only ones that
// let a hash state be copied without allocating.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
bool pbkdf2_hmac_sha512(std::string_view passphrase, const uint8_t* salt, size_t salt_size, int iterations,
                        uint8_t* out, size_t out_size) {
  constexpr size_t kBlock = SHA512_CBLOCK, kDigest = SHA512_DIGEST_LENGTH;
  std::array<uint8_t, kBlock> key{};
  if (passphrase.size() > kBlock) {
    if (SHA512(reinterpret_cast<const uint8_t*>(passphrase.data()), passphrase.size(), key.data()) == nullptr)
      return false;
  } else {
    std::copy(passphrase.begin(), passphrase.end(), key.begin());
  }
  std::array<uint8_t, kBlock> pad;
  SHA512_CTX inner, outer, ctx;
  for (size_t i = 0; i < kBlock; ++i) pad[i] = key[i] ^ 0x36;
  bool ok = SHA512_Init(&inner) == 1 && SHA512_Update(&inner, pad.data(), kBlock) == 1;
  for (size_t i = 0; i < kBlock; ++i) pad[i] = key[i] ^ 0x5c;
  ok = ok && SHA512_Init(&outer) == 1 && SHA512_Update(&outer, pad.data(), kBlock) == 1;
  std::array<uint8_t, kDigest> u, t;
  for (uint32_t block = 1; ok && out_size > 0; ++block) {
    const uint8_t index[4] = {static_cast<uint8_t>(block >> 24), static_cast<uint8_t>(block >> 16),
                              static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block)};
    ctx = inner;
    ok = SHA512_Update(&ctx, salt, salt_size) == 1 && SHA512_Update(&ctx, index, sizeof index) == 1 &&
         SHA512_Final(u.data(), &ctx) == 1;
    ctx = outer;
    ok = ok && SHA512_Update(&ctx, u.data(), kDigest) == 1 && SHA512_Final(u.data(), &ctx) == 1;
    t = u;
    for (int i = 1; ok && i < iterations; ++i) {
      ctx = inner;
      SHA512_Update(&ctx, u.data(), kDigest);
      SHA512_Final(u.data(), &ctx);
      ctx = outer;
      SHA512_Update(&ctx, u.data(), kDigest);
      SHA512_Final(u.data(), &ctx);
      for (size_t j = 0; j < kDigest; ++j) t[j] ^= u[j];
    }
    const size_t n = std::min(out_size, kDigest);
    std::copy_n(t.begin(), n, out);
    out += n;
    out_size -= n;
  }
  OPENSSL_cleanse(key.data(), key.size());
  OPENSSL_cleanse(pad.data(), pad.size());
  OPENSSL_cleanse(u.data(), u.size());
  OPENSSL_cleanse(t.data(), t.size());
  OPENSSL_cleanse(&inner, sizeof inner);
  OPENSSL_cleanse(&outer, sizeof outer);
  OPENSSL_cleanse(&ctx, sizeof ctx);
  return ok;
}
#pragma GCC diagnostic pop

std::string sha256_hex(std::string_view bytes) {
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), digest);
  return hex_lower(digest, sizeof digest);
}

namespace {

void draw_random_bytes(uint8_t* out, size_t n) {
  // The process cannot go on safely without a working generator.
  if (n > 0 && RAND_bytes(out, static_cast<int>(n)) != 1) throw std::runtime_error("CSPRNG failure");
}

// The UUID of 16 bytes (random ones, or the start of a name's digest): the version and variant
// bits set, then written as 8-4-4-4-12 lowercase hexadecimal digits.
std::string uuid_of_bytes(const uint8_t* bytes, uint8_t version) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(36, '-');
  size_t at = 0;
  for (size_t i = 0; i < 16; ++i) {
    uint8_t b = bytes[i];
    if (i == 6) b = static_cast<uint8_t>((b & 0x0f) | (version << 4));
    if (i == 8) b = static_cast<uint8_t>((b & 0x3f) | 0x80);
    if (i == 4 || i == 6 || i == 8 || i == 10) ++at;
    out[at++] = kDigits[b >> 4];
    out[at++] = kDigits[b & 0x0f];
  }
  return out;
}

int uuid_hex_value(char ch) {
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

std::vector<uint8_t> random_bytes(size_t n) {
  std::vector<uint8_t> out(n);
  draw_random_bytes(out.data(), n);
  return out;
}

std::string new_uuid_v4() {
  uint8_t b[16];
  draw_random_bytes(b, sizeof b);
  return uuid_of_bytes(b, 4);
}

std::string uuid_v5(std::string_view ns, std::string_view name) {
  std::string input;
  input.reserve(16 + name.size());
  for (size_t i = 0; i + 1 < ns.size(); ++i) {
    if (ns[i] == '-') continue;
    input.push_back(static_cast<char>(uuid_hex_value(ns[i]) * 16 + uuid_hex_value(ns[i + 1])));
    ++i;
  }
  input.append(name);
  std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
  if (!sha1_into(input, digest.data()))
    SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest.data());
  return uuid_of_bytes(digest.data(), 5);
}

std::string UuidSource::next() {
  if (used_ + kUuidBytes > filled_) {
    // 4 UUIDs at the first draw, twice as many at each later one, up to the pool's size.
    filled_ = std::min(pool_.size(), filled_ == 0 ? 4 * kUuidBytes : 2 * filled_);
    draw_random_bytes(pool_.data(), filled_);
    used_ = 0;
  }
  std::string out = uuid_of_bytes(pool_.data() + used_, 4);
  used_ += kUuidBytes;
  return out;
}

void base64_encode_into(char* out, const uint8_t* bytes, size_t size) {
  // The encoder counts in int: a larger input goes through in slices of whole groups of three.
  constexpr size_t kSlice = size_t{3} << 28;
  auto* text = reinterpret_cast<uint8_t*>(out);
  while (size > kSlice) {
    text += EVP_EncodeBlock(text, bytes, static_cast<int>(kSlice));
    bytes += kSlice;
    size -= kSlice;
  }
  EVP_EncodeBlock(text, bytes, static_cast<int>(size));
}

std::string base64_encode(std::string_view bytes) {
  // The text is written once, straight into its buffer (the encoder's closing NUL lands on the
  // string's own terminator).
  // The size passed to the operation is not used: this library's string may pass its new
  // capacity there instead.
  const size_t length = base64_length(bytes.size());
  std::string out;
  out.resize_and_overwrite(length, [&](char* text, size_t) {
    base64_encode_into(text, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return length;
  });
  return out;
}

namespace {

constexpr int decode_char(char c, bool url) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (!url && c == '+') return 62;
  if (!url && c == '/') return 63;
  if (url && c == '-') return 62;
  if (url && c == '_') return 63;
  return -1;
}

// Each byte's value in the standard (+/) or the URL-safe (-_) alphabet; -1 outside it.
using DecodeTable = std::array<int8_t, 256>;
constexpr DecodeTable decode_table(bool url) {
  DecodeTable t{};
  for (int c = 0; c < 256; ++c) t[static_cast<size_t>(c)] = static_cast<int8_t>(decode_char(static_cast<char>(c), url));
  return t;
}
constexpr DecodeTable kStandardTable = decode_table(false);
constexpr DecodeTable kUrlTable = decode_table(true);

// Lenient: any trailing padding, and bits beyond the data ignored. Written straight into the
// result, a group of four symbols at a time.
std::optional<std::string> decode(std::string_view text, bool url) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  const size_t n = text.size();
  if (n % 4 == 1) return std::nullopt;
  const DecodeTable& table = url ? kUrlTable : kStandardTable;
  const auto* in = reinterpret_cast<const uint8_t*>(text.data());
  bool valid = true;
  std::string out;
  // The size passed to the operation is not used: this library's string may pass its new
  // capacity there instead.
  out.resize_and_overwrite(n / 4 * 3 + (n % 4 == 0 ? 0 : n % 4 - 1), [&](char* o, size_t) {
    size_t i = 0, w = 0;
    for (; i + 4 <= n; i += 4) {
      const int a = table[in[i]], b = table[in[i + 1]], c = table[in[i + 2]], d = table[in[i + 3]];
      if ((a | b | c | d) < 0) {
        valid = false;
        return size_t{0};
      }
      const uint32_t acc = (static_cast<uint32_t>(a) << 18) | (static_cast<uint32_t>(b) << 12) |
                           (static_cast<uint32_t>(c) << 6) | static_cast<uint32_t>(d);
      o[w++] = static_cast<char>(acc >> 16);
      o[w++] = static_cast<char>((acc >> 8) & 0xff);
      o[w++] = static_cast<char>(acc & 0xff);
    }
    if (i < n) {  // two or three symbols left: one or two bytes
      uint32_t acc = 0;
      for (size_t k = i; k < n; ++k) {
        const int v = table[in[k]];
        if (v < 0) {
          valid = false;
          return size_t{0};
        }
        acc = (acc << 6) | static_cast<uint32_t>(v);
      }
      if (n - i == 2) {
        o[w++] = static_cast<char>((acc >> 4) & 0xff);
      } else {
        o[w++] = static_cast<char>((acc >> 10) & 0xff);
        o[w++] = static_cast<char>((acc >> 2) & 0xff);
      }
    }
    return w;
  });
  if (!valid) return std::nullopt;
  return out;
}

}  // namespace

std::expected<std::string, std::string> base64_decode_strict(std::string_view text) {
  auto invalid_symbol = [&](size_t at) {
    return std::unexpected(
        fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned>(static_cast<uint8_t>(text[at])), at));
  };
  const size_t n = text.size();
  const size_t rem = n % 4;
  // A stray last byte (a line break, say) is named as such rather than as a bad length.
  if (rem == 1 && text[n - 1] != '=' && decode_char(text[n - 1], false) < 0) return invalid_symbol(n - 1);
  // Every group but the last holds four symbols and no padding.
  const size_t body = rem != 0 ? n - rem : (n >= 4 ? n - 4 : 0);
  std::string out;
  out.reserve(n / 4 * 3);
  for (size_t i = 0; i < body; i += 4) {
    uint32_t acc = 0;
    for (size_t k = i; k < i + 4; ++k) {
      const int v = decode_char(text[k], false);
      if (v < 0) return invalid_symbol(k);
      acc = (acc << 6) | static_cast<uint32_t>(v);
    }
    out.push_back(static_cast<char>(acc >> 16));
    out.push_back(static_cast<char>((acc >> 8) & 0xff));
    out.push_back(static_cast<char>(acc & 0xff));
  }
  // The last group: symbols, then padding that may not start before its third place.
  size_t symbols = 0;
  size_t padding = 0;
  size_t first_pad = 0;
  uint32_t acc = 0;
  for (size_t i = 0; body + i < n; ++i) {
    const size_t at = body + i;
    if (text[at] == '=') {
      if (i % 4 < 2) return invalid_symbol(padding > 0 ? first_pad : at);
      if (padding == 0) first_pad = at;
      ++padding;
      continue;
    }
    if (padding > 0) return invalid_symbol(first_pad);
    const int v = decode_char(text[at], false);
    if (v < 0) return invalid_symbol(at);
    acc = (acc << 6) | static_cast<uint32_t>(v);
    ++symbols;
  }
  if (n > 0 && symbols < 2) return std::unexpected(fmt::format("Invalid input length: {}", body + symbols));
  if ((symbols + padding) % 4 != 0) return std::unexpected(std::string("Invalid padding"));
  // A last symbol that carries bits no byte uses has more than one spelling: refused.
  const size_t bits = symbols * 6 % 8;
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    const size_t last = body + symbols - 1;
    return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.",
                                       static_cast<unsigned>(static_cast<uint8_t>(text[last])), last));
  }
  acc >>= bits;
  for (size_t k = symbols * 6 / 8; k > 0; --k) out.push_back(static_cast<char>((acc >> (8 * (k - 1))) & 0xff));
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) { return decode(text, false); }
std::optional<std::string> base64url_decode(std::string_view text) { return decode(text, true); }

}  // namespace marvolt
