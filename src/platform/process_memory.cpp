#include "platform/process_memory.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <thread>

namespace marvolt::platform {

// A large list and its reply take tens of megabytes for a moment, and taking fresh pages from
// the system again on every call (a page fault for each page) costs more than the rows
// themselves. So freed memory is kept: large blocks come from the allocator's arenas, not from
// a mapping of their own that is unmapped when freed, and up to 256 MiB freed at the top of an
// arena is kept.
//
// There are as many arenas as cores. With one arena for the whole process, the workers that
// fingerprint a folder or read tags side by side wait on its lock for most of their time (a
// folder took five times as long); with an arena per core, each worker's freed memory stays
// warm in its own arena, and the memory kept is bounded by the cores rather than the threads.
//
// The heap's next 128 MiB are taken at once and marked for huge pages where the system offers
// them (transparent huge pages on request): the first use of that memory, by the database's
// page caches and the first lists, then faults once per 2 MiB rather than once per 4 KiB. It
// stays reserved address space until it is used.
void keep_freed_memory() {
  constexpr size_t kKeptAtTop = size_t{256} << 20;
  constexpr size_t kHugeStretch = size_t{128} << 20;
  constexpr size_t kHugePage = size_t{2} << 20;
  mallopt(M_ARENA_MAX, static_cast<int>(std::max(2u, std::thread::hardware_concurrency())));
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptAtTop));
  void* stretch = std::malloc(kHugeStretch);
  if (stretch == nullptr) return;
  const auto begin = (reinterpret_cast<uintptr_t>(stretch) + kHugePage - 1) & ~(kHugePage - 1);
  const auto end = (reinterpret_cast<uintptr_t>(stretch) + kHugeStretch) & ~(kHugePage - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  std::free(stretch);  // below the trim threshold: the heap keeps the stretch
}

void return_freed_memory() { (void)malloc_trim(0); }

}  // namespace marvolt::platform
