// A stand-in product server for several users on one loopback origin, as one computer shared by
// several people meets it:
//
//   FakeProductServer server({{"u-ana", "ana@example.org", true}, {"u-bea", "bea@example.org"}});
//   env["MARVOLT_TEST_SERVER_URL"] = server.origin();
//   server.store("u-bea").script_push("sesion", id, PushScript::rejected("server_error"));
//   server.expire_session("u-ana", /*refresh_too=*/true);    // 401 on the pair it holds now
//   auto gate = server.hold_next("/api/auth/refresh");        // the next refresh waits
//
// The password sign-in (any password) gives each e-mail its user's fixed id in a token pair
// signed with the tests' key (the program trusts it through MARVOLT_TEST_SESSION_PUBLIC_KEY);
// the refresh rotates the pair; the sign-out retires the refresh token; the account check
// answers the user of a live access token. The administrator's sign-in, check, refresh and
// promotion answer for the users marked as administrators. The sync endpoints are served by one
// FakeSyncServer per user, chosen by the user of the bearer token, each keeping the last write by
// time; a token the server does not hold as live is answered 401 everywhere. The pair's replies
// carry `server_timestamp` and every reply a Date, both from the server's own clock
// (http().set_clock_ahead, http().set_tells_time). The catalogue (GET /api/catalog/current) is
// the last one published; before any it answers 404.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_server.hpp"
#include "support/fake_sync_server.hpp"

namespace marvolt::testing {

struct ProductUser {
  std::string id;
  std::string email;
  bool administrator = false;
};

class FakeProductServer {
 public:
  explicit FakeProductServer(std::vector<ProductUser> users);
  ~FakeProductServer();
  FakeProductServer(const FakeProductServer&) = delete;
  FakeProductServer& operator=(const FakeProductServer&) = delete;

  std::string origin() const { return http_.origin(); }
  FakeServer& http() { return http_; }
  const std::vector<ProductUser>& users() const { return users_; }
  // The user's rows as the server keeps them, and the knobs of that user's sync endpoints.
  FakeSyncServer& store(const std::string& user_id);

  // While on, every request is taken and its connection dropped before any reply, as a server
  // that cannot be reached; nothing of it is applied.
  void set_offline(bool offline);
  bool offline() const;
  // Every access token issued to the user so far is refused with 401 from now on, as the server
  // refuses one that has expired; with `refresh_too` the user's refresh tokens are retired as
  // well, so the refresh is refused too. A new sign-in gives a pair that holds.
  void expire_session(const std::string& user_id, bool refresh_too);
  // The next request on the path is answered as usual but its reply waits for the gate, which
  // the test releases; Gate::await_waiting(1) tells when it has arrived.
  std::shared_ptr<Gate> hold_next(const std::string& path);
  // The catalogue answered from now on to a live user's token: `answer` is the whole signed
  // reply (CatalogSigner::response), `version` its publication version; a request whose
  // If-None-Match names that version in the environment is answered 304.
  void publish_catalog(std::string answer, int64_t version, std::string environment = "production");

  // The user a live access token (user's or administrator's) belongs to.
  std::optional<std::string> holder_of(const std::string& token) const;
  // When the last refresh that renewed a user's pair was answered (the epoch before any).
  std::chrono::steady_clock::time_point last_refresh() const;

 private:
  struct Holder {
    std::string user_id;
    bool expired = false;
  };
  struct Pair {
    std::string access;
    std::string refresh;
  };

  const ProductUser* user_by_email(const std::string& email) const;
  const ProductUser* user_by_id(const std::string& id) const;
  // The user of the request's bearer token, when it is a live one of that kind.
  std::optional<std::string> bearer_user(const LoggedRequest& r, bool administrator) const;
  Pair issue(const ProductUser& user, bool administrator);
  void route(const std::string& method, const std::string& path, std::function<Reply(const LoggedRequest&)> handler);

  // A new pair for the user (the lock held), as the user's or the administrator's sign-in
  // answers it.
  Reply pair_reply(const ProductUser& user, bool administrator);
  Reply signed_in(const LoggedRequest& r, bool administrator);
  Reply renewed(const LoggedRequest& r, bool administrator);
  Reply logout(const LoggedRequest& r);
  Reply users_me(const LoggedRequest& r);
  Reply admin_me(const LoggedRequest& r);
  Reply admin_promote(const LoggedRequest& r);
  Reply sync(const LoggedRequest& r);
  Reply catalog(const LoggedRequest& r);

  struct Publication {
    std::string answer;
    int64_t version = 0;
    std::string environment;
  };

  std::vector<ProductUser> users_;
  std::map<std::string, std::unique_ptr<FakeSyncServer>> stores_;
  mutable std::mutex mutex_;
  bool offline_ = false;
  int serial_ = 0;
  std::chrono::steady_clock::time_point last_refresh_{};
  std::map<std::string, Holder> access_, admin_access_;
  std::map<std::string, std::string> refresh_, admin_refresh_;
  std::map<std::string, std::vector<std::shared_ptr<Gate>>> held_;
  std::optional<Publication> published_;
  FakeServer http_;
};

}  // namespace marvolt::testing
