/*
 * Answers sign-in, refresh, account, sync and catalogue requests from token tables held in memory.
 * Requests pass through the wrapper made by route, which drops them when offline, runs the
 * handler, and then attaches a waiting gate to the reply. Sign-in, refresh and promotion end in
 * pair_reply and issue, which fill the tables that bearer_user later reads. Handlers take mutex_
 * themselves, while pair_reply and issue expect it held; since it is not recursive, bearer_user
 * must be called without it. The users and their stores are fixed after construction and are read
 * without the lock.
 */
#include "support/fake_product_server.hpp"

#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/time.hpp"
#include "support/test_tokens.hpp"

namespace marvolt::testing {

using ojson = nlohmann::ordered_json;

namespace {

// Goes into the token's claims only. Whether this server accepts a token depends on its table
// entry and the expired flag, not on the time that has passed.
constexpr int64_t kTokenLifetimeSeconds = 3600;

Reply unauthorized() { return Reply::json(401, R"({"error":"unauthorized"})"); }

// Parsing without exceptions turns malformed text into a discarded value, which is not an object;
// a body of "" or "[1]" therefore reads as {}, and the handlers see missing fields instead of an
// exception.
ojson body_of(const LoggedRequest& r) {
  ojson body = ojson::parse(r.body, nullptr, false);
  return body.is_object() ? body : ojson::object();
}

// A missing field and one of another type both read as empty text: {"email":5} gives "", which
// then matches no ordinary user or token.
std::string text_field(const ojson& body, const char* key) {
  return body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : std::string();
}

ojson admin_user_json(const ProductUser& user) {
  return {{"id", user.id}, {"email", user.email}, {"nombre", user.email.substr(0, user.email.find('@'))},
          {"auth_role", "admin"}, {"perfil_rol", nullptr}};
}

}  // namespace

FakeProductServer::FakeProductServer(std::vector<ProductUser> users) : users_(std::move(users)) {
  // The stores are made before any route exists, so a sync request finds its user's store from the
  // first one on.
  for (const ProductUser& u : users_) {
    // Each store keeps the last write by time, as the product server does.
    stores_[u.id] = std::make_unique<FakeSyncServer>();
    stores_[u.id]->keep_last_write_by_time();
  }
  route("POST", "/api/auth/login", [this](const LoggedRequest& r) { return signed_in(r, false); });
  route("POST", "/api/auth/refresh", [this](const LoggedRequest& r) { return renewed(r, false); });
  route("POST", "/api/auth/logout", [this](const LoggedRequest& r) { return logout(r); });
  route("POST", "/api/users/me", [this](const LoggedRequest& r) { return users_me(r); });
  route("POST", "/api/admin/auth/login", [this](const LoggedRequest& r) { return signed_in(r, true); });
  route("GET", "/api/admin/auth/me", [this](const LoggedRequest& r) { return admin_me(r); });
  route("POST", "/api/admin/auth/refresh", [this](const LoggedRequest& r) { return renewed(r, true); });
  route("POST", "/api/admin/auth/promote-from-user-jwt", [this](const LoggedRequest& r) { return admin_promote(r); });
  for (const char* path : {"/api/sync/push", "/api/sync/pull", "/api/canciones/resolve"})
    route("POST", path, [this](const LoggedRequest& r) { return sync(r); });
  route("GET", "/api/catalog/current", [this](const LoggedRequest& r) { return catalog(r); });
}

// Stops the requests first, because the handlers use the tables and stores that are destroyed
// next.
FakeProductServer::~FakeProductServer() { http_.stop(); }

// Throws std::out_of_range for an id that was not given to the constructor.
FakeSyncServer& FakeProductServer::store(const std::string& user_id) { return *stores_.at(user_id); }

void FakeProductServer::set_offline(bool offline) {
  std::lock_guard lock(mutex_);
  offline_ = offline;
}

bool FakeProductServer::offline() const {
  std::lock_guard lock(mutex_);
  return offline_;
}

void FakeProductServer::expire_session(const std::string& user_id, bool refresh_too) {
  std::lock_guard lock(mutex_);
  // Marks only the entries present now, so a pair issued later is live. Administrator tokens are
  // in a table of their own and keep working.
  for (auto& [token, holder] : access_)
    if (holder.user_id == user_id) holder.expired = true;
  if (!refresh_too) return;
  // This table maps a token to its user's id, hence the comparison with the value. If it is left
  // alone, the client can still renew its expired access token.
  std::erase_if(refresh_, [&](const auto& entry) { return entry.second == user_id; });
}

std::shared_ptr<Gate> FakeProductServer::hold_next(const std::string& path) {
  auto gate = std::make_shared<Gate>();
  std::lock_guard lock(mutex_);
  // Gates queue up per path: two calls for the same path hold the next two replies, one gate each,
  // in the order of the calls.
  held_[path].push_back(gate);
  return gate;
}

void FakeProductServer::publish_catalog(std::string answer, int64_t version, std::string environment) {
  std::lock_guard lock(mutex_);
  published_ = Publication{std::move(answer), version, std::move(environment)};
}

// An expired token gives the same answer as an unknown one, nullopt.
std::optional<std::string> FakeProductServer::holder_of(const std::string& token) const {
  std::lock_guard lock(mutex_);
  for (const auto* tokens : {&access_, &admin_access_})
    if (auto it = tokens->find(token); it != tokens->end() && !it->second.expired) return it->second.user_id;
  return std::nullopt;
}

std::chrono::steady_clock::time_point FakeProductServer::last_refresh() const {
  std::lock_guard lock(mutex_);
  return last_refresh_;
}

// The pointer stays valid for the server's life, as users_ is not changed after construction. The
// comparison is exact, and the first of two equal addresses wins.
const ProductUser* FakeProductServer::user_by_email(const std::string& email) const {
  for (const ProductUser& u : users_)
    if (u.email == email) return &u;
  return nullptr;
}

const ProductUser* FakeProductServer::user_by_id(const std::string& id) const {
  for (const ProductUser& u : users_)
    if (u.id == id) return &u;
  return nullptr;
}

// The scheme must be spelled exactly: "Bearer abc" looks up "abc", while "bearer abc" is refused.
// The two kinds of token have separate tables, so a user's token does not open an administrator's
// endpoint, nor the reverse. The id is returned as a copy, usable after the lock is gone.
std::optional<std::string> FakeProductServer::bearer_user(const LoggedRequest& r, bool administrator) const {
  const std::string header = r.header("authorization");
  constexpr std::string_view kBearer = "Bearer ";
  if (!header.starts_with(kBearer)) return std::nullopt;
  const std::string token = header.substr(kBearer.size());
  std::lock_guard lock(mutex_);
  const auto& tokens = administrator ? admin_access_ : access_;
  auto it = tokens.find(token);
  if (it == tokens.end() || it->second.expired) return std::nullopt;
  return it->second.user_id;
}

// Called with the lock held.
FakeProductServer::Pair FakeProductServer::issue(const ProductUser& user, bool administrator) {
  // The number keeps pairs apart even when one user gets two within the same second. If the first
  // pair is for u-ana its refresh token is "r-u-ana-1", or "ar-u-ana-1" for an administrator's
  // pair; both kinds share the counter.
  const int n = ++serial_;
  ojson claims = TokenKeys::claims(user.id, unix_now_seconds() + kTokenLifetimeSeconds);
  claims["email"] = user.email;
  // The role follows the user's mark in both kinds of token; the audience set below is what tells
  // an administrator's token from a user's.
  claims["auth_role"] = user.administrator ? "admin" : "usuario";
  claims["jti"] = std::to_string(n);
  if (administrator) claims["aud"] = "marvolt-admin";
  Pair pair{TokenKeys::rs256(claims), (administrator ? "ar-" : "r-") + user.id + "-" + std::to_string(n)};
  (administrator ? admin_access_ : access_)[pair.access] = Holder{user.id};
  (administrator ? admin_refresh_ : refresh_)[pair.refresh] = user.id;
  return pair;
}

void FakeProductServer::route(const std::string& method, const std::string& path,
                              std::function<Reply(const LoggedRequest&)> handler) {
  http_.route(method, path, [this, path, handler = std::move(handler)](const LoggedRequest& r) {
    // Checked before the handler runs, so a dropped request changes no table or store.
    if (offline()) return Reply::connection_reset();
    Reply reply = handler(r);
    // Locked only after the handler has returned, as handlers lock the same mutex. The request has
    // thus taken effect by the time its reply is held: a refresh waiting at a gate has already
    // retired the old token.
    std::lock_guard lock(mutex_);
    if (auto it = held_.find(path); it != held_.end() && !it->second.empty()) {
      reply.held_by(it->second.front());
      // A gate serves one reply; the next request on the path meets the next gate or none.
      it->second.erase(it->second.begin());
    }
    return reply;
  });
}

Reply FakeProductServer::pair_reply(const ProductUser& user, bool administrator) {
  const Pair pair = issue(user, administrator);
  // The two kinds of client read different keys: access_token and refresh_token here, accessToken
  // and refreshToken with the user's record below.
  if (!administrator) {
    ojson body{{"access_token", pair.access}, {"refresh_token", pair.refresh}};
    // The server's time, to the millisecond, as the product server's sign-in gives it.
    if (const auto now = http_.told_time()) {
      // Split into whole seconds and the rest: 1'700'000'000'123'000'000 ns becomes 1'700'000'000
      // s and 123'000'000 ns.
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now->time_since_epoch()).count();
      body["server_timestamp"] = format_utc_iso(ns / 1'000'000'000, static_cast<uint32_t>(ns % 1'000'000'000));
    }
    return Reply::json(200, body.dump());
  }
  return Reply::json(200, ojson{{"accessToken", pair.access}, {"refreshToken", pair.refresh}, {"user", admin_user_json(user)}}
                              .dump());
}

// The password is not looked at. An unknown address gets 401, and a known user without the
// administrator mark gets 403 at the administrator's sign-in.
Reply FakeProductServer::signed_in(const LoggedRequest& r, bool administrator) {
  const ProductUser* user = user_by_email(text_field(body_of(r), "email"));
  if (user == nullptr) return unauthorized();
  if (administrator && !user->administrator) return Reply::json(403, R"({"error":"not an administrator"})");
  std::lock_guard lock(mutex_);
  return pair_reply(*user, administrator);
}

Reply FakeProductServer::renewed(const LoggedRequest& r, bool administrator) {
  const std::string sent = text_field(body_of(r), administrator ? "refreshToken" : "refresh_token");
  std::lock_guard lock(mutex_);
  auto& live = administrator ? admin_refresh_ : refresh_;
  auto it = live.find(sent);
  if (it == live.end()) return unauthorized();
  // Looked up before the erase, which invalidates the iterator. Never null, because the tables
  // hold only ids of users that issue was given.
  const ProductUser* user = user_by_id(it->second);
  // A refresh token works once. Finding, erasing and issuing happen under one lock, so of two
  // requests sending the same token one gets a pair and the other 401.
  live.erase(it);
  if (!administrator) last_refresh_ = std::chrono::steady_clock::now();
  return pair_reply(*user, administrator);
}

// An unknown or missing token is answered 200 as well. The access token of the pair stays live.
Reply FakeProductServer::logout(const LoggedRequest& r) {
  const std::string sent = text_field(body_of(r), "refresh_token");
  std::lock_guard lock(mutex_);
  refresh_.erase(sent);
  return Reply::json(200, "{}");
}

Reply FakeProductServer::users_me(const LoggedRequest& r) {
  const auto who = bearer_user(r, false);
  if (!who) return unauthorized();
  const ProductUser& user = *user_by_id(*who);
  return Reply::json(200, ojson{{"email", user.email},
                                {"authRole", user.administrator ? "admin" : "usuario"},
                                {"perfilRol", "facilitador"},
                                {"badges", ojson::array()}}
                              .dump());
}

Reply FakeProductServer::admin_me(const LoggedRequest& r) {
  const auto who = bearer_user(r, true);
  if (!who) return unauthorized();
  return Reply::json(200, admin_user_json(*user_by_id(*who)).dump());
}

Reply FakeProductServer::admin_promote(const LoggedRequest& r) {
  const auto who = bearer_user(r, false);
  if (!who) return unauthorized();
  const ProductUser& user = *user_by_id(*who);
  if (!user.administrator) return Reply::json(403, R"({"error":"not an administrator"})");
  // Taken only now, after bearer_user has released it. The user's own pair stays live beside the
  // new administrator's pair.
  std::lock_guard lock(mutex_);
  return pair_reply(user, true);
}

Reply FakeProductServer::sync(const LoggedRequest& r) {
  const auto who = bearer_user(r, false);
  if (!who) return unauthorized();
  // The store is called without mutex_, so a slow sync does not block the other handlers.
  return store(*who).serve(r);
}

Reply FakeProductServer::catalog(const LoggedRequest& r) {
  std::optional<Publication> published;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the lock can be released before bearer_user takes it again, and so that a new
    // publication cannot change the reply halfway.
    published = published_;
  }
  // The order decides the answer: with nothing published even a request without a token gets 404,
  // and a matching tag with a dead token gets 401, not 304.
  if (!published) return Reply::text(404, "no catalogue published");
  if (!bearer_user(r, false)) return unauthorized();
  // Version 7 in production is matched by the header "catalog-production-v7", quotes included.
  if (r.header("if-none-match") == fmt::format("\"catalog-{}-v{}\"", published->environment, published->version))
    return Reply::text(304, "");
  return Reply::json(200, published->answer);
}

}  // namespace marvolt::testing
