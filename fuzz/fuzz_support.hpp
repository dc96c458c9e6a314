// What every fuzz target shares: a check that stops the run with a message, a temporary file
// for the readers that take a path or a descriptor, and the seeds each target writes with the
// program's own writers.
//
// Each target defines
//
//   void marvolt_fuzz_one(std::string_view bytes);       // one input
//   void marvolt_fuzz_seeds(marvolt::fuzz::Seeds& out);  // its first corpus
//
// and includes this header once, which gives libFuzzer its entry points. A target started with
// MARVOLT_FUZZ_SEEDS=<folder> writes its seeds there and ends; scripts/fuzz does that for an
// empty corpus.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace marvolt::fuzz {

// A property every input must keep; a broken one is a finding, reported as a crash.
#define MV_FUZZ_CHECK(cond, ...)                                                          \
  do {                                                                                    \
    if (!(cond)) {                                                                        \
      std::fprintf(stderr, "fuzz check failed: %s: %s\n", #cond,                          \
                   ::fmt::format(__VA_ARGS__).c_str());                                   \
      std::abort();                                                                       \
    }                                                                                     \
  } while (0)

class Seeds {
 public:
  explicit Seeds(std::filesystem::path folder) : folder_(std::move(folder)) {}
  void add(std::string_view name, std::string_view bytes) {
    std::ofstream out(folder_ / std::string(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write seed %.*s\n", static_cast<int>(name.size()), name.data());
      std::exit(1);
    }
    ++count_;
  }
  size_t count() const { return count_; }

 private:
  std::filesystem::path folder_;
  size_t count_ = 0;
};

// The input as a file of its own in memory, for readers that take a descriptor or a path
// (/proc/self/fd/N names it).
class MemoryFile {
 public:
  explicit MemoryFile(std::string_view bytes) : fd_(memfd_create("mv-fuzz", 0)) {
    if (fd_ < 0) std::abort();
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) std::abort();
      done += static_cast<size_t>(n);
    }
    ::lseek(fd_, 0, SEEK_SET);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile() { ::close(fd_); }
  int fd() const { return fd_; }
  std::string path() const { return fmt::format("/proc/self/fd/{}", fd_); }

 private:
  int fd_;
};

}  // namespace marvolt::fuzz

void marvolt_fuzz_one(std::string_view bytes);
void marvolt_fuzz_seeds(marvolt::fuzz::Seeds& out);

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* folder = std::getenv("MARVOLT_FUZZ_SEEDS"); folder != nullptr && *folder != '\0') {
    std::filesystem::create_directories(folder);
    marvolt::fuzz::Seeds seeds{std::filesystem::path(folder)};
    marvolt_fuzz_seeds(seeds);
    std::fprintf(stderr, "wrote %zu seeds to %s\n", seeds.count(), folder);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  marvolt_fuzz_one(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
