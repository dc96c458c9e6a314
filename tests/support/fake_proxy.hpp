// A forward proxy on the loopback interface for the network code's tests, standing where the
// desktop's proxy would (the tests point https_proxy at it):
//
//   FakeProxy proxy;                                   // opens every tunnel it is asked for
//   proxy.refuse(407, "Proxy Authentication Required");  // from now on answers CONNECT so
//   proxy.tunnel();                                    // and lets traffic through again
//
// It takes CONNECT requests only, and opens tunnels to loopback targets only (anything else is
// refused with 403): nothing leaves the machine. Each CONNECT's target is logged.
//
// ClosedPort is a proxy port with nothing behind it: bound, never listening, so that connecting
// to it is refused and no other program can take it while the test runs.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace marvolt::testing {

class FakeProxy {
 public:
  FakeProxy();
  ~FakeProxy();
  FakeProxy(const FakeProxy&) = delete;
  FakeProxy& operator=(const FakeProxy&) = delete;

  // Every later CONNECT is answered with this status (407 also asks for Basic credentials).
  void refuse(int status, std::string reason);
  // Every later CONNECT opens its tunnel.
  void tunnel();

  int port() const;
  // "http://127.0.0.1:port", the value of https_proxy.
  std::string url() const;
  // The targets ("host:port") of the CONNECT requests taken so far, in order.
  std::vector<std::string> connects() const;

  // Closes every tunnel and stops listening; the destructor does the same.
  void stop();

 private:
  struct Answer {
    int status = 200;
    std::string reason;
  };
  void accept_loop();
  void serve(int client);

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  Answer answer_;
  std::vector<std::string> connects_;
  std::vector<int> open_sockets_;  // to shut at the stop
  std::vector<std::thread> tunnels_;
  std::thread acceptor_;
};

class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int socket_ = -1;
  int port_ = 0;
};

}  // namespace marvolt::testing
