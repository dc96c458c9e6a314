// A text that holds a secret (a token, the database passphrase). Its bytes are overwritten
// with zeros when it is released or replaced, it is never copied by accident, and it has no
// formatter or stream output, so it cannot end up in a log line.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

namespace marvolt {

class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string_view text);
  explicit SecretString(const char* text) : SecretString(std::string_view(text)) {}
  // Takes the text over and wipes the source's bytes.
  explicit SecretString(std::string&& text);
  ~SecretString();

  SecretString(SecretString&& other) noexcept;
  SecretString& operator=(SecretString&& other) noexcept;
  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;

  // An explicit second copy (the pool keeps its own passphrase for later connections).
  SecretString clone() const { return SecretString(view()); }

  // Appends bytes; a buffer outgrown on the way is wiped before it is freed.
  void append(std::string_view bytes);
  // Wipes the bytes and leaves the text empty.
  void clear();

  std::string_view view() const { return value_; }
  const char* c_str() const { return value_.c_str(); }
  size_t size() const { return value_.size(); }
  bool empty() const { return value_.empty(); }

  bool operator==(const SecretString& other) const { return value_ == other.value_; }

  friend std::ostream& operator<<(std::ostream&, const SecretString&) = delete;

 private:
  void reserve_heap(size_t n);

  // Always kept on the heap (capacity beyond the short-string buffer), so that moving hands
  // over the pointer and leaves no copy of the bytes behind.
  std::string value_;
};

// Overwrites the bytes of an ordinary string holding a secret before it is dropped.
void wipe(std::string& text);

}  // namespace marvolt
