// What the administrator benchmarks share: a signed-in administrator in an in-memory keychain,
// and libcurl's body sink for the bare floors.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "build_config.hpp"
#include "config/paths.hpp"
#include "platform/keychain.hpp"
#include "security/keychain.hpp"
#include "support/temp_dir.hpp"

namespace marvolt::bench {

inline void sign_in_bench_admin() {
  static testing::TempDir root;
  config::APP_ROOT_DIR.set(root.path());
  auto store = std::make_shared<platform::MemoryKeychainStore>();
  (void)store->set(build::APP_IDENTIFIER, security::ADMIN_ACCESS_TOKEN, "bench-admin-token");
  (void)store->set(build::APP_IDENTIFIER, security::DEVICE_ID, "11111111-2222-4333-8444-555555555555");
  platform::set_keychain_store(store);
}

inline size_t collect_body(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

}  // namespace marvolt::bench
