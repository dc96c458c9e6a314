/*
 * Binds every function listed in media_symbols.def to its address in the media libraries, once per
 * process. resolve_all opens all the libraries first and then looks each name up in them, and
 * load_media_libraries guards it with g_resolved and runs the hook afterwards. The hook has to be
 * set before that first load, because later it is stored but not run.
 */
#include "platform/media_libraries.hpp"

#include <dlfcn.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/fatal.hpp"

// The pointers behind the entries of media_libraries.S, one per listed function.
#define MV_MEDIA_SYMBOL(name) extern "C" void* marvolt_media_ptr_##name;
#include "platform/media_symbols.def"
#undef MV_MEDIA_SYMBOL

namespace marvolt::platform {

namespace {

struct Entry {
  const char* name;
  void** pointer;
};

constexpr Entry kEntries[] = {
#define MV_MEDIA_SYMBOL(name) {#name, &marvolt_media_ptr_##name},
#include "platform/media_symbols.def"
#undef MV_MEDIA_SYMBOL
};

// The libraries' sonames, as the build found them (MARVOLT_MEDIA_SONAMES, separated by ':').
std::vector<std::string> sonames() {
  std::vector<std::string> out;
  std::string_view all = MARVOLT_MEDIA_SONAMES;
  while (!all.empty()) {
    const auto sep = all.find(':');
    out.emplace_back(all.substr(0, sep));
    // Without this break npos + 1 would wrap to 0 and the last soname would be added again without
    // end.
    if (sep == std::string_view::npos) break;
    all.remove_prefix(sep + 1);
  }
  return out;
}

void resolve_all() {
  std::vector<void*> handles;
  for (const auto& soname : sonames()) {
    void* h = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
      // dlerror is read at once, since a further dl call could replace its text; it may be null.
      const char* why = ::dlerror();
      fatal("cannot load the media library " + soname, why != nullptr ? why : "");
    }
    handles.push_back(h);
  }
  for (const Entry& e : kEntries) {
    void* found = nullptr;
    for (void* h : handles)
      if ((found = ::dlsym(h, e.name)) != nullptr) break;
    if (found == nullptr) fatal("the media libraries lack the function", e.name);
    *e.pointer = found;
  }
}

std::once_flag g_resolved;
void (*g_loaded_hook)() = nullptr;

}  // namespace

void load_media_libraries() {
  std::call_once(g_resolved, [] {
    resolve_all();
    if (g_loaded_hook != nullptr) g_loaded_hook();
  });
}

void on_media_libraries_loaded(void (*hook)()) { g_loaded_hook = hook; }

}  // namespace marvolt::platform

extern "C" __attribute__((visibility("hidden"))) void marvolt_media_resolve_all() {
  marvolt::platform::load_media_libraries();
}
