// The catalogue pull against a fake product server on the loopback interface, with catalogues
// signed by the tests' own key pair: conditional requests, every refused answer leaving the
// store as it was, the launch sequence, the event and the single-flight task.
#include <gtest/gtest.h>

#include "catalog_sync/apply.hpp"
#include "commands/catalog_sync_pull.hpp"
#include "core/digest.hpp"
#include "support/catalog_sync_payload.hpp"
#include "support/catalog_sync_signing.hpp"
#include "support/fake_server.hpp"
#include "support/log_capture.hpp"
#include "support/recording_app.hpp"
#include "support/test_db.hpp"

namespace marvolt::catalog_sync {
namespace {

namespace cat = testing::catalog;
using json = nlohmann::ordered_json;
using testing::Reply;

json catalogue(int n) {
  json doc = cat::document();
  doc["artistas"] = json::array({cat::artista("a1", "uno")});
  json songs = json::array();
  for (int i = 0; i < n; ++i) songs.push_back(cat::cancion("c" + std::to_string(i), "tema-" + std::to_string(i), "a1"));
  doc["canciones"] = songs;
  return doc;
}

class CatalogPullTest : public ::testing::Test {
 protected:
  void serve(std::vector<Reply> replies) { server_.route("GET", kCatalogPath, std::move(replies)); }
  Reply signed_reply(const json& doc, int version, const std::string& env = "production") {
    return Reply::json(200, signer_.response(doc.dump(), version, env).dump());
  }
  std::string dump() {
    auto c = db_.conn();
    return cat::catalog_dump(*c);
  }
  int32_t installed() {
    auto c = db_.conn();
    return read_catalog_publication_version(*c).value();
  }
  Result<std::optional<VerifiedPull>> pull() { return pull_catalog(db_.dir(), db_.pool()); }

  testing::TestDb db_;
  testing::SignedInUser user_{db_};
  testing::CatalogSigner signer_;
  testing::FakeServer server_;
  testing::ScopedClientHooks hooks_{server_};
};

TEST_F(CatalogPullTest, FirstInstallThenConditionalRequests) {
  serve({signed_reply(catalogue(2), 1)});
  auto first = pull();
  ASSERT_TRUE(first) << first.error().display();
  ASSERT_TRUE(*first);
  EXPECT_TRUE((*first)->applied);
  EXPECT_FALSE(server_.requests(kCatalogPath).back().has_header("if-none-match"));
  EXPECT_EQ(server_.requests(kCatalogPath).back().header("authorization").substr(0, 7), "Bearer ");
  EXPECT_EQ(installed(), 1);

  server_.route("GET", kCatalogPath, [](const testing::LoggedRequest& r) {
    return r.header("if-none-match") == "\"catalog-production-v1\"" ? Reply::text(304, "") : Reply::json(500, "{}");
  });
  auto again = pull();
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_FALSE(*again) << "304: nothing to do";

  serve({signed_reply(catalogue(3), 2)});
  auto newer = pull();
  ASSERT_TRUE(newer && *newer && (*newer)->applied);
  EXPECT_EQ(installed(), 2);

  const std::string before = dump();
  serve({signed_reply(catalogue(1), 1)});
  auto older = pull();
  ASSERT_TRUE(older && *older) << "an older publication is verified but refused";
  EXPECT_FALSE((*older)->applied);
  EXPECT_EQ(server_.requests(kCatalogPath).back().header("if-none-match"), "\"catalog-production-v2\"");
  EXPECT_EQ(dump(), before);
}

TEST_F(CatalogPullTest, EveryRefusedAnswerLeavesTheStoreAsItWas) {
  serve({signed_reply(catalogue(2), 1)});
  ASSERT_TRUE(pull());
  const std::string before = dump();

  const json doc = catalogue(3);
  const std::string payload = doc.dump();
  auto tweak = [&](const std::function<void(json&)>& f) {
    json r = signer_.response(payload, 2);
    f(r);
    return Reply::json(200, r.dump());
  };
  std::string upper = sha256_hex(payload);
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(ch));
  const std::string upper_envelope = json{{"protocolVersion", 2},
                                          {"publicationVersion", 2},
                                          {"environment", "production"},
                                          {"signedAt", cat::kAt},
                                          {"payloadDigest", upper}}
                                         .dump();
  Reply truncated = signed_reply(doc, 2);
  truncated.body.resize(truncated.body.size() / 2);

  struct Case {
    std::string name;
    Reply reply;
    std::optional<AppError::Kind> kind;  // none: nothing to do
    std::string message;                 // prefix
  };
  const std::vector<Case> cases = {
      {"304", Reply::text(304, ""), std::nullopt, ""},
      {"401", Reply::json(401, "{}"), std::nullopt, ""},
      {"404", Reply::json(404, "{}"), std::nullopt, ""},
      {"500", Reply::json(500, "{}"), AppError::Kind::Network, "catalog pull returned 500 Internal Server Error"},
      {"204", Reply::text(204, ""), AppError::Kind::Network, "invalid catalog response: "},
      {"truncated", truncated, AppError::Kind::Network, "invalid catalog response: "},
      {"staging", signed_reply(doc, 2, "staging"), AppError::Kind::Security,
       "catalog environment mismatch: got 'staging', expected 'production'"},
      {"tampered payload", tweak([](json& r) { r["payloadJson"] = r["payloadJson"].get<std::string>() + " "; }),
       AppError::Kind::Security, "catalog payload digest mismatch: "},
      {"re-serialised envelope",
       tweak([](json& r) { r["signedPayloadJson"] = json::parse(r["signedPayloadJson"].get<std::string>()).dump(1); }),
       AppError::Kind::Security, "Ed25519 envelope verification failed: "},
      {"capitalised digest",
       tweak([&](json& r) {
         r["signedPayloadJson"] = upper_envelope;
         r["envelopeSignature"] = signer_.sign_digest_of(upper_envelope);
       }),
       AppError::Kind::Security, "envelope payloadDigest must be 64-char lowercase hex"},
      {"version off by one", tweak([](json& r) { r["version"] = 3; }), AppError::Kind::Security,
       "wrapper publicationVersion (3) disagrees with signed envelope (2)"},
      {"no envelope", tweak([](json& r) { r.erase("signedPayloadJson"); }), AppError::Kind::Security,
       "catalog response missing signedPayloadJson"},
  };
  for (const auto& c : cases) {
    serve({c.reply});
    auto r = pull();
    if (!c.kind) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().display();
      EXPECT_FALSE(*r) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().kind(), *c.kind) << c.name << ": " << r.error().display();
      EXPECT_TRUE(r.error().message().starts_with(c.message)) << c.name << ": " << r.error().message();
    }
    EXPECT_EQ(dump(), before) << c.name;
    EXPECT_EQ(installed(), 1) << c.name;
  }
}

TEST_F(CatalogPullTest, AVerifiedDocumentThatCannotBeReadChangesNothing) {
  serve({signed_reply(catalogue(2), 1)});
  ASSERT_TRUE(pull());
  const std::string before = dump();
  json bad = catalogue(2);
  bad["canciones"][0]["artistas"] = json::array();
  serve({signed_reply(bad, 2)});
  testing::LogCapture::instance().clear();
  auto r = pull();
  ASSERT_TRUE(r && *r);
  EXPECT_FALSE((*r)->applied);
  EXPECT_EQ(testing::LogCapture::instance().find("catalog payload parse failed — local SQLite unchanged").size(), 1u);
  EXPECT_EQ(testing::LogCapture::instance().find("catalog pull succeeded — signature verified").size(), 1u);
  EXPECT_EQ(dump(), before);
  EXPECT_EQ(installed(), 1);
}

TEST_F(CatalogPullTest, SignedOutSendsNothing) {
  user_.sign_out();
  serve({signed_reply(catalogue(1), 1)});
  auto r = pull();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_FALSE(*r);
  EXPECT_EQ(server_.count(kCatalogPath), 0u);
}

TEST_F(CatalogPullTest, TheEventFollowsOnlyAnApplyAndOnePullRunsAtATime) {
  auto app = std::make_shared<testing::RecordingApp>();
  auto run = [&] {
    spawn_catalog_pull(app, db_.shared_pool(), db_.dir());
    ASSERT_TRUE(testing::eventually([] { return !catalog_pull_running(); }));
  };
  serve({signed_reply(catalogue(2), 4)});
  run();
  ASSERT_EQ(app->payloads(CATALOG_APPLIED_EVENT).size(), 1u);
  EXPECT_EQ(app->payloads(CATALOG_APPLIED_EVENT)[0].dump(), R"({"version":4})");
  // The same publication again is verified but not newer: no event.
  run();
  EXPECT_EQ(app->payloads(CATALOG_APPLIED_EVENT).size(), 1u);
  // A failed pull: its warning and no event.
  serve({Reply::json(500, "{}")});
  testing::LogCapture::instance().clear();
  run();
  EXPECT_EQ(testing::LogCapture::instance().find("catalog pull failed (will retry at the next launch or sign-in)").size(), 1u);
  EXPECT_EQ(app->payloads(CATALOG_APPLIED_EVENT).size(), 1u);

  // Two starts while the first waits on the server make one request.
  auto gate = std::make_shared<testing::Gate>();
  serve({signed_reply(catalogue(3), 5).held_by(gate)});
  const size_t before = server_.count(kCatalogPath);
  spawn_catalog_pull(app, db_.shared_pool(), db_.dir());
  gate->await_waiting(1);
  spawn_catalog_pull(app, db_.shared_pool(), db_.dir());
  gate->release();
  ASSERT_TRUE(testing::eventually([] { return !catalog_pull_running(); }));
  EXPECT_EQ(server_.count(kCatalogPath), before + 1);
  EXPECT_EQ(app->payloads(CATALOG_APPLIED_EVENT).back(), (shell::json{{"version", 5}}));
  // The media prefetch follows each pull that did not fail: the first, the same publication
  // again and the held one. All three end before the test does, so that none is still at work
  // while the process exits.
  EXPECT_TRUE(testing::eventually([&] {
    size_t done = 0;
    for (const auto& p : app->payloads("media-prefetch-progress"))
      if (p["phase"] == "done") ++done;
    return done == 3;
  }));
}

}  // namespace
}  // namespace marvolt::catalog_sync
