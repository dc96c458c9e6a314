// Digests, random identifiers and base64.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt {

// SHA-256 of the bytes as 64 lowercase hexadecimal characters.
std::string sha256_hex(std::string_view bytes);

// Cryptographically strong random bytes from the operating system's generator.
std::vector<uint8_t> random_bytes(size_t n);

// A random UUID version 4, lowercase and hyphenated (36 characters).
std::string new_uuid_v4();

// The name-based UUID version 5 (SHA-1) of the name under the namespace (hyphenated text),
// lowercase and hyphenated: every device that names one thing alike derives the same id for it.
std::string uuid_v5(std::string_view ns, std::string_view name);

// Random UUIDs version 4 for a writer that makes many on one thread: the random bytes of several
// are drawn from the generator at once (a few at the first draw, more at each later one, up to
// 64), so a UUID costs a fraction of a draw. Each is as new_uuid_v4 makes it. The bytes drawn
// are kept only until used and go with the source; a source serves one job and is not shared.
class UuidSource {
 public:
  std::string next();

 private:
  static constexpr size_t kUuidBytes = 16;
  std::array<uint8_t, 64 * kUuidBytes> pool_;  // only the bytes of the last draw are read
  size_t filled_ = 0;  // bytes drawn into the pool at the last draw
  size_t used_ = 0;
};

std::string hex_lower(const uint8_t* data, size_t n);

// PBKDF2 with HMAC-SHA-512: `out_size` bytes of key from the passphrase and the salt, as
// OpenSSL's PKCS5_PBKDF2_HMAC makes them, at about half its cost: the keyed inner and outer
// hash states are made once and copied for each iteration, where OpenSSL allocates and
// frees a context per iteration. False when the digest cannot be made.
bool pbkdf2_hmac_sha512(std::string_view passphrase, const uint8_t* salt, size_t salt_size, int iterations,
                        uint8_t* out, size_t out_size);

std::string base64_encode(std::string_view bytes);
// The length of the base64 text of `size` bytes.
constexpr size_t base64_length(size_t size) { return 4 * ((size + 2) / 3); }
// Writes the base64 text of the bytes at `out`, which has room for base64_length(size)
// characters and a closing NUL after them.
void base64_encode_into(char* out, const uint8_t* bytes, size_t size);
std::optional<std::string> base64_decode(std::string_view text);
// The standard alphabet with canonical padding only: a length that is a multiple of four, "="
// only to fill the last group, and no bits set beyond the data. The error describes the fault.
std::expected<std::string, std::string> base64_decode_strict(std::string_view text);
// The URL-safe alphabet without padding, as in JSON Web Tokens.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace marvolt
