/*
 * Writes an nginx configuration into a private folder, forks nginx on it and waits until each
 * site's port accepts a connection. The constructor makes the certificate once and then tries to
 * start up to three times, each time with new ports and a new configuration. A positive pid_ means
 * a running child that stop() must still kill and reap; the paths that end or reap the child set
 * it back to -1, which is what the retry loop and available() rely on.
 */
#include "support/nginx.hpp"

#include <csignal>
#include <fstream>
#include <sstream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/eventually.hpp"
#include "support/fake_server.hpp"

namespace marvolt::testing {

namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";

// A port no socket of this machine holds now, or 0. Another process may take it before nginx
// does; the start then fails and is tried again with other ports.
int nginx_free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  // The port stays 0 in the zeroed address, which asks the kernel to pick a free one; getsockname
  // then tells which it chose.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

// Only the TCP connection is tried, without a TLS handshake: it shows that nginx is listening, not
// that a site answers.
bool nginx_accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// A file that can't be opened gives an empty string, so a log nginx hasn't created yet reads as no
// lines.
std::string nginx_file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

Nginx::Nginx(std::vector<Site> sites, const std::string& http_directives) {
  if (::access(kNginx, X_OK) != 0) {
    missing_ = true;
    problem_ = "nginx is not installed (scripts/setup installs the Debian package nginx)";
    return;
  }
  FakeServer::write_certificate(dir_ / "server.pem", dir_ / "server.key");
  // Stops at the first attempt that leaves a live child; the return value isn't needed because
  // pid_ tells the same.
  for (int attempt = 0; attempt < 3 && pid_ <= 0; ++attempt) start(sites, http_directives);
  if (pid_ <= 0)
    problem_ = "nginx did not start; its log:\n" + nginx_file_text(dir_ / "error.log");
}

Nginx::~Nginx() { stop(); }

// The index follows the order of the sites given to the constructor; at() throws when it is out of
// range or nginx is missing.
std::string Nginx::origin(size_t site) const { return "https://127.0.0.1:" + std::to_string(ports_.at(site)); }

std::vector<std::string> Nginx::logged() const {
  std::vector<std::string> lines;
  std::istringstream in(nginx_file_text(dir_ / "access.log"));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

bool Nginx::start(const std::vector<Site>& sites, const std::string& http_directives) {
  const std::string dir = dir_.path().string();
  // A failed attempt leaves its ports behind; without this, origin(0) would name a port of the
  // earlier attempt.
  ports_.clear();
  std::ostringstream conf;
  conf << "daemon off;\nmaster_process off;\npid " << dir << "/nginx.pid;\nerror_log " << dir
       << "/error.log notice;\nevents { worker_connections 256; }\nhttp {\n"
       << "  log_format requests '$server_port $server_protocol $request_method $request_uri $status';\n"
       << "  access_log " << dir << "/access.log requests;\n";
  // Each of these would otherwise default to a directory outside the private folder.
  for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
    conf << "  " << temp << "_temp_path " << dir << "/" << temp << ";\n";
  conf << "  ssl_certificate " << dir << "/server.pem;\n  ssl_certificate_key " << dir << "/server.key;\n"
       << http_directives << "\n";
  for (const Site& site : sites) {
    const int port = nginx_free_port();
    if (port == 0) return false;
    ports_.push_back(port);
    conf << "  server {\n    listen 127.0.0.1:" << port << " ssl" << (site.http2 ? " http2" : "") << ";\n"
         << site.directives << "\n  }\n";
  }
  conf << "}\n";
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before nginx is forked.
  std::ofstream(dir_ / "nginx.conf") << conf.str();

  const std::string conf_path = dir + "/nginx.conf";
  const std::string log_path = dir + "/error.log";
  std::vector<std::string> argv = {kNginx, "-p", dir + "/", "-c", conf_path, "-e", log_path};
  // The pointers refer to the strings in argv, which must stay alive and unchanged until the exec.
  // Both are built before the fork, so the child has nothing to allocate.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(null, 0);
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::setpgid(0, 0);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  if (pid_ < 0) return false;
  const bool up = eventually(
      [&] {
        int status = 0;
        // A child that has already exited, because a port was taken or the configuration is bad,
        // ends the wait at once instead of after 60 seconds. The true only stops the polling; pid_
        // at -1 turns the result into a failure.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          return true;
        }
        for (int port : ports_)
          if (!nginx_accepts(port)) return false;
        return true;
      },
      std::chrono::seconds(60), std::chrono::milliseconds(10));
  if (!up) stop();
  return pid_ > 0;
}

void Nginx::stop() {
  // Makes a second call harmless, and keeps kill() from getting -1, which would signal every
  // process it may.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace marvolt::testing
