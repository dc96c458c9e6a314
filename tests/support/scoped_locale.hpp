// The process's C locale set as the window sets it from the environment (GTK calls
// setlocale(LC_ALL, "")), for the object's life; the old one comes back at the end.
#pragma once

#include <clocale>
#include <string>

namespace marvolt::testing {

// The locales whose rules differ where data is concerned: Turkish maps "I" to a dotless "ı"
// (no one-byte lower case), German writes a decimal comma. scripts/setup generates both.
inline constexpr const char* kDataLocales[] = {"tr_TR.UTF-8", "de_DE.UTF-8"};

class ScopedLocale {
 public:
  explicit ScopedLocale(const char* name) {
    if (const char* old = std::setlocale(LC_ALL, nullptr)) old_ = old;
    ok_ = std::setlocale(LC_ALL, name) != nullptr;
  }
  ~ScopedLocale() { std::setlocale(LC_ALL, old_.c_str()); }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

  // False when the locale is not installed.
  bool ok() const { return ok_; }

 private:
  std::string old_ = "C";
  bool ok_ = false;
};

}  // namespace marvolt::testing
