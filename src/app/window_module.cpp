/*
 * Copies the bytes between the two module symbols into an in-memory file, has the dynamic loader
 * map it, and returns the address of its entry symbol; a step that fails ends the process through
 * cannot_load.
 */
#include "app/window_module.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include "core/fatal.hpp"

extern "C" const unsigned char marvolt_window_module[];
extern "C" const unsigned char marvolt_window_module_end[];

namespace marvolt::app {

namespace {

[[noreturn]] void cannot_load(std::string_view cause) { fatal("cannot load the window host", cause); }

}  // namespace

shell::window::ModuleEntry load_window_module() {
  // The dynamic loader opens files, so the bytes go into an anonymous in-memory file first.
  const int fd = ::memfd_create(shell::window::kModuleFile, MFD_CLOEXEC);
  if (fd < 0) cannot_load(std::strerror(errno));
  const unsigned char* at = marvolt_window_module;
  while (at < marvolt_window_module_end) {
    // One write may take only part of the bytes, so the loop moves on by what was taken and asks
    // for the rest.
    const ssize_t n = ::write(fd, at, static_cast<size_t>(marvolt_window_module_end - at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) cannot_load(std::strerror(errno));
    at += n;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  // The loader wants a path, so the descriptor must stay open until this returns. RTLD_NOW makes
  // an unresolved function fail here, not at its first call.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ::close(fd);  // the mapping outlives the descriptor
  if (!handle) cannot_load(::dlerror());
  void* entry = ::dlsym(handle, shell::window::kModuleEntry);
  if (!entry) cannot_load(::dlerror());
  // The handle is never closed, so the entry stays valid until the process ends.
  return reinterpret_cast<shell::window::ModuleEntry>(entry);
}

}  // namespace marvolt::app
