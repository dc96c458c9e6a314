// Which hosts bypass the desktop's proxy: the environment's exemptions, read as libcurl reads
// them, and the loopback ones.
#include <gtest/gtest.h>

#include "http/proxy.hpp"
#include "support/scoped_env.hpp"

namespace marvolt::http {
namespace {

using testing::ScopedEnv;

TEST(NoProxyListTest, TheDesktopsEntriesThenLoopback) {
  ScopedEnv lower("no_proxy", nullptr), upper("NO_PROXY", nullptr);
  EXPECT_EQ(no_proxy_list(), "localhost,127.0.0.0/8,::1");
  {
    ScopedEnv set("NO_PROXY", "intranet.example,10.0.0.0/8");
    EXPECT_EQ(no_proxy_list(), "intranet.example,10.0.0.0/8,localhost,127.0.0.0/8,::1");
    ScopedEnv first("no_proxy", "corp.example");
    EXPECT_EQ(no_proxy_list(), "corp.example,localhost,127.0.0.0/8,::1");
  }
  ScopedEnv every("no_proxy", "*");
  EXPECT_EQ(no_proxy_list(), "*");
}

TEST(NoProxyListTest, ExemptHosts) {
  struct Case {
    const char* host;
    const char* list;
    bool exempt;
  };
  const std::vector<Case> cases = {
      {"api.marvolt.app", "marvolt.app", true},      {"marvolt.app", "marvolt.app", true},
      {"api.marvolt.app", ".marvolt.app", true},     {"API.Marvolt.App.", "marvolt.app", true},
      {"notmarvolt.app", "marvolt.app", false},      {"marvolt.app", "api.marvolt.app", false},
      {"a.example", "x.example  a.example", true},   {"a.example", "x.example,,", false},
      {"10.1.2.3", "10.0.0.0/8", true},              {"11.1.2.3", "10.0.0.0/8", false},
      {"10.1.2.3", "10.1.2.3", true},                {"127.0.0.5", "localhost,127.0.0.0/8,::1", true},
      {"[::1]", "localhost,127.0.0.0/8,::1", true},  {"[2001:db8::1]", "2001:db8::/32", true},
      {"[2001:db9::1]", "2001:db8::/32", false},     {"anything.example", "*", true},
      {"anything.example", "", false},               {"10.1.2.3", "example.org", false},
  };
  for (const auto& c : cases) EXPECT_EQ(exempt_from_proxy(c.host, c.list), c.exempt) << c.host << " / " << c.list;
}

}  // namespace
}  // namespace marvolt::http
