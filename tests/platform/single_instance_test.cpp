#include "platform/single_instance.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "support/child_process.hpp"
#include "support/other_user.hpp"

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

// Only a request that is an array of texts is taken; arguments that are not UTF-8 arrive as
// text.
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

// A peer of this user's that connects and sends nothing: a dozen later starts meanwhile each
// hand their arguments over and are acknowledged. Another user cannot even reach the socket.
TEST_F(SingleInstanceTest, ASilentPeerHoldsUpNoLaterStart) {
  std::mutex mutex;
  std::condition_variable arrived;
  std::set<std::string> got;
  auto first = SingleInstance::acquire(dir_ / "app.sock", {}, [&](std::vector<std::string> args) {
    std::lock_guard lock(mutex);
    got.insert(args.at(0));
    arrived.notify_all();
  });
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(first->primary);
  const int silent = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, (dir_ / "app.sock").c_str());
  ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  constexpr int kStarts = 12;
  std::vector<std::string> answers(kStarts);
  std::vector<std::thread> starts;
  for (int i = 0; i < kStarts; ++i)
    starts.emplace_back([&, i] {
      auto r = SingleInstance::acquire(dir_ / "app.sock", {"marvolt://sesion/" + std::to_string(i)}, [](auto) {});
      answers[i] = !r ? "error: " + r.error().message() : r->primary ? "primary" : "handed over" + r->not_taken;
    });
  bool all = false;
  {
    std::unique_lock lock(mutex);
    all = arrived.wait_for(lock, std::chrono::seconds(60), [&] { return got.size() == kStarts; });
  }
  const size_t arrived_count = got.size();
  ::close(silent);  // lets a start still blocked behind it go on, so that the threads end
  for (auto& t : starts) t.join();
  EXPECT_TRUE(all) << arrived_count << " of " << kStarts << " arrived while the silent peer held its connection";
  for (int i = 0; i < kStarts; ++i) EXPECT_EQ(answers[i], "handed over") << i;

  std::string why;
  if (const auto other = testing::other_user(&why)) {
    testing::ChildProcess intruder(
        testing::as_user(*other, {"/usr/bin/python3", "-I", "-S", "-c",
                                  "import socket, sys\ns = socket.socket(socket.AF_UNIX)\ntry:\n    s.connect(sys.argv[1]); "
                                  "print('connected')\nexcept OSError as e:\n    print(e.errno)",
                                  (dir_ / "app.sock").string()}),
        {});
    EXPECT_EQ(intruder.wait_exit(std::chrono::seconds(60)), 0) << intruder.err();
    EXPECT_EQ(intruder.out(), std::to_string(EACCES) + "\n");
  }
}

// A listener on the socket that takes the request and never answers (a window stuck, another
// program), or closes without a word: the later start is told, not sent off as if handed over.
TEST_F(SingleInstanceTest, AStartThatIsNotAcknowledgedSaysSo) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, (dir_ / "app.sock").c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  // The first peer is read to its end; the second is closed once its request is in.
  std::thread mute([fd] {
    for (int n = 0; n < 2; ++n) {
      const int peer = ::accept(fd, nullptr, nullptr);
      char buf[256];
      for (ssize_t got; (got = ::recv(peer, buf, sizeof buf, 0)) > 0;)
        if (n == 1 && std::string_view(buf, static_cast<size_t>(got)).find('\n') != std::string_view::npos) break;
      ::close(peer);
    }
  });
  auto silent = SingleInstance::acquire(dir_ / "app.sock", {"marvolt://x"}, [](auto) { FAIL(); }, std::chrono::milliseconds(500));
  auto closed = SingleInstance::acquire(dir_ / "app.sock", {"marvolt://y"}, [](auto) { FAIL(); }, std::chrono::seconds(30));
  mute.join();
  ::close(fd);
  ASSERT_TRUE(silent) << silent.error().message();
  EXPECT_FALSE(silent->primary);
  EXPECT_EQ(silent->not_taken, "the running Marvolt did not acknowledge this start within 0.5 s");
  ASSERT_TRUE(closed) << closed.error().message();
  EXPECT_FALSE(closed->primary);
  EXPECT_EQ(closed->not_taken, "the running Marvolt closed the connection without acknowledging this start");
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
