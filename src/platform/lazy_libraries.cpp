/*
 * Opens shared libraries in groups on first need and fills the pointers of the functions listed
 * for each group. Each group's table pairs a function name with its pointer, and
 * load_lazy_libraries runs bind_group once per group, then the group's hook if one is set. A
 * missing library or function ends in fatal. The order of g_lazy_groups must match the numbers of
 * LazyLibraries, since group_of indexes with them.
 */
#include "platform/lazy_libraries.hpp"

#include <dlfcn.h>

#include <array>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/fatal.hpp"

// The pointers behind the entries of lazy_libraries.S, one per listed function.
#define MV_LAZY_SYMBOL(name) extern "C" void* marvolt_lazy_ptr_##name;
#include "platform/lazy_archives.def"
#include "platform/lazy_desktop.def"
#include "platform/lazy_documents.def"
#include "platform/lazy_media.def"
#include "platform/lazy_network.def"
#undef MV_LAZY_SYMBOL

namespace marvolt::platform {

namespace {

struct LazyEntry {
  const char* name;
  void** pointer;
};

#define MV_LAZY_SYMBOL(name) {#name, &marvolt_lazy_ptr_##name},
constexpr LazyEntry kMediaEntries[] = {
#include "platform/lazy_media.def"
};
constexpr LazyEntry kNetworkEntries[] = {
#include "platform/lazy_network.def"
};
constexpr LazyEntry kDocumentEntries[] = {
#include "platform/lazy_documents.def"
};
constexpr LazyEntry kDesktopEntries[] = {
#include "platform/lazy_desktop.def"
};
constexpr LazyEntry kArchiveEntries[] = {
#include "platform/lazy_archives.def"
};
#undef MV_LAZY_SYMBOL

struct LazyGroup {
  const char* what;     // names the group in a fatal error: "the media libraries"
  const char* sonames;  // as the build found them, separated by ':'
  std::span<const LazyEntry> entries;
  // A once_flag can be neither copied nor moved, so the groups are built in place and passed by
  // reference.
  std::once_flag opened;
  void (*loaded_hook)() = nullptr;
};

// In the order of LazyLibraries.
std::array<LazyGroup, 5> g_lazy_groups = {{
    {"media", MARVOLT_LAZY_MEDIA_SONAMES, kMediaEntries, {}, nullptr},
    {"network", MARVOLT_LAZY_NETWORK_SONAMES, kNetworkEntries, {}, nullptr},
    {"document", MARVOLT_LAZY_DOCUMENTS_SONAMES, kDocumentEntries, {}, nullptr},
    {"desktop", MARVOLT_LAZY_DESKTOP_SONAMES, kDesktopEntries, {}, nullptr},
    {"archive", MARVOLT_LAZY_ARCHIVES_SONAMES, kArchiveEntries, {}, nullptr},
}};

std::vector<std::string> split_sonames(std::string_view all) {
  std::vector<std::string> out;
  while (!all.empty()) {
    const auto sep = all.find(':');
    out.emplace_back(all.substr(0, sep));
    // The last piece ends here: npos + 1 wraps to 0, so removing that prefix would repeat the
    // piece for ever. "a.so:b.so" gives two names.
    if (sep == std::string_view::npos) break;
    all.remove_prefix(sep + 1);
  }
  return out;
}

void bind_group(const LazyGroup& group) {
  std::vector<void*> handles;
  for (const auto& soname : split_sonames(group.sonames)) {
    // RTLD_NOW reports unresolved symbols here and not at some later call. RTLD_LOCAL keeps the
    // names out of the global scope, so dlsym has to ask each handle. The handles stay open
    // because the bound pointers lead into them.
    void* h = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
      const char* why = ::dlerror();
      fatal(std::string("cannot load the ") + group.what + " library " + soname, why != nullptr ? why : "");
    }
    handles.push_back(h);
  }
  for (const LazyEntry& e : group.entries) {
    void* found = nullptr;
    for (void* h : handles)
      if ((found = ::dlsym(h, e.name)) != nullptr) break;
    if (found == nullptr) fatal(std::string("the ") + group.what + " libraries lack the function", e.name);
    *e.pointer = found;
  }
}

LazyGroup& group_of(LazyLibraries which) { return g_lazy_groups[static_cast<size_t>(which)]; }

}  // namespace

void load_lazy_libraries(LazyLibraries which) {
  LazyGroup& group = group_of(which);
  // Other threads wait here until binding and hook are done; a hook that loaded its own group
  // again would wait on itself.
  std::call_once(group.opened, [&group] {
    bind_group(group);
    if (group.loaded_hook != nullptr) group.loaded_hook();
  });
}

void on_lazy_libraries_loaded(LazyLibraries which, void (*hook)()) { group_of(which).loaded_hook = hook; }

}  // namespace marvolt::platform

extern "C" __attribute__((visibility("hidden"))) void marvolt_lazy_resolve_group(int group) {
  marvolt::platform::load_lazy_libraries(static_cast<marvolt::platform::LazyLibraries>(group));
}
