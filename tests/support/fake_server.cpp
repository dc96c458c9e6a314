/*
 * Runs a scripted HTTP or HTTPS peer on its own thread and makes the certificates it presents at
 * run time with OpenSSL. A request enters through one catch-all handler, is logged, is matched to
 * a route under the server's mutex, and the chosen reply is then held, delayed, reset, streamed or
 * cut short as scripted. Tests may add routes and read the log while the server runs, since both
 * sides share that state under the mutex. Stopping has a fixed order: gates open first, because
 * joining the server thread waits for the handlers they hold. The client hooks at the end point
 * the client code at such a server for the length of a scope.
 */
#include "support/fake_server.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fmt/format.h>

#include "core/time.hpp"
#include "http/test_hooks.hpp"
#include "support/temp_dir.hpp"

namespace marvolt::testing {

namespace {

// ---- certificates made at run time -------------------------------------------------------------

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

// The certificate's public key must be set before this is called, as "hash" is computed from it;
// "keyid:always" reads the issuer's own key identifier, so the issuer must already carry one.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  // The context starts uninitialised on the stack. The values used here are complete strings that
  // refer to no configuration section, so no database is needed.
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  // X509_add_ext appends a copy (-1 means at the end), so the extension made here is still ours to
  // free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `key`, signed by the issuer (itself when none).
Cert make_cert(EVP_PKEY* key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key,
               const std::vector<std::string>& alt_names) {
  Cert cert(X509_new());
  X509* c = cert.get();
  // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(c, 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the serial below 2^127 (a first byte of 0xff becomes 0x7f), so it
  // encodes in 16 bytes with no leading zero byte.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(c));
  BN_free(bn);
  // Valid from an hour ago, so that a slightly slow clock doesn't find the certificate not yet
  // valid.
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 3 * 24 * 3600);
  X509_set_pubkey(c, key);
  // This is a pointer into the certificate, not a copy: adding the entry edits the subject in
  // place, and there is nothing to free.
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                             -1, 0);
  // The subject must be filled in by now, since a self-signed certificate copies it as its issuer
  // name.
  X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : c;
  add_extension(c, signer, NID_subject_key_identifier, "hash");
  if (issuer == nullptr) {
    add_extension(c, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(c, signer, NID_authority_key_identifier, "keyid:always");
    add_extension(c, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(c, signer, NID_key_usage, "critical,digitalSignature");
    add_extension(c, signer, NID_ext_key_usage, "serverAuth");
    std::string san;
    for (const auto& n : alt_names) san += (san.empty() ? "" : ",") + n;
    add_extension(c, signer, NID_subject_alt_name, san);
  }
  // Signing comes last because the signature covers every field and extension set above. X509_sign
  // returns the signature's size, or 0 on failure.
  check(X509_sign(c, issuer_key ? issuer_key : key, EVP_sha256()) > 0, "sign");
  return cert;
}

Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key");
  return key;
}

// The key stays in memory to sign further certificates; the file holds the certificate alone, for
// clients to trust.
struct Authority {
  Key key;
  Cert cert;
  std::filesystem::path pem_file;
};

Authority make_authority(const std::filesystem::path& pem_file) {
  Authority ca{new_key(), nullptr, pem_file};
  // With no issuer and no issuer key, the certificate is signed by its own key and marked as a CA.
  ca.cert = make_cert(ca.key.get(), "Marvolt Test CA", nullptr, nullptr, {});
  FILE* f = std::fopen(pem_file.c_str(), "w");
  check(f != nullptr, "write CA file");
  PEM_write_X509(f, ca.cert.get());
  std::fclose(f);
  return ca;
}

TempDir& cert_dir() {
  static TempDir dir;
  return dir;
}

// The CA every test trusts, made once per process.
Authority& shared_authority() {
  // Initialising a local static is thread-safe, so tests starting servers at once still share one
  // CA. cert_dir() is constructed during it and therefore destroyed after it.
  static Authority ca = make_authority(cert_dir() / "test-ca.pem");
  return ca;
}

// The descriptor of this process's TCP connection between the two local ports, or -1.
int connection_socket(int local_port, int peer_port) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    sockaddr_storage local{}, peer{};
    socklen_t local_size = sizeof local, peer_size = sizeof peer;
    // Files, pipes and listening sockets fail one of these two calls and are passed over.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0)
      continue;
    auto port_of = [](const sockaddr_storage& a) {
      if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
      if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
      // Other families, such as Unix sockets, get port 0, which matches no TCP connection.
      return uint16_t{0};
    };
    if (port_of(local) == local_port && port_of(peer) == peer_port) return fd;
  }
  return -1;
}

// The instant as a Date header writes it: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(std::chrono::system_clock::time_point at) {
  static constexpr const char* kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};  // from 1970-01-01
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const int64_t secs = std::chrono::floor<std::chrono::seconds>(at.time_since_epoch()).count();
  // Rounds down before 1970 too, where plain division would round towards zero: secs = -1 gives
  // day -1, and in_day is then 86399, that is 23:59:59.
  const int64_t days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
  const int64_t in_day = secs - days * 86400;
  const CivilDate d = civil_from_days(days);
  // The double modulo keeps the index in 0 to 6 for negative days. Day 9075 (6 November 1994)
  // gives 3, "Sun"; day -1 gives 6, "Wed".
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[((days % 7) + 7) % 7], d.day,
                     kMonths[d.month - 1], d.year, in_day / 3600, in_day / 60 % 60, in_day % 60);
}

std::string lower(std::string s) {
  // The parameter is unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

// ---- gates and replies -------------------------------------------------------------------------

void Gate::release() {
  {
    std::lock_guard lock(mutex_);
    open_ = true;
  }
  cv_.notify_all();
}

void Gate::wait() {
  std::unique_lock lock(mutex_);
  ++waiting_;
  // Wakes await_waiting to count again. It and the held handlers sleep on the same condition
  // variable, so notify_one might wake only another handler.
  cv_.notify_all();
  cv_.wait(lock, [&] { return open_; });
  --waiting_;
}

void Gate::await_waiting(size_t count) {
  std::unique_lock lock(mutex_);
  // An open gate also ends this wait, since handlers then pass through and the count might never
  // be reached.
  cv_.wait(lock, [&] { return open_ || waiting_ >= count; });
}

size_t Gate::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

Reply Reply::json(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Reply Reply::text(int status, std::string body, std::string content_type) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

Reply Reply::redirect(int status, std::string location) {
  Reply r;
  r.status = status;
  r.content_type = "text/plain";
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

// The other fields stay at their defaults and are not read: handle() returns at the reset, before
// any gate, delay or status.
Reply Reply::connection_reset() {
  Reply r;
  r.reset = true;
  return r;
}

Reply& Reply::header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

Reply& Reply::held_by(std::shared_ptr<Gate> g) {
  gate = std::move(g);
  return *this;
}

Reply& Reply::after(std::chrono::milliseconds d) {
  delay = d;
  return *this;
}

std::string LoggedRequest::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

bool LoggedRequest::has_header(const std::string& name) const { return headers.contains(name); }

// The pointer leads into this object's own form list, so the LoggedRequest must outlive it. The
// server's requests() returns copies; keep that vector while using the part.
const FormPart* LoggedRequest::form_part(const std::string& name) const {
  for (const auto& p : form)
    if (p.name == name) return &p;
  return nullptr;
}

// ---- the server --------------------------------------------------------------------------------

// The path of the request a new server answers itself (FakeServer::warm_up).
constexpr const char* kWarmUpPath = "/.fake-server-warm-up";

// State shared between the test's threads and the server's handler threads. The mutex guards the
// routes, log, gates, dead ends, stop flag and clock settings; the options, server and port are
// set before the accept loop starts.
struct FakeServer::Impl {
  // Holds either a list of replies or a handler; when a handler is set, the list and its counter
  // are not used.
  struct Route {
    std::vector<Reply> replies;
    size_t served = 0;
    std::function<Reply(const LoggedRequest&)> handler;
  };

  Options options;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;
  mutable std::mutex mutex;
  std::map<std::pair<std::string, std::string>, Route> routes;
  std::vector<LoggedRequest> log;
  std::vector<std::shared_ptr<Gate>> gates;
  std::vector<int> dead_ends;  // what reset connections' descriptors write into, until the stop
  bool stopped = false;
  std::chrono::milliseconds clock_ahead{0};
  bool tells_time = true;

  std::optional<std::chrono::system_clock::time_point> told_time() const {
    std::lock_guard lock(mutex);
    if (!tells_time) return std::nullopt;
    return std::chrono::system_clock::now() + clock_ahead;
  }

  // Resets the connection the request came on: no byte of a reply reaches the client. The
  // library still owns the descriptor and writes its reply and reads on it, so the descriptor
  // is left pointing at one end of a socket pair that takes the writes and reads as closed.
  void reset_connection(const httplib::Request& req) {
    const int fd = connection_socket(req.local_port, req.remote_port);
    int pair[2];
    if (fd < 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    // Lingering on with a time of zero makes the last close of a TCP socket send a reset instead
    // of an orderly end. It must be set before dup2 replaces the descriptor, which is that close.
    const linger abort_on_close{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
    ::shutdown(pair[1], SHUT_WR);
    ::dup2(pair[0], fd);  // the last reference to the connection goes: the kernel resets it
    ::close(pair[0]);
    // The far end stays open so that the library's writes don't hit a broken pipe; stop() closes
    // it once the handlers are done.
    std::lock_guard lock(mutex);
    dead_ends.push_back(pair[1]);
  }

  Reply next_reply(const LoggedRequest& req, const std::string& path) {
    std::function<Reply(const LoggedRequest&)> handler;
    {
      std::lock_guard lock(mutex);
      // Logged before the lookup, so a request that gets 404 for want of a route is in the log as
      // well.
      log.push_back(req);
      auto it = routes.find({req.method, path});
      if (it == routes.end()) return Reply::text(404, "no such route");
      Route& route = it->second;
      if (!route.handler) {
        if (route.replies.empty()) return Reply::text(404, "no reply scripted");
        // The index stops at the last reply. With {401, 200}, served = 0 picks 401, 1 picks 200,
        // and 2 becomes min(2, 1) = 1, again 200.
        const size_t at = std::min(route.served, route.replies.size() - 1);
        ++route.served;
        return route.replies[at];
      }
      // Copied so that it can run after the lock is let go. A handler may then call back into the
      // server, for example requests() or route(), without deadlocking on the mutex, and may have
      // its own route replaced while it runs.
      handler = route.handler;
    }
    return handler(req);
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    if (req.path == kWarmUpPath) {
      res.status = 204;
      return;
    }
    LoggedRequest logged;
    logged.method = req.method;
    // The target keeps the query string for the log, while the route lookup below uses the path
    // without it.
    logged.path = req.target.empty() ? req.path : req.target;
    for (const auto& [k, v] : req.headers) logged.headers.emplace(lower(k), v);
    logged.body = req.body;
    logged.remote_port = req.remote_port;
    for (const auto& [name, file] : req.files)
      logged.form.push_back(FormPart{name, file.filename, file.content_type, file.content});
    Reply reply = next_reply(logged, req.path);
    if (reply.reset) {
      reset_connection(req);
      return;
    }
    if (reply.gate) {
      {
        // A gate from a handler's reply is unknown to route(), so it is registered here. Checking
        // the stop flag under the same lock closes the gap: either stop() finds the gate in the
        // list, or this sees the flag and releases it. Otherwise stop() could wait for this thread
        // forever.
        std::lock_guard lock(mutex);
        gates.push_back(reply.gate);
        if (stopped) reply.gate->release();
      }
      reply.gate->wait();
    }
    // The delay starts only after the gate opens, so a reply with both waits for one and then the
    // other.
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    // Checked after the scripted headers are copied, so a reply's own Date wins. The clock is read
    // after the gate and the delay, and so tells when the reply is sent, not when the request
    // came.
    if (!res.has_header("Date"))
      if (const auto now = told_time()) res.set_header("Date", http_date(*now));
    // When both are set, the declared length alone decides the size; the streamed count only
    // selects generated content.
    if (reply.streamed_bytes && reply.declared_length) {
      const size_t total = *reply.declared_length;
      res.set_content_provider(total, reply.content_type, [](size_t, size_t length, httplib::DataSink& sink) {
        // The library calls again with what remains until the length is reached: 100,000 bytes go
        // out as 65,536 and then 34,464.
        const std::string chunk(std::min<size_t>(length, 64 * 1024), 'x');
        return sink.write(chunk.data(), chunk.size());
      });
    } else if (reply.streamed_bytes) {
      const size_t total = *reply.streamed_bytes;
      // The provider is kept in a std::function, which may be copied; the shared counter makes all
      // copies continue the same body.
      auto sent = std::make_shared<size_t>(0);
      res.set_chunked_content_provider(reply.content_type, [total, sent](size_t, httplib::DataSink& sink) {
        const std::string chunk(64 * 1024, 'x');
        // Reached one call after the last chunk, or on the first call for a total of 0; done()
        // writes the chunk that ends the body.
        if (*sent >= total) {
          sink.done();
          return true;
        }
        const size_t n = std::min(chunk.size(), total - *sent);
        *sent += n;
        return sink.write(chunk.data(), n);
      });
    } else if (reply.declared_length) {
      // The body is sent after handle() has returned and its reply is gone, so the provider shares
      // ownership of the text.
      auto body = std::make_shared<std::string>(reply.body);
      res.set_content_provider(*reply.declared_length, reply.content_type,
                               [body, rest = reply.rest_held_by](size_t offset, size_t length, httplib::DataSink& sink) {
                                 if (offset >= body->size()) {  // the declared rest never comes
                                   // This wait occupies a server thread until the gate is
                                   // released. Returning false then makes the library give up on
                                   // the reply and close the connection with the body short: with
                                   // 10 bytes declared and "hello" as body, the client gets 5.
                                   if (rest) rest->wait();
                                   return false;
                                 }
                                 const size_t n = std::min(length, body->size() - offset);
                                 return sink.write(body->data() + offset, n);
                               });
    } else if (!reply.body.empty() || reply.status != 204) {
      // An empty body still sets its content type, except with a 204, which goes out with neither.
      res.set_content(reply.body, reply.content_type);
    }
  }
};

FakeServer::FakeServer() : FakeServer(Options{}) {}

FakeServer::FakeServer(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  const Options& o = impl_->options;
  if (o.tls) {
    Authority* ca = &shared_authority();
    // Kept outside the inner block because ca points into it until the certificate is signed. The
    // server needs only the signature, so this CA may go when the constructor moves on.
    std::optional<Authority> own;
    if (o.own_ca) {
      static int counter = 0;
      own = make_authority(cert_dir() / ("own-ca-" + std::to_string(++counter) + ".pem"));
      ca = &*own;
    }
    Key key = new_key();
    std::vector<std::string> names{"IP:127.0.0.1", "DNS:localhost"};
    // A further host is certified as an IP name, so it has to be a numeric address such as "::1";
    // DNS names belong in extra_names.
    if (o.certify_host && o.host != "127.0.0.1" && o.host != "localhost") names.push_back("IP:" + o.host);
    for (const auto& n : o.extra_names) names.push_back("DNS:" + n);
    Cert cert = make_cert(key.get(), "127.0.0.1", ca->cert.get(), ca->key.get(), names);
    // OpenSSL's context takes its own references to the certificate and key, so the local ones may
    // be freed at the end of this block.
    impl_->server = std::make_unique<httplib::SSLServer>(cert.get(), key.get());
  } else {
    impl_->server = std::make_unique<httplib::Server>();
  }
  httplib::Server& s = *impl_->server;
  // A kept connection serves as many requests as a real server lets it (nginx's default is
  // 1,000), not the library's 5, after which both sides of a benchmark would pay a handshake.
  s.set_keep_alive_max_count(o.keep_alive ? 1000 : 1);
  // Enough threads for tests that hold many requests at once.
  s.new_task_queue = [] { return new httplib::ThreadPool(64); };
  s.set_payload_max_length(64 * 1024 * 1024);
  s.set_tcp_nodelay(true);  // a reply's head and body are written apart; no delayed-ACK stall between them
  // The raw pointer stays valid because Impl is on the heap and stop() joins the server's threads
  // before it is destroyed.
  auto handler = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res); };
  // The library sees one pattern for each method; the real matching is done in next_reply(), which
  // is why routes can be added or replaced while the server runs.
  s.Get(".*", handler);
  s.Post(".*", handler);
  s.Put(".*", handler);
  s.Patch(".*", handler);
  s.Delete(".*", handler);
  s.Options(".*", handler);
  // The library listens with a queue of 5, so the sixth of a burst of simultaneous clients waits
  // a second for its SYN to be sent again; the listening socket gets a deep queue instead.
  int listener = -1;
  s.set_socket_options([&listener](socket_t sock) {
    // Setting a callback replaces the library's default options, so they are applied here by hand.
    httplib::default_socket_options(sock);
    listener = sock;
  });
  impl_->port = s.bind_to_any_port(o.host);
  if (impl_->port <= 0) throw std::runtime_error("fake server: cannot bind " + o.host);
  // Binding already made the socket listen; calling listen again on it only changes the length of
  // its queue.
  if (listener >= 0) ::listen(listener, 1024);
  impl_->thread = std::thread([&s] { s.listen_after_bind(); });
  // A stop that came before the accept loop started would be lost, and the loop run forever.
  while (!s.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  warm_up();
}

// Requests the server answers itself, logged nowhere, before any of a test's: the library
// compiles the patterns its request handling reads (of byte ranges and form parts among others)
// on first use, unguarded for the thread checks, and two first requests at once would compile
// them on two threads. Every later request is ordered after these by its connection.
void FakeServer::warm_up() {
  // Generic because the TLS and the plain client are separate types.
  const auto send = [](auto& client) {
    (void)client.Post(kWarmUpPath, "{}", "application/json");
    (void)client.Get(kWarmUpPath, httplib::Headers{{"Range", "bytes=0-1"}});
    const httplib::MultipartFormDataItems form = {{"part", "x", "part.txt", "text/plain"}};
    (void)client.Post(kWarmUpPath, form);
  };
  const std::string& host = impl_->options.host;
  if (impl_->options.tls) {
    httplib::SSLClient client(host, impl_->port);
    // The certificate may come from a CA of the server's own, and this client is given no CA file
    // to check it with.
    client.enable_server_certificate_verification(false);
    send(client);
  } else {
    httplib::Client client(host, impl_->port);
    send(client);
  }
}

FakeServer::~FakeServer() { stop(); }

void FakeServer::stop() {
  std::vector<std::shared_ptr<Gate>> gates;
  {
    std::lock_guard lock(impl_->mutex);
    // Makes a second call harmless, such as the destructor's after an explicit stop.
    if (impl_->stopped) return;
    impl_->stopped = true;
    gates = impl_->gates;
  }
  // Must come before the join below: the server thread ends only when its handlers have, and a
  // held handler would keep it waiting.
  for (auto& g : gates) g->release();
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  // With the server thread joined, no handler is left to add to the list or write to these
  // sockets, so the lock is not needed.
  for (int fd : impl_->dead_ends) ::close(fd);
}

// Replaces a route already set for the same method and path, and its count with it, so the new
// replies start from the first.
void FakeServer::route(const std::string& method, const std::string& path, std::vector<Reply> replies) {
  std::lock_guard lock(impl_->mutex);
  for (const auto& r : replies) {
    // Recorded so that stop() can open gates that a test never releases.
    if (r.gate) impl_->gates.push_back(r.gate);
    if (r.rest_held_by) impl_->gates.push_back(r.rest_held_by);
  }
  impl_->routes[{method, path}] = Impl::Route{std::move(replies), 0, nullptr};
}

void FakeServer::route(const std::string& method, const std::string& path,
                       std::function<Reply(const LoggedRequest&)> handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[{method, path}] = Impl::Route{{}, 0, std::move(handler)};
}

void FakeServer::set_clock_ahead(std::chrono::milliseconds ahead) {
  std::lock_guard lock(impl_->mutex);
  impl_->clock_ahead = ahead;
}

void FakeServer::set_tells_time(bool tells) {
  std::lock_guard lock(impl_->mutex);
  impl_->tells_time = tells;
}

std::optional<std::chrono::system_clock::time_point> FakeServer::told_time() const { return impl_->told_time(); }

int FakeServer::port() const { return impl_->port; }

std::string FakeServer::origin() const {
  const std::string& host = impl_->options.host;
  // Only an IPv6 address contains a colon here, and a URL needs it in brackets: "::1" becomes
  // "[::1]", so its port can be told apart.
  const std::string shown = host.find(':') == std::string::npos ? host : "[" + host + "]";
  return (impl_->options.tls ? "https://" : "http://") + shown + ":" + std::to_string(impl_->port);
}

// This is the shared CA, made on the first call if need be. A server started with own_ca is signed
// by another one, so trusting this file does not make that server trusted.
const std::filesystem::path& FakeServer::ca_file() { return shared_authority().pem_file; }

void FakeServer::write_certificate(const std::filesystem::path& certificate, const std::filesystem::path& key) {
  Authority& ca = shared_authority();
  Key own = new_key();
  Cert cert = make_cert(own.get(), "127.0.0.1", ca.cert.get(), ca.key.get(), {"IP:127.0.0.1", "DNS:localhost"});
  FILE* c = std::fopen(certificate.c_str(), "w");
  check(c != nullptr, "write certificate file");
  PEM_write_X509(c, cert.get());
  std::fclose(c);
  FILE* k = std::fopen(key.c_str(), "w");
  check(k != nullptr, "write key file");
  // No cipher and no passphrase: the key is written unencrypted, so the server that loads it need
  // not ask for one.
  PEM_write_PrivateKey(k, own.get(), nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(k);
}

// Returns a copy taken under the lock, so the caller's list does not change as further requests
// arrive.
std::vector<LoggedRequest> FakeServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

std::vector<LoggedRequest> FakeServer::requests(const std::string& path) const {
  std::vector<LoggedRequest> out;
  // Compares the path without its query, exactly: "/a?x=1" counts as "/a". With no '?', find gives
  // npos and the whole path is compared.
  for (auto& r : requests())
    if (r.path.substr(0, r.path.find('?')) == path) out.push_back(r);
  return out;
}

size_t FakeServer::count(const std::string& path) const { return requests(path).size(); }

// ---- client hooks ------------------------------------------------------------------------------

ScopedClientHooks::ScopedClientHooks() { http::set_test_ca_file(FakeServer::ca_file().string()); }

// The delegated constructor has finished by the time the body runs, so if this throws, the
// destructor still runs and clears the overrides.
ScopedClientHooks::ScopedClientHooks(const FakeServer& api) : ScopedClientHooks() {
  if (auto r = http::set_test_server_url(api.origin()); !r) throw std::runtime_error(r.error().display());
}

ScopedClientHooks::~ScopedClientHooks() { http::clear_test_overrides(); }

void ScopedClientHooks::route_host(const std::string& host, const FakeServer& server) {
  routes_.push_back(host + ":443:127.0.0.1:" + std::to_string(server.port()));
  if (auto r = http::set_test_connect_to(routes_); !r) throw std::runtime_error(r.error().display());
}

void ScopedClientHooks::set_timeout(std::chrono::milliseconds timeout) { http::set_test_timeout(timeout); }

}  // namespace marvolt::testing
