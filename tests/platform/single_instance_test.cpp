#include "platform/single_instance.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <mutex>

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
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(first->primary);

  auto second = SingleInstance::acquire(dir_ / "app.sock", {"marvolt://sesion/9", "--x"}, [](auto) { FAIL(); });
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_FALSE(second->primary);
  auto f = received.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(f.get(), (std::vector<std::string>{"marvolt://sesion/9", "--x"}));
}

// Sends raw bytes to the socket, as a peer of the same user would.
void send_raw(const fs::path& socket_path, const std::string& bytes) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socket_path.c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// Requests are served one at a time, so the first arguments that arrive are those of the
// first request that is an array of texts; arguments that are not UTF-8 arrive as text.
TEST_F(SingleInstanceTest, OnlyAnArrayOfArgumentsIsTakenAndAnyArgumentTravels) {
  std::promise<std::vector<std::string>> received;
  std::atomic<bool> taken{false};
  auto first = SingleInstance::acquire(dir_ / "app.sock", {}, [&](std::vector<std::string> args) {
    if (!taken.exchange(true)) received.set_value(args);
  });
  ASSERT_TRUE(first) << first.error().message();
  const std::string deep = std::string(200, '[') + std::string(200, ']') + "\n";
  for (const std::string& bad : {std::string("not json\n"), std::string("{\"a\": \"x\"}\n"),
                                 std::string("\"marvolt://sesion/1\"\n"), std::string("[1, \"x\"] [\n"), deep})
    send_raw(dir_ / "app.sock", bad);

  auto second = SingleInstance::acquire(dir_ / "app.sock", {"caf\xE9", "marvolt://sesion/9"}, [](auto) { FAIL(); });
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_FALSE(second->primary);
  auto f = received.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(f.get(), (std::vector<std::string>{"caf\xEF\xBF\xBD", "marvolt://sesion/9"}));
}

// Closing the first instance ends its listener there and then, even while a later start is
// half-way through its request: the handler (and what it holds) is gone once the close returns,
// so it can never be called after its owner.
TEST_F(SingleInstanceTest, ClosingEndsTheListenerEvenWithARequestHalfSent) {
  struct Farewell {
    explicit Farewell(std::promise<void>& gone) : gone_(gone) {}
    ~Farewell() { gone_.set_value(); }
    std::promise<void>& gone_;
  };
  std::promise<void> gone, first;
  std::mutex mutex;
  std::vector<std::string> calls;
  auto farewell = std::make_shared<Farewell>(gone);
  auto instance = SingleInstance::acquire(dir_ / "app.sock", {}, [&, farewell](std::vector<std::string> args) {
    std::lock_guard lock(mutex);
    calls.push_back(args.empty() ? "" : args[0]);
    if (calls.size() == 1) first.set_value();
  });
  farewell.reset();
  ASSERT_TRUE(instance) << instance.error().message();
  ASSERT_TRUE(instance->primary);
  ASSERT_TRUE(SingleInstance::acquire(dir_ / "app.sock", {"zero"}, [](auto) { FAIL(); }));
  ASSERT_EQ(first.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

  const int half = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, (dir_ / "app.sock").c_str());
  ASSERT_EQ(::connect(half, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string head = "[\"late\"";
  ASSERT_EQ(::send(half, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));

  instance->primary.reset();
  EXPECT_EQ(gone.get_future().wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_FALSE(fs::exists(dir_ / "app.sock"));
  (void)::send(half, "]\n", 2, MSG_NOSIGNAL);
  ::close(half);
  std::lock_guard lock(mutex);
  EXPECT_EQ(calls, std::vector<std::string>{"zero"});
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
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_TRUE(first->primary);
}

TEST_F(SingleInstanceTest, RefusesAFolderOthersCanWrite) {
  ::chmod(dir_.c_str(), 0777);
  auto r = SingleInstance::acquire(dir_ / "app.sock", {}, [](auto) {});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("not private"), std::string::npos);
}

}  // namespace
}  // namespace marvolt::platform
