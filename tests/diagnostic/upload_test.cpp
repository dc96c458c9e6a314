// The bundle upload against a scripted server: every outcome with its attempts, the
// identifiers sent and what is left of the archive; the span and log fields after a conflict;
// a lapsed token renewed first; and no secret in any entry the server receives.
#include <gtest/gtest.h>

#include <fstream>

#include "build_config.hpp"
#include "commands/diagnostic.hpp"
#include "diagnostic/diagnostic_peer.hpp"
#include "diagnostic/http_recent.hpp"
#include "diagnostic/upload.hpp"
#include "log/file_writer.hpp"
#include "log/redact.hpp"
#include "security/keychain.hpp"
#include "support/log_capture.hpp"

namespace marvolt::diagnostic {
namespace {

using testing::BundleDirs;
using testing::FakeServer;
using testing::Reply;
using testing::TelemetryPeer;
using testing::user_args;
using testing::UploadStep;

class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override { server.route("GET", "/health", {Reply::json(200, "{}")}); }
  UploadOptions options() {
    return UploadOptions{dirs.places(), std::chrono::milliseconds(120'000),
                         [this](std::chrono::seconds d) { pauses.push_back(d); }, commands::renew_session_token};
  }

  testing::TestDb db;
  testing::SignedInUser me{db};
  FakeServer server;
  testing::ScopedClientHooks hooks{server};
  BundleDirs dirs;
  std::vector<std::chrono::seconds> pauses;
};

TEST_F(UploadTest, EachServerScriptEndsInItsOutcome) {
  struct Case {
    std::string name;
    std::vector<UploadStep> script;
    std::string error;  // empty: delivered under the last identifier sent
    size_t attempts;
    bool same_id;   // every attempt sent the first identifier
    size_t pauses;  // 30 s waits before a retry
    size_t left;    // archives left in the temporary folder
  };
  const std::vector<Case> cases = {
      {"matching id", {{200, testing::echo_id()}}, "", 1, true, 0, 0},
      {"other id", {{200, R"({"bundleId":"BUNDLE-000000"})"}}, "Sync", 1, true, 0, 1},
      {"empty body", {{200, ""}}, "Sync", 1, true, 0, 1},
      {"duplicate key", {{200, R"({"bundleId":"{id}","bundleId":"{id}"})"}}, "Sync", 1, true, 0, 1},
      {"not json", {{201, "ok"}}, "Sync", 1, true, 0, 1},
      {"409 twice", {{409, "taken"}, {409, "taken again"}}, "Validation error: diagnostic upload rejected with 409: taken again", 2, false, 0, 1},
      {"409 then 200", {{409, "taken"}, {200, testing::echo_id()}}, "", 2, false, 0, 0},
      {"503 then 200", {{503, ""}, {200, testing::echo_id()}}, "", 2, true, 1, 0},
      {"502 twice", {{502, ""}, {502, ""}}, "Network error: diagnostic upload failed with server error 502", 2, true, 1, 1},
      {"404", {{404, "not found"}}, "Validation error: diagnostic upload rejected with 404: not found", 1, true, 0, 1},
      {"409, 503, 200", {{409, ""}, {503, ""}, {200, testing::echo_id()}}, "", 3, false, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer peer_server;
    testing::ScopedClientHooks peer_hooks{peer_server};
    peer_server.route("GET", "/health", {Reply::json(200, "{}")});
    TelemetryPeer peer(peer_server, c.script);
    BundleDirs case_dirs;
    pauses.clear();
    UploadOptions o = options();
    o.places = case_dirs.places();
    const std::string first = generate_bundle_id();
    auto r = upload_diagnostic_bundle(user_args(), db.pool(), o, first);

    const auto ids = peer.ids();
    ASSERT_EQ(ids.size(), c.attempts);
    EXPECT_EQ(ids.front(), first);
    for (size_t i = 1; i < ids.size(); ++i) {
      if (c.same_id) {
        EXPECT_EQ(ids[i], first);
      } else {
        EXPECT_NE(ids[i], first);
      }
    }
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(*r, ids.back());
    } else {
      ASSERT_FALSE(r);
      if (c.error == "Sync") {
        EXPECT_EQ(r.error(), AppError::sync("server returned a bundleId that did not match " + first));
      } else {
        EXPECT_EQ(r.error().display(), c.error);
      }
    }
    EXPECT_EQ(pauses.size(), c.pauses);
    for (auto p : pauses) EXPECT_EQ(p, std::chrono::seconds(30));
    const auto left = case_dirs.archives_left();
    EXPECT_EQ(left.size(), c.left);
    // What is left is the last archive sent; an earlier one is gone.
    if (!left.empty()) {
      EXPECT_EQ(left.back(), bundle_file_name(ids.back()));
    }
    // Every attempt carried a readable archive under its own identifier.
    const auto archives = peer.archives();
    ASSERT_EQ(archives.size(), c.attempts);
    for (size_t i = 0; i < archives.size(); ++i)
      EXPECT_EQ(json::parse(archives[i].content("meta.json"))["bundle_id"], ids[i]);
  }
}

TEST_F(UploadTest, TheFormCarriesTheIdentifierThenTheNamedArchiveWithTheToken) {
  TelemetryPeer peer(server);
  auto r = upload_diagnostic_bundle(user_args(), db.pool(), options(), generate_bundle_id());
  ASSERT_TRUE(r) << r.error().display();
  const auto sent = server.requests(TelemetryPeer::diagnostic_path);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer " + *me.keychain().peek(build::APP_IDENTIFIER, security::SESSION_ACCESS));
  EXPECT_TRUE(sent[0].header("content-type").starts_with("multipart/form-data; boundary="));
  const auto form = peer.last_form();
  ASSERT_EQ(form.size(), 2u);
  const testing::FormPart* id = sent[0].form_part("bundleId");
  const testing::FormPart* file = sent[0].form_part("bundle");
  ASSERT_TRUE(id && file);
  EXPECT_EQ(id->content, *r);
  EXPECT_TRUE(id->file_name.empty());
  EXPECT_EQ(file->file_name, *r + ".zip");
  EXPECT_EQ(file->content_type, "application/zip");
  // Neither the probe nor the upload enters the recent-request log.
  for (const auto& e : http_recent_snapshot()) {
    EXPECT_NE(e.path, "/health");
    EXPECT_FALSE(e.path.starts_with("/api/telemetry")) << e.path;
  }
}

TEST_F(UploadTest, ALapsedTokenIsRenewedBeforeTheUpload) {
  const uint64_t now = testing::unix_now_seconds();
  const std::string expired = testing::TokenKeys::rs256(testing::TokenKeys::claims(me.id(), now - 60));
  const std::string renewed = testing::TokenKeys::rs256(testing::TokenKeys::claims(me.id(), now + 3600));
  ASSERT_TRUE(me.keychain().set(build::APP_IDENTIFIER, security::SESSION_ACCESS, expired));
  ASSERT_TRUE(me.keychain().set(build::APP_IDENTIFIER, security::SESSION_REFRESH, "refresh-1"));
  server.route("POST", "/api/auth/refresh",
               {Reply::json(200, json{{"access_token", renewed}, {"refresh_token", "refresh-2"}}.dump())});
  TelemetryPeer peer(server);
  auto r = upload_diagnostic_bundle(user_args(), db.pool(), options(), generate_bundle_id());
  ASSERT_TRUE(r) << r.error().display();
  const auto sent = server.requests(TelemetryPeer::diagnostic_path);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer " + renewed);
}

TEST_F(UploadTest, AfterAConflictTheAnswerIsTheSecondIdentifierAndTheSpanKeepsTheFirst) {
  TelemetryPeer peer(server, {{409, "taken"}, {200, testing::echo_id()}});
  auto& capture = testing::LogCapture::instance();
  capture.clear();
  auto r = send_diagnostic_bundle_internal(user_args(), db.pool(), options());
  ASSERT_TRUE(r) << r.error().display();
  const auto ids = peer.ids();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(*r, ids[1]);

  std::optional<testing::CapturedSpan> span;
  for (const auto& s : capture.spans())
    if (s.name == "send_diagnostic_bundle_internal") span = s;
  ASSERT_TRUE(span);
  EXPECT_EQ(span->target, "marvolt_lib::commands::diagnostic");
  EXPECT_EQ(span->fields["bundle_id"], ids[0]);
  const auto warned = capture.find("409 collision, retrying with fresh bundle id");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, log::Level::Warn);
  EXPECT_EQ(warned[0].target, "diagnostic::upload");
  EXPECT_EQ(warned[0].fields["bundle_id"], ids[0]);
  const auto delivered = capture.find("diagnostic bundle delivered");
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].fields["bundle_id"], ids[1]);
}

// Every source of a secret the program holds or meets, and no trace of any of them in any
// entry of the archive the server received.
TEST_F(UploadTest, NoSecretReachesAnyEntry) {
  const std::string access = *me.keychain().peek(build::APP_IDENTIFIER, security::SESSION_ACCESS);
  ASSERT_TRUE(me.keychain().set(build::APP_IDENTIFIER, security::SESSION_REFRESH, "opaque-refresh-77f3e1"));
  ASSERT_TRUE(me.keychain().set(build::APP_IDENTIFIER, security::SQLCIPHER_KEY, "db-key-5e9a0c"));
  const std::string planted_jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ4In0.c2lnbmF0dXJlLXBsYW50ZWQ";

  struct Source {
    std::string where;
    std::string secret;
  };
  const std::vector<Source> sources = {
      {"note", "bearer-in-note-1b2c"},
      {"lastErrorVariant", "pw-in-variant-9f8e"},
      {"lastErrorMessage", "jwt in message"},
      {"client-reported error", "client-token-4d4d"},
      {"request path", "path-token-6a6a"},
      {"stored access token", access},
      {"stored refresh token", "opaque-refresh-77f3e1"},
      {"database key", "db-key-5e9a0c"},
  };

  SendDiagnosticBundleArgs args = user_args();
  args.note = "Authorization: Bearer bearer-in-note-1b2c";
  args.last_error_variant = R"({"password":"pw-in-variant-9f8e"})";
  args.last_error_message = "Server error (500): token " + planted_jwt + " at https://api/x?access_token=" + access;
  // A front-end error as the daily log file writes it (redacted on the way, as every line).
  {
    const log::Fields fields{log::text("variant", "Network"),
                             log::text("message", R"(refused {"token":"client-token-4d4d"})")};
    const log::Event e{log::Level::Error, "client", "client-reported error", fields, std::chrono::system_clock::now()};
    dirs.write_log("marvolt.log", log::JsonFileLayer::format(e, {}) + "\n");
  }
  record_http_request("GET", "/api/x?token=path-token-6a6a", 200, 5, 10);

  TelemetryPeer peer(server);
  auto r = upload_diagnostic_bundle(args, db.pool(), options(), generate_bundle_id());
  ASSERT_TRUE(r) << r.error().display();
  const auto zip = peer.archives().at(0);
  ASSERT_EQ(zip.entries.size(), 6u);
  for (const auto& s : sources)
    for (const auto& e : zip.entries) EXPECT_EQ(e.content.find(s.secret), std::string::npos) << s.where << " in " << e.name;
  for (const auto& e : zip.entries) EXPECT_EQ(e.content.find(planted_jwt), std::string::npos) << e.name;
  // The texts themselves still arrive, with the secrets replaced.
  const json meta = json::parse(zip.content("meta.json"));
  EXPECT_EQ(meta["note"], "Authorization: Bearer <REDACTED>");
  EXPECT_NE(zip.content("http-recent.json").find("/api/x"), std::string::npos);
}

}  // namespace
}  // namespace marvolt::diagnostic
