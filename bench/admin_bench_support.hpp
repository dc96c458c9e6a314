// What the administrator benchmarks share: a signed-in administrator in an in-memory keychain,
// libcurl's body sink for the bare floors, and sends spread over 16 threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "build_config.hpp"
#include "config/paths.hpp"
#include "platform/keychain.hpp"
#include "security/keychain.hpp"
#include "support/admin_session.hpp"
#include "support/temp_dir.hpp"

namespace marvolt::bench {

inline void sign_in_bench_admin() {
  static testing::TempDir root;
  config::APP_ROOT_DIR.set(root.path());
  auto store = std::make_shared<platform::MemoryKeychainStore>();
  (void)store->set(build::APP_IDENTIFIER, security::ADMIN_ACCESS_TOKEN, "bench-admin-token");
  (void)testing::record_admin_owner(*store);
  (void)store->set(build::APP_IDENTIFIER, security::DEVICE_ID, "11111111-2222-4333-8444-555555555555");
  platform::set_keychain_store(store);
}

inline size_t collect_body(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// `calls` sends spread over 16 threads, each send given its thread's number; the seconds they took.
template <class Send>
double sixteen_in_flight(int calls, Send&& send) {
  std::atomic<int> next{0};
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t)
    threads.emplace_back([&, t] {
      while (next.fetch_add(1) < calls) send(t);
    });
  for (auto& th : threads) th.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace marvolt::bench
