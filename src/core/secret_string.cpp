#include "core/secret_string.hpp"

#include <algorithm>
#include <utility>

#include <openssl/crypto.h>

namespace marvolt {

namespace {

// Longer than any short-string buffer, so the bytes never live inside the object itself.
constexpr size_t kMinCapacity = 32;

}  // namespace

void wipe(std::string& text) {
  if (text.capacity() > 0) OPENSSL_cleanse(text.data(), text.capacity());
  text.clear();
}

SecretString::SecretString(std::string_view text) {
  reserve_heap(text.size());
  value_.assign(text);
}

SecretString::SecretString(std::string&& text) : SecretString(std::string_view(text)) { wipe(text); }

SecretString::~SecretString() { wipe(value_); }

SecretString::SecretString(SecretString&& other) noexcept : value_(std::move(other.value_)) {
  // A moved-from heap string is left empty in its own short buffer; nothing remains to wipe.
  other.value_.clear();
}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
  if (this != &other) {
    wipe(value_);
    value_ = std::move(other.value_);
    other.value_.clear();
  }
  return *this;
}

void SecretString::reserve_heap(size_t n) {
  const size_t want = std::max(n, kMinCapacity);
  if (value_.capacity() >= want) return;
  std::string bigger;
  bigger.reserve(std::max(want, value_.capacity() * 2));
  bigger.assign(value_);
  wipe(value_);
  value_ = std::move(bigger);
}

void SecretString::append(std::string_view bytes) {
  reserve_heap(value_.size() + bytes.size());
  value_.append(bytes);
}

void SecretString::clear() { wipe(value_); }

}  // namespace marvolt
