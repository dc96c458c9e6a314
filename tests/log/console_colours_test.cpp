// Whether the console log is coloured: a terminal gets colours, a pipe or a file gets plain
// text, and the environment can ask for either.
#include <gtest/gtest.h>

#include <string>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "log/pipeline.hpp"
#include "support/scoped_env.hpp"

namespace marvolt::log {
namespace {

using testing::ScopedEnv;

TEST(ConsoleColoursTest, ATerminalIsColouredAndAPipeIsNotUnlessTheEnvironmentSays) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);

  const struct {
    const char *no_color, *force;  // null: unset
    bool terminal, pipe;
  } cases[] = {
      {nullptr, nullptr, true, false}, {"", nullptr, true, false}, {"1", nullptr, false, false},
      {nullptr, "1", true, true},      {nullptr, "0", true, false}, {nullptr, "", true, false},
      {"1", "1", false, false},
  };
  for (const auto& c : cases) {
    ScopedEnv no_color("NO_COLOR", c.no_color);
    ScopedEnv force("CLICOLOR_FORCE", c.force);
    SCOPED_TRACE(std::string("NO_COLOR=") + (c.no_color ? c.no_color : "(unset)") +
                 " CLICOLOR_FORCE=" + (c.force ? c.force : "(unset)"));
    EXPECT_EQ(console_colours_from_environment(terminal), c.terminal);
    EXPECT_EQ(console_colours_from_environment(pipe_fds[1]), c.pipe);
  }
  for (int fd : {terminal, master, pipe_fds[0], pipe_fds[1]}) ::close(fd);
}

}  // namespace
}  // namespace marvolt::log
