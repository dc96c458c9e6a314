// A signed-in user on a real database with the product server played by a fake on loopback:
// the keychain in memory, the token clocks under the test's hand, events recorded.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "build_config.hpp"
#include "runtime/clock.hpp"
#include "session/tokens.hpp"
#include "security/keychain.hpp"
#include "support/fake_server.hpp"
#include "support/recording_app.hpp"
#include "support/test_db.hpp"
#include "support/test_tokens.hpp"

namespace marvolt::testing {

class SessionServerTest : public ::testing::Test {
 protected:
  static constexpr const char* kRefresh = "/api/auth/refresh";

  void SetUp() override {
    session::reset_refresh_state();
    runtime::set_clock(clock_);
    // The stored access token is read off the fixture's clock too, so a token the test makes
    // later is the stored one only when the test means it to be, however long set-up took.
    store(security::SESSION_ACCESS, token());
    store(security::SESSION_REFRESH, "refresh-1");
  }
  void TearDown() override {
    runtime::set_clock(nullptr);
    session::reset_refresh_state();
  }

  // A token of the signed-in user expiring at `exp`, or an hour after the test clock's now.
  std::string token(std::optional<uint64_t> exp = std::nullopt) {
    return TokenKeys::rs256(TokenKeys::claims(me.id(), exp.value_or(wall_.load() + 3600)));
  }
  void store(const char* account, const std::string& text) {
    ASSERT_TRUE(me.keychain().set(build::APP_IDENTIFIER, account, text));
  }
  std::optional<std::string> stored(const char* account) {
    return me.keychain().peek(build::APP_IDENTIFIER, account);
  }
  // The refresh answers a new pair: an access token of the user and "refresh-2".
  Reply new_pair(std::optional<uint64_t> exp = std::nullopt) {
    return Reply::json(200, json{{"access_token", token(exp)}, {"refresh_token", "refresh-2"}}.dump());
  }
  void advance(std::chrono::milliseconds d) { mono_ns_ += std::chrono::nanoseconds(d).count(); }

  std::atomic<uint64_t> wall_{unix_now_seconds()};
  std::atomic<int64_t> mono_ns_{std::chrono::nanoseconds(std::chrono::hours(1000)).count()};

  // The process clock while the test runs: its wall in whole seconds is `wall_`, its monotonic
  // reading `mono_ns_`.
  class FixtureClock final : public runtime::Clock {
   public:
    explicit FixtureClock(const SessionServerTest& t) : t_(t) {}
    std::chrono::system_clock::time_point wall_now() const override {
      return std::chrono::system_clock::time_point(std::chrono::seconds(t_.wall_.load()));
    }
    time_point now() const override { return time_point(std::chrono::nanoseconds(t_.mono_ns_.load())); }
    void sleep_for(std::chrono::nanoseconds) const override {}

   private:
    const SessionServerTest& t_;
  };
  std::shared_ptr<const runtime::Clock> clock_ = std::make_shared<FixtureClock>(*this);
  TestDb db;
  SignedInUser me{db};
  FakeServer server;
  ScopedClientHooks hooks{server};
  RecordingApp app;
};

}  // namespace marvolt::testing
