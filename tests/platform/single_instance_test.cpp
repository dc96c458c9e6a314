#include "platform/single_instance.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <future>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace marvolt::platform {
namespace {

namespace fs = std::filesystem;

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/mv-instance-test-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    ::chmod(dir_.c_str(), 0700);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(SingleInstanceTest, ALaterStartHandsItsArgumentsToTheFirst) {
  std::promise<std::vector<std::string>> received;
  auto first =
      SingleInstance::acquire(dir_ / "app.sock", {}, [&](std::vector<std::string> args) { received.set_value(args); });
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->primary);

  auto second = SingleInstance::acquire(dir_ / "app.sock", {"marvolt://sesion/9", "--x"}, [](auto) { FAIL(); });
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second->primary);
  auto f = received.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(f.get(), (std::vector<std::string>{"marvolt://sesion/9", "--x"}));
}

TEST_F(SingleInstanceTest, ASocketLeftByAnEndedInstanceIsTakenOver) {
  // A socket file nobody listens on any more.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string p = (dir_ / "app.sock").string();
  std::strcpy(addr.sun_path, p.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);

  auto first = SingleInstance::acquire(dir_ / "app.sock", {}, [](auto) {});
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->primary);
}

TEST_F(SingleInstanceTest, RefusesAFolderOthersCanWrite) {
  ::chmod(dir_.c_str(), 0777);
  auto r = SingleInstance::acquire(dir_ / "app.sock", {}, [](auto) {});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("not private"), std::string::npos);
}

}  // namespace
}  // namespace marvolt::platform
