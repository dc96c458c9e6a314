// The product-server client on a network that misbehaves: a kept connection dropped after the
// server applied a request, and a reply that never ends.
#include <gtest/gtest.h>

#include "http/client.hpp"
#include "support/fake_server.hpp"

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
  const AppError refused = AppError::network("Failed to read response: body larger than 134217728 bytes");
  const Client client = build_api_client().value();
  EXPECT_EQ(post_json_with_client<json>(client, "/api/sync/pull", "tok", PullBatchRequest{}).error(), refused);
  EXPECT_EQ(post_json_with_client<json>(client, "/api/sync/pull", "tok", PullBatchRequest{}).error(), refused);

  Request request;
  request.method = "POST";
  request.url = server.origin() + "/api/sync/pull";
  const auto sent = client.send(std::move(request));
  ASSERT_TRUE(sent) << sent.error().text;
  EXPECT_TRUE(sent->over_body_limit);
  EXPECT_EQ(sent->body.capacity(), std::string().capacity());
}

}  // namespace
}  // namespace marvolt::http
