// A scripted HTTP(S) peer on the loopback interface for the network code's tests.
//
//   FakeServer server({.tls = true});
//   server.route("POST", "/api/sync/pull", {Reply::json(200, R"({"buckets":[]})")});
//   server.route("GET", "/api/red/stats", {Reply::status(401), Reply::json(200, "{}")});  // 401, then 200 on
//   auto gate = std::make_shared<Gate>();
//   server.route("GET", "/slow", {Reply::json(200, "{}").held_by(gate)});   // waits until gate->release()
//
// Routes match the method and the path without its query; an unknown route answers 404. A
// sequence of replies is served in order and its last reply repeats. Every request is logged
// (method, path with query, headers, body bytes). Every reply carries a Date from the server's
// own clock, which a test can run ahead or stop telling. With TLS the server presents a certificate
// for 127.0.0.1, localhost and any extra names, issued by a test CA whose PEM file is ca_file().
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace marvolt::testing {

// Holds the replies that wait on it until released.
class Gate {
 public:
  void release();
  // Blocks the calling handler until released.
  void wait();
  // Blocks until this many handlers are waiting (or the gate is released).
  void await_waiting(size_t count);
  size_t waiting() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
  size_t waiting_ = 0;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};
  std::shared_ptr<Gate> gate;
  // A Content-Length header of this value; the body sent is `body` (a lie when they differ).
  std::optional<size_t> declared_length;
  // With a declared length past the body: the rest waits for this gate, the connection open
  // and silent (a read that runs out of time), instead of the connection closing at once.
  std::shared_ptr<Gate> rest_held_by;
  // A chunked body of this many bytes instead of `body`, made as it is sent; with
  // `declared_length` too, a body of that declared length made so.
  std::optional<size_t> streamed_bytes;
  // The request is taken (logged, answered by nobody) and its connection reset before any byte
  // of a reply, as a network that drops after the server applied a request.
  bool reset = false;

  static Reply json(int status, std::string body);
  static Reply text(int status, std::string body, std::string content_type = "text/plain");
  static Reply redirect(int status, std::string location);
  static Reply connection_reset();
  Reply& header(std::string name, std::string value);
  Reply& held_by(std::shared_ptr<Gate> g);
  Reply& after(std::chrono::milliseconds d);
};

// One part of a multipart/form-data body.
struct FormPart {
  std::string name;
  std::string file_name;  // empty for a plain field
  std::string content_type;
  std::string content;
};

struct LoggedRequest {
  std::string method;
  std::string path;  // with the query, as sent
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;
  // The parts of a multipart/form-data body, which the server reads apart (`body` stays
  // empty), in name order.
  std::vector<FormPart> form;
  // The client's port: two requests with the same one came on the same connection.
  int remote_port = 0;

  // The first header of that (lower-case) name; empty when absent.
  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const;
  // The first form part of that name, or null.
  const FormPart* form_part(const std::string& name) const;
};

class FakeServer {
 public:
  struct Options {
    bool tls = false;
    std::string host = "127.0.0.1";
    std::vector<std::string> extra_names;  // more DNS names in the certificate
    // The certificate names the host it listens on (127.0.0.1 and localhost always); off, a
    // server on another address presents a certificate that lacks it.
    bool certify_host = true;
    bool own_ca = false;  // a CA of its own, which no test trusts
    // Connections stay open between requests (up to 1,000 each), as a real server's do; the
    // benchmarks want that.
    // Tests leave it off: an idle pooled connection holds the server's stop for its whole
    // keep-alive time-out, so each response closes its connection instead.
    bool keep_alive = false;
  };

  FakeServer();
  explicit FakeServer(Options options);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  void route(const std::string& method, const std::string& path, std::vector<Reply> replies);
  void route(const std::string& method, const std::string& path,
             std::function<Reply(const LoggedRequest&)> handler);

  int port() const;
  // "https://127.0.0.1:port" (http without TLS; an IPv6 host in brackets).
  std::string origin() const;
  // The PEM file of the CA that issued the server's certificate.
  static const std::filesystem::path& ca_file();
  // A certificate for 127.0.0.1 and localhost issued by that CA, and its key, written as PEM
  // files for a real server that a test starts (nginx).
  static void write_certificate(const std::filesystem::path& certificate, const std::filesystem::path& key);

  // The server's own clock, which its replies' Date header reads (unless a reply sets one): the
  // system clock run this far ahead (behind when negative). A server that tells no time sends no
  // Date at all.
  void set_clock_ahead(std::chrono::milliseconds ahead);
  void set_tells_time(bool tells);
  // What the server's clock reads now; none while it tells no time.
  std::optional<std::chrono::system_clock::time_point> told_time() const;

  std::vector<LoggedRequest> requests() const;
  std::vector<LoggedRequest> requests(const std::string& path) const;
  size_t count(const std::string& path) const;

  // Releases every gate and stops; the destructor does the same.
  void stop();

  struct Impl;

 private:
  void warm_up();
  std::unique_ptr<Impl> impl_;
};

// Points the product-server client at the server (its origin replaces both environments' base
// URL) and trusts the tests' CA, until the end of the scope. Media tests add routes of real host
// names to loopback servers with `route_host`.
class ScopedClientHooks {
 public:
  explicit ScopedClientHooks(const FakeServer& api);
  ScopedClientHooks();  // the CA only
  ~ScopedClientHooks();
  ScopedClientHooks(const ScopedClientHooks&) = delete;
  ScopedClientHooks& operator=(const ScopedClientHooks&) = delete;

  // Connections to host:443 go to the server instead; its certificate must name the host.
  void route_host(const std::string& host, const FakeServer& server);
  // Instead of the 30 s of a whole request.
  void set_timeout(std::chrono::milliseconds timeout);

 private:
  std::vector<std::string> routes_;
};

}  // namespace marvolt::testing
