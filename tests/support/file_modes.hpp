// File modes in tests: what a path's permission bits are, and a umask for one test.
#pragma once

#include <filesystem>

#include <sys/stat.h>

namespace marvolt::testing {

// The permission bits of the path itself (a link is not followed); 0 when it is missing.
inline unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Sets the process's umask until the end of the scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t m) : old_(::umask(m)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

}  // namespace marvolt::testing
