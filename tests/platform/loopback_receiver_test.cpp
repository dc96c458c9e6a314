// The sign-in's loopback listener against peers that hold their connection: another user's
// program that connects and sends nothing, or one byte now and then, while the browser's real
// callback comes.
#include "platform/loopback_receiver.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/child_process.hpp"
#include "support/other_user.hpp"

namespace marvolt::platform {
namespace {

using namespace std::chrono_literals;

// Opens a silent connection and a trickling one (a byte every half second, never a line end)
// to the port, says so, and holds both until its input ends.
constexpr const char* kSlowPeers = R"py(
import os, select, socket, sys
port = int(sys.argv[1])
silent = socket.create_connection(("127.0.0.1", port))
trickle = socket.create_connection(("127.0.0.1", port))
print("connected", flush=True)
while True:
    ready, _, _ = select.select([sys.stdin], [], [], 0.5)
    if ready and not os.read(0, 1):
        break
    try:
        trickle.send(b"G")
    except OSError:
        pass
)py";

// The browser's callback: its answer, or what the wait gave.
std::string callback(uint16_t port, const std::string& target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return answer;
}

TEST(LoopbackReceiverTest, ASilentOrTricklingPeerDelaysNoCallback) {
  auto receiver = LoopbackReceiver::start("s3cret").value();
  // The peers are another user's where the suite can make one, else this user's own.
  std::string why;
  const auto other = testing::other_user(&why);
  std::vector<std::string> peers = {"/usr/bin/python3", "-I", "-S", "-c", kSlowPeers, std::to_string(receiver->port())};
  if (other) peers = testing::as_user(*other, peers);
  testing::ChildProcess slow(peers, {}, true);
  ASSERT_TRUE(slow.wait_line([](const std::string& l) { return l == "connected"; }, 60s)) << slow.err() << why;

  const std::string answer = callback(receiver->port(), "/callback?code=real&state=s3cret");
  const auto got = receiver->wait(30s);
  slow.close_input();
  ASSERT_TRUE(got) << "no callback while the slow peers held their connections";
  ASSERT_TRUE(*got) << got->error().display();
  EXPECT_EQ(**got, "real");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_TRUE(answer.ends_with(redirect_success_page()));
  EXPECT_EQ(slow.wait_exit(60s), 0) << slow.err();
}

}  // namespace
}  // namespace marvolt::platform
