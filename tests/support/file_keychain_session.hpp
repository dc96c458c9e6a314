// The signed-in user's session moved into a file store, made the process's keychain, for tests
// whose keychain reads must fail for real: the store's files are what a read opens.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "build_config.hpp"
#include "platform/keychain.hpp"
#include "security/keychain.hpp"
#include "support/temp_dir.hpp"

namespace marvolt::testing {

// A file store under `dir` holding `access_token`, in place of the process's keychain.
inline std::shared_ptr<platform::FileKeychainStore> file_keychain_session(const TempDir& dir,
                                                                           const std::string& access_token) {
  auto files = std::make_shared<platform::FileKeychainStore>(dir / "keyring");
  EXPECT_TRUE(files->set(build::APP_IDENTIFIER, security::SESSION_ACCESS, access_token));
  platform::set_keychain_store(files);
  return files;
}

// The same, with a refresh token that cannot be read: a folder stands where the item's file
// should be, so its read fails (EISDIR) as a damaged store's does.
inline std::shared_ptr<platform::FileKeychainStore> file_keychain_session_without_a_readable_refresh(
    const TempDir& dir, const std::string& access_token) {
  auto files = file_keychain_session(dir, access_token);
  std::filesystem::create_directory(files->item_path(build::APP_IDENTIFIER, security::SESSION_REFRESH));
  return files;
}

}  // namespace marvolt::testing
