// The product-server client on a network that misbehaves: a kept connection dropped after the
// server applied a request or as it closed an idle one, replies that never end, and heads too
// large to read.
#include <gtest/gtest.h>


#include "http/client.hpp"
#include "runtime/clock.hpp"
#include "support/fake_external_services.hpp"
#include "support/fake_server.hpp"
#include "support/process_memory.hpp"

namespace marvolt::http {
namespace {

using testing::FakeServer;
using testing::Reply;
using testing::ScopedClientHooks;

// The route answers, then takes the next request and resets its connection before any byte of
// a reply, then answers whatever comes after and closes that connection (so that the server's
// stop need not wait for it).
void answer_then_drop(FakeServer& server, const std::string& path) {
  server.route("POST", path, {Reply::json(200, R"({"n":1})"), Reply::connection_reset(),
                              Reply::json(200, R"({"n":3})").header("Connection", "close")});
}

// libcurl sends a request again on a fresh connection when the kept one it went out on closes
// before the reply. The server had applied it: a share would be recorded twice.
TEST(UnreliableNetworkTest, ARequestTheServerMayHaveAppliedIsNotSentAgain) {
  FakeServer server({.keep_alive = true});
  ScopedClientHooks hooks(server);
  answer_then_drop(server, "/api/share");
  ASSERT_TRUE(post_json<json>("/api/share", "tok", "{}"));  // its connection is kept
  const auto again = post_json<json>("/api/share", "tok", "{}");
  ASSERT_FALSE(again) << again->dump();
  EXPECT_EQ(again.error(), AppError::network("the connection closed before the reply; the request was not sent "
                                             "again, since the server may have carried it out"));
  EXPECT_EQ(server.count("/api/share"), 2u);
}

// A request that only reads is sent again on a fresh connection, whatever its method: a server
// that closed an idle kept connection as the request went out never saw it. (The commands' own
// reads: tests/session/devices_and_version_test.cpp.)
TEST(UnreliableNetworkTest, ARequestThatOnlyReadsIsSentAgain) {
  FakeServer server({.keep_alive = true});
  ScopedClientHooks hooks(server);
  // The check of the signed-in user, a POST.
  server.route("POST", "/api/users/me", {Reply::json(200, R"({"email":"a@b.c"})"), Reply::connection_reset(),
                                         Reply::json(200, R"({"email":"a@b.c"})").header("Connection", "close")});
  ASSERT_EQ(post_users_me("tok").kind, UsersMeOutcome::Kind::Reply);
  const UsersMeOutcome again = post_users_me("tok");
  EXPECT_EQ(again.kind, UsersMeOutcome::Kind::Reply) << again.failure_text();
  EXPECT_EQ(server.count("/api/users/me"), 3u);
}

// A request that changes something is not trusted to a connection idle for longer than servers
// commonly keep one: it goes out on a fresh connection, so that a server closing the kept one
// as it arrives cannot lose it. Right after a reply, the kept connection serves it.
TEST(UnreliableNetworkTest, AChangeAfterAnIdlePauseGoesOutOnAFreshConnection) {
  const testing::ScopedVirtualClock virtual_time;
  FakeServer server({.keep_alive = true});
  ScopedClientHooks hooks(server);
  server.route("POST", "/api/share", {Reply::json(200, "{}")});
  server.route("GET", "/api/red/stats", {Reply::json(200, "{}").header("Connection", "close")});
  ASSERT_TRUE(post_json<json>("/api/share", "tok", "{}"));
  ASSERT_TRUE(post_json<json>("/api/share", "tok", "{}"));
  // Past the 2 s after which some servers close an idle connection.
  virtual_time->advance(std::chrono::seconds(2));
  ASSERT_TRUE(post_json<json>("/api/share", "tok", "{}"));
  // A read after a pause may take the kept connection: it would be sent again.
  virtual_time->advance(std::chrono::seconds(10));
  ASSERT_TRUE(get_json<json>("/api/red/stats", "tok"));

  const auto sent = server.requests();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[1].remote_port, sent[0].remote_port) << "kept while fresh";
  EXPECT_NE(sent[2].remote_port, sent[1].remote_port) << "not after the pause";
  EXPECT_EQ(sent[3].remote_port, sent[2].remote_port);
}

// What a sync cycle sends is safe to repeat, and it keeps its connections.
TEST(UnreliableNetworkTest, TheSyncCycleSendsItsRequestAgain) {
  FakeServer server({.keep_alive = true});
  ScopedClientHooks hooks(server);
  answer_then_drop(server, "/api/sync/push");
  const Client client = build_sync_cycle_client().value();
  ASSERT_TRUE(post_json_with_client<json>(client, "/api/sync/push", "tok", json::object()));
  EXPECT_EQ(post_json_with_client<json>(client, "/api/sync/push", "tok", json::object()).value(), (json{{"n", 3}}));
  EXPECT_EQ(server.count("/api/sync/push"), 3u);
}

// A 200 MB reply to a pull, its length declared or sent in chunks (the fake makes it as it
// goes): refused once past the bound, before or as the bytes arrive, with nothing kept of it.
TEST(UnreliableNetworkTest, AReplyPastTheBoundIsRefusedAsItArrives) {
  FakeServer server;
  ScopedClientHooks hooks(server);
  Reply chunked = Reply::json(200, "");
  chunked.streamed_bytes = size_t{200} << 20;
  Reply declared = chunked;
  declared.declared_length = chunked.streamed_bytes;
  server.route("POST", "/api/sync/pull", {declared, chunked});
  // The request function's bound, that of a command's reply (the pull's own: tests/sync).
  const AppError refused = AppError::network("Failed to read response: body larger than 16777216 bytes");
  const Client client = build_api_client().value();
  EXPECT_EQ(post_json_with_client<json>(client, "/api/sync/pull", "tok", PullBatchRequest{}).error(), refused);
  EXPECT_EQ(post_json_with_client<json>(client, "/api/sync/pull", "tok", PullBatchRequest{}).error(), refused);

  // The client's own bound, the catalogue's, for a request that names none.
  Request request;
  request.method = "POST";
  request.url = server.origin() + "/api/sync/pull";
  const auto sent = client.send(std::move(request));
  ASSERT_TRUE(sent) << sent.error().text;
  EXPECT_TRUE(sent->over_body_limit);
  EXPECT_EQ(sent->body.capacity(), std::string().capacity());
}

// Each kind of reply has a bound that fits it: a 20 MB reply is far more than any command's
// answer, though the catalogue may be larger.
TEST(UnreliableNetworkTest, ACommandsReplyHasABoundOfItsOwn) {
  FakeServer server;
  ScopedClientHooks hooks(server);
  Reply big = Reply::json(200, "");
  big.streamed_bytes = size_t{20} << 20;
  server.route("POST", "/api/feed/list", {big});
  server.route("GET", "/api/catalog/current", {big});
  EXPECT_EQ(post_json<json>("/api/feed/list", "tok", "{}").error(),
            AppError::network("Failed to read response: body larger than 16777216 bytes"));
  Request catalogue;
  catalogue.url = server.origin() + "/api/catalog/current";
  const auto sent = build_api_client().value().send(std::move(catalogue));
  ASSERT_TRUE(sent) << sent.error().text;
  EXPECT_FALSE(sent->body_error);
  EXPECT_EQ(sent->body.size(), size_t{20} << 20);
}

// A body that arrives in pieces is held once as it grows: a reply just within the bound takes
// no more room than the bound, and one past it costs at most about one and a half times the
// bound before it is refused (the copy it grows from and the body).
TEST(UnreliableNetworkTest, AGrowingBodyIsHeldOnce) {
  FakeServer server;
  ScopedClientHooks hooks(server);
  Reply within = Reply::json(200, "");
  within.streamed_bytes = API_BODY_LIMIT;
  Reply past = within;
  past.streamed_bytes = size_t{200} << 20;
  server.route("GET", "/api/catalog/current", {within, past});
  const Client client = build_api_client().value();
  auto get = [&] {
    Request request;
    request.url = server.origin() + "/api/catalog/current";
    return client.send(std::move(request));
  };
  {
    const auto sent = get();
    ASSERT_TRUE(sent) << sent.error().text;
    ASSERT_FALSE(sent->body_error) << sent->body_error->text;
    EXPECT_EQ(sent->body.size(), API_BODY_LIMIT);
    EXPECT_LE(sent->body.capacity(), API_BODY_LIMIT);
  }
  const size_t before = testing::process_status_bytes("VmRSS:");
  testing::reset_peak_resident();
  const auto sent = get();
  const size_t peak = testing::process_status_bytes("VmHWM:");
  ASSERT_TRUE(sent) << sent.error().text;
  EXPECT_TRUE(sent->over_body_limit);
  if (peak == 0) GTEST_SKIP() << "no peak of resident memory to read";
  RecordProperty("peak_growth_bytes", std::to_string(peak - std::min(peak, before)));
  EXPECT_LT(peak - std::min(peak, before), API_BODY_LIMIT * 16 / 10)
      << "peak " << peak << " from " << before;
}

// A header line past what libcurl reads says so, rather than "Out of memory".
TEST(UnreliableNetworkTest, AHeaderTooLargeToReadSaysSo) {
  FakeServer server;
  ScopedClientHooks hooks(server);
  server.route("POST", "/api/feed/list", {Reply::json(200, "{}").header("X-Padding", std::string(200 * 1024, 'a'))});
  EXPECT_EQ(post_json<json>("/api/feed/list", "tok", "{}").error(),
            AppError::network("the reply's header is too large to read (over 100 KiB in one line)"));
}

}  // namespace
}  // namespace marvolt::http
