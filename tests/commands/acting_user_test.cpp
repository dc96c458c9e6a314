// Who acts, when the keychain cannot be read: the file store's read of the session token fails
// for want of a free file descriptor (EMFILE), as a busy process meets it. The answer is the
// keychain's failure, never "Not authenticated", and the session is there as before once the
// descriptors are back.
#include <gtest/gtest.h>

#include <functional>

#include <sys/resource.h>
#include <unistd.h>

#include "build_config.hpp"
#include "commands/acting_user.hpp"
#include "security/keychain.hpp"
#include "support/file_keychain_session.hpp"
#include "support/test_db.hpp"

namespace marvolt::commands {
namespace {

using namespace marvolt::testing;

// No file can be opened while it lives: the soft limit on descriptors is the lowest free one.
class NoFreeDescriptors {
 public:
  NoFreeDescriptors() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    const int lowest_free = ::dup(0);
    ::close(lowest_free);
    rlimit none = saved_;
    none.rlim_cur = static_cast<rlim_t>(lowest_free);
    ::setrlimit(RLIMIT_NOFILE, &none);
  }
  ~NoFreeDescriptors() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

TEST(ActingUser, AKeychainThatCannotBeReadIsAKeychainErrorAndSignsNobodyOut) {
  TestDb db;
  SignedInUser me{db};
  TempDir keyring;
  const auto token = me.keychain().peek(build::APP_IDENTIFIER, security::SESSION_ACCESS).value();
  auto files = file_keychain_session(keyring, token);
  security::ensure_legacy_session_migrated();  // once per process, and not the subject here

  const struct Reader {
    const char* name;
    std::function<Result<std::string>()> read;
  } readers[] = {
      {"the signed-in user", [] { return require_signed_in_user(); }},
      {"the user a write acts for", [&] { return require_acting_user(me.id()); }},
      {"the signed-in user, if any",
       []() -> Result<std::string> { return MV_TRY(signed_in_user_if_any()).value_or("nobody"); }},
      {"the session's user", []() -> Result<std::string> { return MV_TRY(security::session_user_id()).value_or("nobody"); }},
  };
  for (const Reader& reader : readers) {
    SCOPED_TRACE(reader.name);
    Result<std::string> unreadable = std::string();
    {
      NoFreeDescriptors busy;
      unreadable = reader.read();
    }
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().kind(), AppError::Kind::Keychain) << unreadable.error().display();
    EXPECT_NE(unreadable.error().message().find(security::SESSION_ACCESS), std::string::npos);
    EXPECT_NE(unreadable.error().message().find("Too many open files"), std::string::npos)
        << unreadable.error().display();
    // A moment later, the same read names the user: the token was never touched.
    EXPECT_EQ(reader.read().value(), me.id());
  }
  auto stored = files->get(build::APP_IDENTIFIER, security::SESSION_ACCESS);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->view(), token);
}

}  // namespace
}  // namespace marvolt::commands
