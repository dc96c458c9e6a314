// A real nginx of the test's own on 127.0.0.1, in front of the stand-in servers: its
// configuration, certificate (issued by the tests' CA, FakeServer::ca_file()), logs and temporary
// files in a private folder, run as one process in the foreground (no master and workers, so
// nothing changes user and no path outside the folder is touched), and every wait bounded.
//
//   Nginx nginx({{.http2 = true, .directives = "location / { proxy_pass " + upstream + "; }"}});
//   if (nginx.missing()) GTEST_SKIP() << nginx.problem();
//   ASSERT_TRUE(nginx.available()) << nginx.problem();
//   http::set_test_server_url(nginx.origin(0));
//
// Each site is a server block of its own, listening with TLS on a port of its own.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

#include "support/temp_dir.hpp"

namespace marvolt::testing {

class Nginx {
 public:
  struct Site {
    bool http2 = false;      // offers HTTP/2 beside HTTP/1.1 in the TLS handshake
    std::string directives;  // the block's own: locations, keep-alive, buffers
  };

  // `http_directives` go into the http block, before the sites.
  explicit Nginx(std::vector<Site> sites, const std::string& http_directives = "");
  ~Nginx();
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  // nginx is not installed: the test skips. Installed, it must start (problem() says why not).
  bool missing() const { return missing_; }
  bool available() const { return pid_ > 0; }
  const std::string& problem() const { return problem_; }

  // "https://127.0.0.1:port" of the site.
  std::string origin(size_t site) const;

  // The requests nginx has logged, one line each, "<port> <protocol> <method> <uri> <status>"
  // ("8443 HTTP/2.0 GET /api/red/stats 200"). A request is logged just after its reply is sent.
  std::vector<std::string> logged() const;

 private:
  bool start(const std::vector<Site>& sites, const std::string& http_directives);
  void stop();

  TempDir dir_;
  std::vector<int> ports_;
  pid_t pid_ = -1;
  bool missing_ = false;
  std::string problem_;
};

}  // namespace marvolt::testing
