#include <gtest/gtest.h>

#include "log/filter.hpp"

namespace marvolt::log {
namespace {

TEST(FilterTest, Directives) {
  struct Case {
    const char* directives;
    Level level;
    const char* target;
    bool enabled;
  };
  const Case cases[] = {
      {"debug", Level::Debug, "pool", true},  // no default warn directive applies
      {"debug", Level::Trace, "marvolt_lib", false},
      {"", Level::Error, "marvolt_lib", false},  // empty: nothing at all
      {"info,marvolt_lib=warn", Level::Info, "marvolt_lib::sync::engine", false},
      {"info,marvolt_lib=warn", Level::Warn, "marvolt_lib::sync::engine", true},
      {"info,marvolt_lib=warn", Level::Info, "perf::command", true},
      {"marvolt_lib=info", Level::Warn, "perf::command", false},  // no bare level: unmatched targets drop
      {"marvolt_lib=info", Level::Info, "marvolt_lib_other", true},  // plain prefix, no segment boundary
      {"info,marvolt_lib::sync=trace,marvolt_lib=error", Level::Trace, "marvolt_lib::sync::engine", true},
      {"info,marvolt_lib::sync=trace,marvolt_lib=error", Level::Warn, "marvolt_lib::commands", false},
      {"INFO,Pool=WARN", Level::Info, "Pool", false},  // level names in any letter case
      {"off", Level::Error, "x", false},
      {"info,,warn", Level::Info, "x", false},  // empty pieces skipped; the later bare level wins
      {"info,marvolt_lib", Level::Trace, "marvolt_lib::x", true},  // a bare target lets everything of it through
  };
  for (const auto& c : cases) {
    auto f = Filter::parse(c.directives);
    ASSERT_TRUE(f) << c.directives;
    EXPECT_EQ(f->enabled(c.level, c.target), c.enabled) << c.directives << " / " << c.target;
  }
}

TEST(FilterTest, AnyInvalidDirectiveDiscardsTheWholeValue) {
  for (const char* bad : {"info,marvolt_lib=loud", "info,=warn", "info,a b=warn", "info,x[span]=debug", "\xff"})
    EXPECT_FALSE(Filter::parse(bad)) << bad;
}

TEST(FilterTest, DefaultsHoldTheNoisyComponentsAtWarnings) {
  const Filter f = Filter::defaults();
  EXPECT_TRUE(f.enabled(Level::Info, "marvolt_lib::commands::sesiones"));
  EXPECT_TRUE(f.enabled(Level::Info, "perf::main_thread"));
  EXPECT_FALSE(f.enabled(Level::Debug, "marvolt_lib"));
  for (const char* noisy : {"pool", "http_client", "tls", "http", "h2", "http_service", "window", "webview", "framework",
                            "framework::plugin::dialog", "audio_decoder", "audio_output"}) {
    EXPECT_FALSE(f.enabled(Level::Info, noisy)) << noisy;
    EXPECT_TRUE(f.enabled(Level::Warn, noisy)) << noisy;
  }
}

}  // namespace
}  // namespace marvolt::log
